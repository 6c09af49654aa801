// A command rig for the command-group tests: a workspace over two real
// folders ("left" and "right" in a scratch tree), a shell whose settings go
// to a scratch folder, a recording stand-in for the system services, and the
// headless dispatcher with the groups registered. For the tests of the
// commands as the application itself wires them, the whole application over
// a scratch tree.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/cmd_env.hpp"
#include "platform_linux/source.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ks_app::test {

using ks_core::model::Side;

class FakeDesktop final : public Desktop {
 public:
  ks_core::model::Expected<void> start_mount(std::uint64_t id, const std::string& url) override {
    mounts.emplace_back(id, url);
    if (mount_error) return std::unexpected(*mount_error);
    return {};
  }
  void cancel_mount(std::uint64_t id) override { cancels.push_back(id); }
  std::optional<bool> volume_is_local(const std::string& folder) override {
    looked.push_back(folder);
    return local;
  }
  std::vector<ks_core::space::MountedVolume> mounted_volumes() override {
    ++table_reads;
    return mounted;
  }
  ks_core::network::MountFacts probe_mount(const std::string& folder) override {
    looked.push_back(folder);
    return facts;
  }
  ks_core::model::Expected<void> unmount(const std::string& folder) override {
    unmounts.push_back(folder);
    if (unmount_error) return std::unexpected(*unmount_error);
    return {};
  }
  std::vector<ks_core::space::VolumeChoice> volumes() override { return rows; }
  void apply_icon(const std::string& choice) override { icons.push_back(choice); }
  void apply_appearance(const std::string& appearance) override {
    appearances.push_back(appearance);
  }

  std::optional<std::string> mount_error;
  std::vector<std::pair<std::uint64_t, std::string>> mounts;
  std::vector<std::uint64_t> cancels;
  std::optional<bool> local;
  std::vector<ks_core::space::MountedVolume> mounted;
  int table_reads = 0;
  ks_core::network::MountFacts facts;
  std::vector<std::string> looked;
  std::optional<std::string> unmount_error;
  std::vector<std::string> unmounts;
  std::vector<ks_core::space::VolumeChoice> rows;
  std::vector<std::string> icons;
  std::vector<std::string> appearances;
};

// An opener that keeps the paths it was asked to open.
class RecordingOpener final : public ks_core::platform::Opener {
 public:
  ks_core::model::Status open(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  std::vector<std::string> opened;
};

// A window-less host that keeps the paths it was asked to drag out.
class RigHost final : public NullHost {
 public:
  ks_core::model::Expected<void> drag_out(std::vector<std::string> paths) override {
    drags.push_back(std::move(paths));
    return {};
  }
  std::vector<std::vector<std::string>> drags;
};

struct CmdRig {
  explicit CmdRig(bool network_shares = false, std::function<void(ks_test::TempDir&)> fill = {}) {
    tree.mkdir("left");
    tree.mkdir("right");
    tree.mkdir("config");
    if (fill) fill(tree);
    auto source = std::make_shared<ks_platform_linux::source::LinuxSource>();
    auto ws = ks_core::workspace::Workspace::create(source, tree.at("left"), tree.at("right"));
    EXPECT_TRUE(ws.has_value());
    if (ws) state.ws = std::move(*ws);
    auto fake = std::make_unique<FakeDesktop>();
    desk = fake.get();
    env = make_cmd_env(
        state, shell, std::move(fake), [this] { ++persists; }, network_shares);
    register_all_cmds(d, env);
  }

  // The answer of one call; a name outside the command index fails the test.
  Reply send(std::string_view name, const nlohmann::ordered_json& payload) {
    auto reply = d.call(
        name, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    EXPECT_TRUE(reply.has_value()) << name;
    return reply.value_or(Reply{false, "<not a command>"});
  }
  Reply call(std::string_view name, std::string_view payload = "{}") {
    auto reply = d.call(name, payload);
    EXPECT_TRUE(reply.has_value()) << name;
    return reply.value_or(Reply{false, "<not a command>"});
  }
  // The JSON of a successful answer (null for an error, which the test sees).
  nlohmann::ordered_json ok(std::string_view name, const nlohmann::ordered_json& payload) {
    Reply r = send(name, payload);
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    if (!r.ok) return nullptr;
    return nlohmann::ordered_json::parse(r.text);
  }

  std::uint32_t gen(Side side) {
    return state.with([&](ks_core::workspace::Workspace& w) { return w.panel(side).gen; });
  }
  void relist() {
    state.with([](ks_core::workspace::Workspace& w) {
      (void)w.relist(Side::Left);
      (void)w.relist(Side::Right);
    });
  }

  ks_test::TempDir tree;
  RigHost host;
  Shell shell{SettingsPaths::in(tree.at("config")), host};
  AppState state;
  Dispatcher d;
  FakeDesktop* desk = nullptr;
  std::shared_ptr<CmdEnv> env;
  int persists = 0;
};

// The whole application without a window: it opens on "left" of a scratch
// tree and keeps its settings in "config" there. `fill` adds to the tree before the application
// starts; `HostT` stands in for the window.
template <typename HostT = NullHost>
struct AppRig {
  explicit AppRig(std::function<void(ks_test::TempDir&)> fill = {}) {
    tree.mkdir("left");
    tree.mkdir("config");
    if (fill) fill(tree);
    AppOptions options;
    options.start_folder = tree.at("left");
    options.paths = SettingsPaths::in(tree.at("config"));
    auto made = App::create(std::move(options), host);
    EXPECT_TRUE(made.has_value());
    if (made) app = std::move(*made);
  }

  ks_test::TempDir tree;
  HostT host;
  std::unique_ptr<App> app;
};

}  // namespace ks_app::test
namespace ks_app {
inline void PrintTo(const Reply& r, std::ostream* os) {
  *os << (r.ok ? "ok " : "error ") << r.text;
}
}  // namespace ks_app
namespace ks_app::test {

inline Reply error(std::string text) { return Reply{false, std::move(text)}; }

}  // namespace ks_app::test
