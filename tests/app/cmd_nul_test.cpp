// A path or name holding U+0000, as a command argument. The system reads such
// a text up to the NUL and would act on another file than the one named: a
// panel opened on "docs\0x" listed "docs", and a delete there took the whole
// "docs" folder with it. Every command that takes a path or a name refuses
// it before its work runs.
#include <filesystem>

#include "app/cmd_fixture.hpp"
#include "support/fake_trash.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Every entry below `root` with a file's bytes, so that any change shows.
std::vector<std::string> manifest(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string line = e.path().string();
    if (e.is_regular_file()) line += " = " + ks_test::file_text(e.path().string());
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string cut(const std::string& text) { return text + std::string("\0x", 2); }

TEST(NulArguments, EveryPathAndNameIsRefusedAndNothingChanges) {
  CmdRig r(false, [](ks_test::TempDir& t) {
    t.write("left/docs/d1", "one");
    t.write("left/docs/keep/important.txt", "keep me");
    t.write("outside.txt", "not to be copied");
  });
  auto trash = std::make_shared<ks_test::FakeTrash>();
  trash->bin = r.tree.mkdir("bin");
  auto opener = std::make_shared<RecordingOpener>();
  r.env->trash = trash;
  r.env->opener = opener;
  int handed = 0;  // items handed to the desktop (file manager, terminal, previewer)
  auto hand = [&](const std::string&) -> ks_core::model::Status {
    ++handed;
    return {};
  };
  r.env->reveal = hand;
  r.env->terminal = hand;
  r.env->preview = [&](std::vector<std::string> paths, bool) { handed += !paths.empty(); };

  const std::string docs = r.tree.at("left/docs");
  const std::string right = r.tree.at("right");
  const std::uint32_t lg = r.gen(Side::Left);
  const std::uint32_t rg = r.gen(Side::Right);
  auto on_left = [&](Json more) {
    Json a = {{"side", "left"}, {"gen", lg}};
    for (auto& [k, v] : more.items()) a[k] = v;
    return a;
  };
  auto to_right = [&](std::string dest, std::string name, Json more = Json::object()) {
    Json a = on_left({{"dest", dest},
                      {"moveItems", false},
                      {"preserve", false},
                      {"name", name},
                      {"choices", Json::array()}});
    for (auto& [k, v] : more.items()) a[k] = v;
    return a;
  };
  const std::string path = "Io: A path or name cannot hold a NUL character";
  const std::string row = "NotFound";
  const std::string new_name = "Io: Choose a different name";
  struct Case {
    std::string command;
    Json payload;
    Reply answer;
  };
  const std::vector<Case> cases = {
      // Paths.
      {"panel_cd", {{"side", "left"}, {"path", cut(docs)}}, error(path)},
      {"find_goto", {{"side", "left"}, {"path", cut(docs + "/d1")}}, error(path)},
      {"hotlist_open", {{"side", "left"}, {"path", cut(docs)}}, error(path)},
      {"find_start",
       {{"side", "left"}, {"mask", "*"}, {"content", ""}, {"root", cut(docs)}},
       error(path)},
      {"panel_import",
       {{"side", "right"}, {"gen", rg}, {"paths", Json::array({cut(r.tree.at("outside.txt"))})}},
       error(path)},
      {"panel_import",
       {{"side", "right"},
        {"gen", rg},
        {"paths", Json::array({"file://" + r.tree.at("outside.txt") + "%00.evil"})}},
       error(path)},
      {"panel_transfer_plan", on_left({{"dest", cut(right)}, {"name", "docs"}}), error(path)},
      {"panel_transfer_name",
       {{"side", "left"}, {"dest", cut(right)}, {"newName", "x"}},
       error(path)},
      {"panel_transfer_start", to_right(cut(right), "docs"), error(path)},
      {"panel_transfer", to_right(cut(right), "docs"), error(path)},
      {"hotlist_save",
       {{"items", Json::array({{{"type", "folder"}, {"name", "Docs"}, {"path", cut(docs)}}})}},
       error(path)},
      {"hotlist_save",
       {{"items", Json::array({{{"type", "folder"}, {"name", cut("Docs")}, {"path", docs}}})}},
       error(path)},
      {"hotlist_remove", {{"path", cut(docs)}}, error(path)},
      {"run_shell_cmd",
       {{"side", "left"}, {"command", cut("touch " + r.tree.at("ran"))}},
       error("Io: A command line cannot hold a NUL character")},
      // Names to give.
      {"panel_mkdir", on_left({{"name", cut("newdir")}}), error(new_name)},
      {"panel_rename", on_left({{"name", "docs"}, {"newName", cut("renamed")}}), error(new_name)},
      {"panel_transfer_start",
       to_right(
           right, "docs",
           {{"choices",
             Json::array({{{"name", "docs"}, {"action", "rename"}, {"newName", cut("d2")}}})}}),
       error(new_name)},
      {"hotlist_add", {{"side", "left"}, {"name", cut("My docs")}}, error(new_name)},
      // The name rules answer the conflict dialog's question themselves.
      {"panel_transfer_name",
       {{"side", "left"}, {"dest", right}, {"newName", cut("d2")}},
       Reply{true, "\"invalid\""}},
      // Names of rows and volumes: no entry has such a name.
      {"panel_rename", on_left({{"name", cut("docs")}, {"newName", "renamed"}}), error(row)},
      {"panel_set_cursor", {{"side", "left"}, {"name", cut("docs")}}, error(row)},
      {"panel_open_volume", {{"side", "left"}, {"id", cut("home")}}, error(row)},
      {"panel_drop",
       {{"fromSide", "left"},
        {"fromGen", lg},
        {"name", cut("docs")},
        {"toSide", "right"},
        {"toGen", rg}},
       error(row)},
      {"panel_transfer_plan", on_left({{"dest", right}, {"name", cut("docs")}}), error(row)},
      {"panel_transfer_start", to_right(right, cut("docs")), error(row)},
      {"panel_transfer", to_right(right, cut("docs")), error(row)},
      {"quick_look", on_left({{"name", cut("docs")}, {"follow", false}}), error(row)},
  };
  std::vector<Case> all = cases;
  for (const char* command : {"panel_trash", "panel_delete", "panel_target_label", "panel_view",
                              "panel_edit", "panel_info", "panel_reveal", "panel_terminal",
                              "copy_files", "panel_file_urls", "panel_drag_out"}) {
    all.push_back({command, on_left({{"name", cut("docs")}}), error(row)});
  }

  const auto before = manifest(r.tree.path());
  for (const auto& c : all)
    EXPECT_EQ(r.send(c.command, c.payload), c.answer) << c.command << " " << c.payload.dump();
  EXPECT_EQ(manifest(r.tree.path()), before);
  r.state.with([&](ks_core::workspace::Workspace& w) {
    EXPECT_EQ(w.panel(Side::Left).path, r.tree.at("left"));
    EXPECT_EQ(w.panel(Side::Right).path, right);
  });
  EXPECT_EQ(r.persists, 0);  // no tabs saved
  EXPECT_EQ(r.ok("find_poll", Json::object()),
            (Json{{"done", true}, {"error", ""}, {"hits", Json::array()}}));  // no search started
  EXPECT_EQ(r.ok("hotlist_list", Json::object()), r.ok("hotlist_defaults", Json::object()));
  EXPECT_TRUE(trash->taken.empty());
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_EQ(handed, 0);
  EXPECT_TRUE(r.host.drags.empty());
}

}  // namespace
}  // namespace ks_app::test
