// Network shares against real servers on loopback (tests/support/share_servers):
// the application's own dispatcher, with network shares on and no display,
// connects to an smbd through gvfs, lists and copies from the share, ejects
// it, and finds an announced server through avahi. One process for all the
// tests: the servers start once, before anything touches D-Bus or GIO.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app.hpp"
#include "core/network.hpp"
#include "platform_linux/avahi.hpp"
#include "platform_linux/netfs.hpp"
#include "support/share_servers.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

ks_test::ShareServers* servers = nullptr;

const char* kPublic = "smb://127.0.0.1:4445/public";

// The folder gvfs's FUSE bridge gives a share of the test server.
std::string fuse_folder(const std::string& share) {
  return servers->get("XDG_RUNTIME_DIR") +
         "/gvfs/smb-share:port=4445,server=127.0.0.1,share=" + share;
}

class Shares : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = servers->skip_reason("SMB"); !why.empty()) GTEST_SKIP() << "smbd: " << why;
    if (servers->get("GVFS_FUSE").starts_with("skip")) GTEST_SKIP() << servers->get("GVFS_FUSE");
    ks_app::AppOptions options;
    options.start_folder = dir.mkdir("left");
    options.paths = ks_app::SettingsPaths::in(dir.mkdir("config"));
    auto made = ks_app::App::create(std::move(options), host);
    ASSERT_TRUE(made) << made.error();
    app = std::move(*made);
    app->setup();
  }

  // One command's answer, running the main loop first so that mount
  // completions have arrived.
  ks_app::Reply call(std::string_view name, const Json& args) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    auto reply = app->dispatcher().call(name, args.dump());
    EXPECT_TRUE(reply) << name;
    return reply.value_or(ks_app::Reply{false, "<no such command>"});
  }
  Json ok(std::string_view name, const Json& args = Json::object()) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.text;
    return reply.ok ? Json::parse(reply.text) : Json();
  }

  // Polls the job until it leaves "pending" (at most `limit`), keeping every
  // phase seen; the last answer is returned.
  Json settle(std::uint64_t id, std::vector<std::string>& phases,
              std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    Json status;
    do {
      status = ok("network_poll", {{"id", id}});
      if (phases.empty() || phases.back() != status["phase"]) phases.push_back(status["phase"]);
      if (status["phase"] != "pending") break;
      g_usleep(20000);
    } while (std::chrono::steady_clock::now() < until);
    return status;
  }
  Json connect(const std::string& url, std::vector<std::string>& phases) {
    Json answer = ok("network_connect", {{"url", url}});
    return settle(answer["id"].get<std::uint64_t>(), phases);
  }

  Json volume_with_path(const std::string& path) {
    for (const auto& row : ok("volumes"))
      if (row["path"] == path) return row;
    return nullptr;
  }

  // Waits (running the main loop) until `done` holds, at most `seconds`.
  bool wait_for(const std::function<bool()>& done, int seconds = 8) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(50000);
    }
    return true;
  }

  // The gvfs mounts on the private bus, as `gio mount -l` names them.
  static bool mounted(const std::string& share) { return fs::exists(fuse_folder(share)); }

  ks_test::TempDir dir;
  ks_app::NullHost host;
  std::unique_ptr<ks_app::App> app;
};

TEST_F(Shares, GuestShareMountsListsCopiesAndEjects) {
  std::vector<std::string> phases;
  Json done = connect(kPublic, phases);
  ASSERT_EQ(done["phase"], "done") << done.dump();
  EXPECT_EQ(phases.front(), "pending");
  EXPECT_EQ(done["path"], fuse_folder("public"));
  EXPECT_EQ(done["error"], "");

  Json row = volume_with_path(fuse_folder("public"));
  ASSERT_FALSE(row.is_null()) << ok("volumes").dump();
  EXPECT_EQ(row["section"], "network");
  EXPECT_EQ(row["url"], kPublic);

  Json snap = ok("panel_open_volume", {{"side", "left"}, {"id", row["id"]}});
  const Json& left = snap["left"];
  EXPECT_EQ(left["path"], fuse_folder("public"));
  EXPECT_EQ(left["file_count"], 1);
  EXPECT_EQ(left["dir_count"], 1);
  EXPECT_EQ(ok("panel_set_cursor", {{"side", "left"}, {"name", "hello.txt"}})["left"]["focus_name"],
            "hello.txt");

  // A file copied from the share arrives with its bytes.
  snap = ok("panel_cd", {{"side", "left"}, {"path", "folder"}});
  const std::string target = dir.mkdir("copies");
  Json copied = ok("panel_transfer", {{"side", "left"},
                                      {"gen", snap["left"]["gen"]},
                                      {"dest", target},
                                      {"moveItems", false},
                                      {"preserve", true},
                                      {"name", "data.bin"}});
  const std::string original =
      ks_test::file_text(servers->get("SMB_ROOT") + "/public/folder/data.bin");
  ASSERT_EQ(original.size(), 65536u);
  EXPECT_EQ(ks_test::file_text(target + "/data.bin"), original);

  ok("panel_cd", {{"side", "left"}, {"path", dir.path()}});
  EXPECT_EQ(call("network_eject", {{"id", row["id"]}}), (ks_app::Reply{true, "null"}));
  EXPECT_TRUE(wait_for([&] { return !mounted("public"); })) << "still mounted";
  EXPECT_TRUE(wait_for([&] { return volume_with_path(fuse_folder("public")).is_null(); }));
  // Nothing to eject any more.
  EXPECT_EQ(call("network_eject", {{"id", row["id"]}}),
            (ks_app::Reply{false, "Not a network volume"}));
}

TEST_F(Shares, RefusalsAnswerClearErrorsAndMountNothing) {
  // A port nothing listens on: taken from the kernel and closed again.
  GSocket* probe =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(lo, 0);
  ASSERT_TRUE(g_socket_bind(probe, any, FALSE, nullptr));
  GSocketAddress* bound = g_socket_get_local_address(probe, nullptr);
  const unsigned port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(lo);
  g_object_unref(probe);

  struct Case {
    std::string url;
    std::string error_start;
  };
  const Case cases[] = {
      {"smb://127.0.0.1:4445/nosuch", "Could not connect ("},
      {"smb://127.0.0.1:" + std::to_string(port) + "/share", "Could not connect ("},
      // Without a display nobody can be asked for the password.
      {"smb://127.0.0.1:4445/private",
       "Could not connect (The share asks for a user name and password)"},
      // A server with several shares and nobody to pick one.
      {"smb://127.0.0.1:4445/", ks_platform_linux::netfs::kSeveralShares},
  };
  for (const auto& c : cases) {
    std::vector<std::string> phases;
    const auto began = std::chrono::steady_clock::now();
    Json status = connect(c.url, phases);
    EXPECT_EQ(status["phase"], "failed") << c.url << " " << status.dump();
    EXPECT_TRUE(status["error"].get<std::string>().starts_with(c.error_start))
        << c.url << " " << status["error"];
    EXPECT_EQ(status["path"], "");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8)) << c.url;
  }
  EXPECT_FALSE(mounted("nosuch"));
  EXPECT_FALSE(mounted("private"));
  EXPECT_FALSE(mounted("public"));
  EXPECT_EQ(
      call("network_connect", {{"url", "afp://127.0.0.1/vol"}}),
      (ks_app::Reply{false, "AFP shares cannot be mounted on this system; use an smb address"}));
}

TEST_F(Shares, AServerListsItsSharesAtThePortItWasReachedOn) {
  std::optional<ks_core::model::Expected<std::vector<ks_platform_linux::netfs::Share>,
                                         ks_platform_linux::netfs::MountOutcome>>
      listed;
  GCancellable* cancel = g_cancellable_new();
  ks_platform_linux::netfs::gio_backend().list_shares(
      "smb://127.0.0.1:4445/", cancel, nullptr, [&](auto result) { listed = std::move(result); });
  EXPECT_TRUE(wait_for([&] { return listed.has_value(); }));
  g_object_unref(cancel);
  ASSERT_TRUE(listed);
  ASSERT_TRUE(*listed) << listed->error().error;
  std::map<std::string, std::string> shares;
  for (const auto& share : **listed) shares[share.name] = share.address;
  EXPECT_EQ(shares,
            (std::map<std::string, std::string>{{"private", "smb://127.0.0.1:4445/private"},
                                                {"public", "smb://127.0.0.1:4445/public"}}));
  // Listing mounts no share.
  EXPECT_FALSE(mounted("public"));
  EXPECT_FALSE(mounted("private"));
}

TEST_F(Shares, CancelBeforeTheEndLeavesNothingMounted) {
  ASSERT_FALSE(mounted("public"));
  Json answer = ok("network_connect", {{"url", kPublic}});
  const auto id = answer["id"].get<std::uint64_t>();
  EXPECT_EQ(call("network_cancel", {{"id", id}}), (ks_app::Reply{true, "null"}));
  std::vector<std::string> phases;
  EXPECT_EQ(settle(id, phases)["phase"], "cancelled");
  // Whatever gvfs finished meanwhile is taken down again.
  EXPECT_TRUE(wait_for([] { return !mounted("public"); }, 5));
  g_usleep(1000000);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(mounted("public"));
  EXPECT_EQ(ok("network_poll", {{"id", id}})["phase"], "cancelled");
}

// ---- discovery ----

class Discovery : public Shares {
 protected:
  void SetUp() override {
    if (auto why = servers->skip_reason("AVAHI"); !why.empty()) GTEST_SKIP() << "avahi: " << why;
    Shares::SetUp();  // the application's set-up starts the discovery threads
  }

  // Announces an smb service for the test server; answers the publisher's pid.
  pid_t announce(const std::string& name) {
    const char* tool = "/usr/bin/avahi-publish-service";
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>(name.c_str()),
                    const_cast<char*>("_smb._tcp"), const_cast<char*>("4445"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, tool, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static void withdraw(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  Json server_row(const std::string& name) {
    for (const auto& row : ok("volumes"))
      if (row["kind"] == "share" && row["label"] == name) return row;
    return nullptr;
  }
};

TEST_F(Discovery, AnnouncedServerComesAndGoes) {
  // Markup and a control character stay plain text in the row.
  const std::string name = "Tarvelo <b>Test</b>\t&amp;";
  const pid_t publisher = announce(name);
  ASSERT_GT(publisher, 0);
  // It is listed at once under its name, and its address becomes the
  // resolved loopback address with the announced port.
  Json row;
  EXPECT_TRUE(wait_for(
      [&] {
        row = server_row(name);
        return !row.is_null() && row["url"] == "smb://127.0.0.1:4445";
      },
      10))
      << ok("volumes").dump();
  if (!row.is_null()) {
    EXPECT_EQ(row["id"], "srv:smb:" + name);
    EXPECT_EQ(row["server"], name);
    EXPECT_EQ(row["section"], "network");
    EXPECT_EQ(ok("volumes").back()["id"], "go-connect");
  }
  withdraw(publisher);
  EXPECT_TRUE(wait_for([&] { return server_row(name).is_null(); }, 10)) << "still listed";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before anything reads them: network shares on, no display (so nobody can
  // be asked for a password), settings in a scratch folder.
  ::setenv("KS_NETWORK_SHARES", "1", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ks_test::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ks_test::ShareServers started(KS_SHARE_SERVERS);
  started.export_env();
  servers = &started;
  return RUN_ALL_TESTS();
}
