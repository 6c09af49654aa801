#include "app/cmd_fixture.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

TEST(PlacesCmds, NetworkSharesOff) {
  CmdRig r(false);
  EXPECT_EQ(r.call("features"), (Reply{true, R"({"network_shares":false})"}));
  EXPECT_EQ(r.call("network_connect", R"({"url":"smb://srv"})"),
            error("Network shares are disabled"));
  EXPECT_EQ(r.call("network_eject", R"({"id":"share"})"), error("Network shares are disabled"));
  EXPECT_EQ(r.call("network_poll", R"({"id":1})"),
            (Reply{true, R"({"phase":"cancelled","path":"","error":""})"}));
  EXPECT_EQ(r.call("network_cancel", R"({"id":1})"), (Reply{true, "null"}));
  EXPECT_TRUE(r.desk->mounts.empty());
  EXPECT_TRUE(r.desk->cancels.empty());
  EXPECT_EQ(r.desk->table_reads, 0);
}

TEST(PlacesCmds, ConnectOpensOneJobPerAcceptedAddress) {
  CmdRig r(true);
  EXPECT_EQ(r.call("features"), (Reply{true, R"({"network_shares":true})"}));
  Json first = r.ok("network_connect", Json{{"url", "fileserver"}});
  EXPECT_EQ(r.call("network_connect", R"({"url":"  "})"), error("Enter a server address"));
  EXPECT_EQ(r.call("network_connect", R"({"url":"ftp://x"})"),
            error("Use an smb, afp, or nfs address"));
  for (const char* afp : {"afp://nas/Public", " AFP://me@nas/ "}) {
    EXPECT_EQ(r.send("network_connect", Json{{"url", afp}}),
              error("AFP shares cannot be mounted on this system; use an smb address"))
        << afp;
  }
  // The mount would be asked for up to the NUL: another share than the one typed.
  EXPECT_EQ(r.send("network_connect", Json{{"url", std::string("smb://srv/share\0x", 17)}}),
            error("Io: A server address cannot hold a NUL character"));
  r.desk->mount_error = "Could not connect";
  Json second = r.ok("network_connect", Json{{"url", "smb://other/share"}});
  ASSERT_TRUE(first.contains("id") && second.contains("id"));
  EXPECT_EQ(second["id"].get<std::uint64_t>(),
            first["id"].get<std::uint64_t>() + 1);  // refusals open no job
  ASSERT_EQ(r.desk->mounts.size(), 2u);
  EXPECT_EQ(r.desk->mounts[0].second, "smb://fileserver");

  EXPECT_EQ(r.ok("network_poll", Json{{"id", first["id"]}}),
            Json({{"phase", "pending"}, {"path", ""}, {"error", ""}}));
  EXPECT_EQ(r.ok("network_poll", Json{{"id", second["id"]}}),
            Json({{"phase", "failed"}, {"path", ""}, {"error", "Could not connect"}}));
  EXPECT_EQ(r.ok("network_poll", Json{{"id", 987654321}})["error"], "Unknown connection");

  EXPECT_EQ(r.send("network_cancel", Json{{"id", first["id"]}}), (Reply{true, "null"}));
  EXPECT_EQ(r.desk->cancels, (std::vector<std::uint64_t>{first["id"].get<std::uint64_t>()}));
  EXPECT_EQ(r.ok("network_poll", Json{{"id", first["id"]}})["phase"], "cancelled");
}

TEST(PlacesCmds, ArgumentKinds) {
  CmdRig r(true);
  EXPECT_EQ(r.call("network_eject", R"({"id":7})"),
            error("invalid args `id` for command `network_eject`: invalid type: integer `7`, "
                  "expected a string"));
  EXPECT_EQ(r.call("network_poll", R"({"id":"7"})"),
            error("invalid args `id` for command `network_poll`: invalid type: string \"7\", "
                  "expected u64"));
  EXPECT_EQ(r.call("network_connect", "{}"),
            error("invalid args `url` for command `network_connect`: command network_connect "
                  "missing required key url"));
  EXPECT_EQ(r.call("request_place", "{}"),
            error("invalid args `which` for command `request_place`: command request_place missing "
                  "required key which"));
}

TEST(PlacesCmds, EjectChecksTheIdBeforeTouchingAnything) {
  CmdRig r(true);
  r.desk->mounted = {{"share", "share", r.tree.at("left")}, {"disk", "disk", r.tree.at("right")}};
  for (const char* id :
       {"", "go-connect", "srv:smb:host", "..", "../left", "a/b", ".hidden", "left\\x"}) {
    EXPECT_EQ(r.send("network_eject", Json{{"id", id}}), error("Not a network volume")) << id;
  }
  EXPECT_EQ(r.send("network_eject", Json{{"id", std::string("share\0", 6)}}),
            error("Not a network volume"));
  EXPECT_EQ(r.call("network_eject", R"({"id":"unknown"})"), error("Not a network volume"));
  EXPECT_TRUE(r.desk->looked.empty());
  EXPECT_TRUE(r.desk->unmounts.empty());

  // A local disk is not ejected here.
  r.desk->facts = {"ext4", "/dev/sdb1"};
  r.desk->local = true;
  EXPECT_EQ(r.call("network_eject", R"({"id":"disk"})"), error("Not a network volume"));
  EXPECT_TRUE(r.desk->unmounts.empty());

  // A network file system, or a volume the system calls not local, is.
  r.desk->facts = {"cifs", "//srv/share"};
  r.desk->local = std::nullopt;
  EXPECT_EQ(r.call("network_eject", R"({"id":"share"})"), (Reply{true, "null"}));
  r.desk->facts = {"ext4", "/dev/sdb1"};
  r.desk->local = false;
  EXPECT_EQ(r.call("network_eject", R"({"id":"disk"})"), (Reply{true, "null"}));
  EXPECT_EQ(r.desk->unmounts, (std::vector<std::string>{r.tree.at("left"), r.tree.at("right")}));

  r.desk->unmount_error = "bad path";
  EXPECT_EQ(r.call("network_eject", R"({"id":"disk"})"), error("bad path"));
}

TEST(PlacesCmds, VolumesAnswersTheRowsInOrder) {
  CmdRig r(false);
  r.desk->rows = {ks_core::space::separator_row()};
  Json rows = r.ok("volumes", Json::object());
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], ks_core::space::to_json(ks_core::space::separator_row()));
}

TEST(PlacesCmds, RequestPlaceOpensTheFolderOnce) {
  CmdRig r(false);
  r.env->home = r.tree.at("left");
  r.tree.mkdir("left/Documents");
  r.tree.write("left/Desktop", "a file, not a folder");
  EXPECT_EQ(r.call("request_place", R"({"which":"documents"})"), (Reply{true, "true"}));
  EXPECT_EQ(r.call("request_place", R"({"which":"downloads"})"), (Reply{true, "false"}));
  EXPECT_EQ(r.call("request_place", R"({"which":"desktop"})"), (Reply{true, "false"}));
  EXPECT_EQ(r.call("request_place", R"({"which":"Desktop"})"), error("Unknown folder"));
  EXPECT_EQ(r.call("request_place", R"({"which":"../left"})"), error("Unknown folder"));
}

}  // namespace
}  // namespace ks_app::test
