// Saves of the settings files that fail, as the commands and the page see
// them: on a settings folder whose file system is full.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "support/fs_faults.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_dir.hpp"

namespace ks_app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNoRoom = "No space left on device (os error 28)";

class Recorder : public HostPort {
 public:
  void emit(std::string_view name, std::string payload) override {
    events.emplace_back(std::string(name), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> events;
};

std::pair<std::string, std::string> unsaved(const std::string& file) {
  return {"settings-unsaved", nlohmann::ordered_json{{"file", file}, {"error", kNoRoom}}.dump()};
}

// A save that fails is answered by the command that made it, as "Io: " and
// the system's word, where the answer is a fixed shape or the stored value;
// where the answer is the panels the command changed (which the page needs
// to draw them), or there is no command (the tabs), the page is told by a
// "settings-unsaved" event. Either way every old file stands as it was.
TEST(SettingsSaves, ASaveOnAFullFileSystemIsAnsweredOrToldAndKeepsTheOldFile) {
  ks_test::TempDir tree;
  tree.mkdir("home/sub");
  auto small = ks_test::PlainMount::tmpfs(tree.mkdir("cfg"), "size=64k");
  KS_NEED_MOUNT(small);
  const std::string cfg = tree.at("cfg");
  tree.write("cfg/access-wizard", "1");
  Recorder host;
  AppOptions o;
  o.start_folder = tree.at("home");
  o.paths = SettingsPaths::in(cfg);
  auto made = App::create(std::move(o), host);
  ASSERT_TRUE(made) << made.error();
  auto app = std::move(*made);
  app->setup();
  auto call = [&](std::string_view cmd, const json& payload) {
    auto r = app->dispatcher().call(cmd, payload.dump());
    EXPECT_TRUE(r) << cmd;
    return r.value_or(Reply{false, "unhandled"});
  };
  ASSERT_TRUE(call("hotlist_save", {{"items", json::array()}}).ok);
  ASSERT_TRUE(call("set_ui_prefs", {{"prefs", {{"appearance", "dark"}}}}).ok);
  ASSERT_TRUE(call("panel_cd", {{"side", "left"}, {"path", tree.at("home")}}).ok);
  const std::vector<std::string> files = ks_test::list_names(cfg);
  std::vector<std::string> before;
  for (const auto& name : files) before.push_back(ks_test::file_text(cfg + "/" + name));
  ks_test::fill_up(cfg);
  host.events.clear();

  const std::string refused = std::string("Io: ") + kNoRoom;
  struct Answered {
    const char* command;
    json payload;
  } answered[] = {
      {"hotlist_add", {{"side", "left"}}},
      {"hotlist_remove", {{"path", "/nowhere"}}},
      {"set_ui_prefs", {{"prefs", {{"appearance", "light"}}}}},
      {"set_interface_scale", {{"action", "larger"}}},
      {"set_bold_folders", {{"on", true}}},
  };
  for (const auto& c : answered) {
    EXPECT_EQ(call(c.command, c.payload).text, refused) << c.command;
  }
  // The change itself holds for this run: the entry is listed, and the next
  // save that succeeds writes it.
  EXPECT_EQ(json::parse(call("hotlist_list", json::object()).text).size(), 1u);
  EXPECT_EQ(json::parse(call("ui_prefs", json::object()).text)["appearance"], "light");

  struct Told {
    const char* command;
    json payload;
    const char* file;
  } told[] = {
      {"panel_set_layout", {{"side", "right"}, {"layout", "brief"}}, "panel-layout"},
      {"panel_set_sort",
       {{"side", "right"}, {"column", "size"}, {"gen", 0}, {"focusIndex", 0}},
       "sort-order"},
      {"panel_cd", {{"side", "left"}, {"path", tree.at("home/sub")}}, "tabs.json"},
      {"access_wizard_close", {{"done", true}}, "access-wizard"},
  };
  for (auto& c : told) {
    if (c.payload.contains("gen")) {
      c.payload["gen"] = json::parse(call("snapshot", json::object()).text)["right"]["gen"];
    }
    host.events.clear();
    ::testing::internal::CaptureStderr();
    const Reply r = call(c.command, c.payload);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ok) << c.command << ": " << r.text;
    EXPECT_EQ(host.events, (std::vector{unsaved(c.file)})) << c.command;
    if (std::string_view(c.file) == "tabs.json") {
      EXPECT_EQ(said, "ks-app: could not save tabs\n");
    }
  }

  // A menu's choice has no answer either.
  host.events.clear();
  app->handle_menu("ui-120");
  EXPECT_EQ(host.events.back(), unsaved("interface-size"));

  std::vector<std::string> after;
  for (const auto& name : files) after.push_back(ks_test::file_text(cfg + "/" + name));
  EXPECT_EQ(after, before);
  std::vector<std::string> now = files;
  now.push_back("filler");
  std::sort(now.begin(), now.end());
  EXPECT_EQ(ks_test::list_names(cfg), now);  // no temporary file left behind
}

}  // namespace
}  // namespace ks_app
