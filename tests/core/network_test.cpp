/*
 * Checks network shares from address to mounted volume: the switch that turns them on, the parsing
 * of typed addresses and mount tables, the discovery of servers, the rows offered to the user, and
 * the states of mount jobs. Discovery runs as a chain: browse_loop cuts the tool's output into
 * lines, parse_dns_sd_browse turns a line into a BrowseEvent, and note_browse_in merges it into
 * the catalogue of a Shares object. A scripted tool, a recorded sleep and a local Shares keep the
 * loop tests free of real processes and waiting.
 */
#include "core/network.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/features.hpp"
#include "places_fixture.hpp"

using namespace ks_core::network;
using ks_core::features::network_shares_value;
using places_test::TempDirTest;

namespace {

// Spaces around the value and its case don't matter, but the word must match in full: "yess" is
// off. An absent variable and bytes that aren't UTF-8 are off too.
TEST(Features, NetworkSharesSwitchValues) {
  for (const char* on : {"1", " YES ", "on", "True", "\ttrue\n"})
    EXPECT_TRUE(network_shares_value(on)) << on;
  for (const char* off : {"2", "enabled", "", "no", "yess"})
    EXPECT_FALSE(network_shares_value(off)) << off;
  EXPECT_FALSE(network_shares_value(std::nullopt));
  EXPECT_FALSE(network_shares_value("\xff"));
}

TEST(Features, NetworkSharesSwitchIsReadOnce) {
  places_test::EnvGuard env;
  bool first = ks_core::features::network_shares_enabled();
  // The variable is set to the opposite of what was read, so a second read of the environment
  // would show up as a changed answer, here or in the JSON.
  env.set("KS_NETWORK_SHARES", first ? "0" : "1");
  EXPECT_EQ(ks_core::features::network_shares_enabled(), first);
  EXPECT_EQ(ks_core::features::features_json(),
            first ? "{\"network_shares\":true}" : "{\"network_shares\":false}");
}

TEST(Address, NormalizeShareUrl) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A bare name becomes an smb address, the scheme is lowercased, and user names and closing
  // slashes are dropped while a port stays. The user ends at the last "@": in "a@b@host/share" it
  // is "a@b".
  for (auto c :
       {Case{"  fileserver  ", "smb://fileserver"},
        Case{"AFP://me@nas/Public/", "afp://nas/Public"}, Case{"smb://srv/a/b/", "smb://srv/a/b"},
        Case{"nfs://srv:2049/x", "nfs://srv:2049/x"}, Case{"a@b@host/share", "smb://host/share"}}) {
    auto r = normalize_share_url(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.want);
  }
  // All of these have no host left once scheme, user, port and spaces are taken away, so they
  // share one message.
  for (const char* bad :
       {"", "   ", "smb://", "smb:///x", "smb://me@/x", "smb://:445", "smb:// / "}) {
    EXPECT_EQ(normalize_share_url(bad).error(), "Enter a server address") << bad;
  }
  EXPECT_EQ(normalize_share_url("ftp://x").error(), "Use an smb, afp, or nfs address");
}

TEST(Address, ServerOnlyAddressesAndTheirShares) {
  struct Case {
    const char* address;
    bool server_only;
  };
  // Only smb addresses with a host and no share count. Extra slashes after the host are not a
  // share, and a bare "srv" lacks the scheme.
  for (auto c :
       {Case{"smb://srv", true}, Case{"SMB://srv:4445/", true}, Case{"smb://bob@srv//", true},
        Case{"smb://srv/docs", false}, Case{"smb://srv:4445/docs/", false}, Case{"smb://", false},
        Case{"smb://bob@", false}, Case{"smb://:4445", false}, Case{"nfs://srv", false},
        Case{"srv", false}}) {
    EXPECT_EQ(names_server_only(c.address), c.server_only) << c.address;
  }
  struct Share {
    const char* server;
    const char* entry;
    const char* address;
  };
  // gvfs's entries name the server without its port: the typed one is kept.
  for (auto c :
       {Share{"smb://127.0.0.1:4445", "smb://127.0.0.1/public", "smb://127.0.0.1:4445/public"},
        Share{"smb://bob@srv/", "smb://srv/My%20Docs/", "smb://bob@srv/My%20Docs"},
        Share{"smb://srv", "smb://srv", ""}, Share{"smb://srv", "smb://srv/", ""},
        Share{"smb://srv", "smb://other//x", ""}}) {
    EXPECT_EQ(share_on_server(c.server, c.entry), c.address) << c.entry;
  }
}

TEST(Address, FileSystemTypes) {
  EXPECT_TRUE(is_network_fstype(" SMBFS "));
  EXPECT_TRUE(is_network_fstype("cifs"));
  EXPECT_FALSE(is_network_fstype("ext4"));
  EXPECT_FALSE(is_network_fstype("fuse.gvfsd-fuse"));
  // When the second argument has a value it decides, even against the type: false makes ext4 a
  // network volume. Without a value the type decides.
  EXPECT_TRUE(is_network_volume("ext4", false));
  EXPECT_FALSE(is_network_volume("ext4", true));
  EXPECT_TRUE(is_network_volume("nfs4", std::nullopt));
  struct Case {
    const char* type;
    const char* scheme;
  };
  for (auto c : {Case{"afpfs", "afp"}, Case{"NFS4", "nfs"}, Case{"webdav", "http"}, Case{"", "smb"},
                 Case{"cifs", "smb"}}) {
    EXPECT_EQ(scheme_for(c.type), c.scheme) << c.type;
  }
}

TEST(Address, ServerAndShareOfMountedFromNames) {
  struct Case {
    const char* source;
    const char* server;
    const char* url;
  };
  // Only the first folder of the path is the share, so "srv:/export/home" gives "/export". The
  // user never reaches the address, a numeric port does, and "x1" is dropped because it isn't a
  // number. A device path or a host with a space gives nothing.
  for (auto c : {Case{"//bob@srv/share", "srv", "smb://srv/share"},
                 Case{"srv:/export/home", "srv", "nfs://srv/export"}, Case{"/dev/disk3s1", "", ""},
                 Case{"//my host/x", "", ""}, Case{"//bob@srv/", "srv", "smb://srv"},
                 Case{"smb://srv:445//docs/x", "srv", "smb://srv:445/docs"},
                 Case{"//bob@srv:4445/docs", "srv", "smb://srv:4445/docs"},
                 Case{"//srv:x1/docs", "srv", "smb://srv/docs"}, Case{"  ", "", ""}}) {
    EXPECT_EQ(server_name(c.source), c.server) << c.source;
    // The type passed in has to agree with the form of the source: "srv:/..." is how nfs writes
    // it, and the other cases are tried as cifs.
    EXPECT_EQ(share_url(std::string_view(c.source).starts_with("srv:") ? "nfs" : "cifs", c.source),
              c.url)
        << c.source;
  }
}

TEST(MountFacts, TableParsingAndLongestMatch) {
  // The table mixes what the parser must cope with: spaces written as \040, a line ending in \r\n,
  // a line without fields, and two mounts on the same folder.
  const std::string table =
      "/dev/vda / ext4 rw 0 0\n"
      "//srv/My\\040Docs /mnt/my\\040docs cifs rw 0 0\r\n"
      "broken-line-without-fields\n"
      "tmpfs /mnt tmpfs rw 0 0\n"
      "/dev/sdb1 /mnt ext4 rw 0 0\n"
      "gvfsd-fuse /run/user/0/gvfs fuse.gvfsd-fuse rw 0 0\n";
  EXPECT_EQ(probe_mount_in("/home/x", table), (MountFacts{"ext4", "/dev/vda"}));
  // Both "/mnt" and "/mnt/my docs" contain this path, and the longer one wins. It can match only
  // after \040 has been turned into a space in the mount point.
  EXPECT_EQ(probe_mount_in("/mnt/my docs/a", table), (MountFacts{"cifs", "//srv/My Docs"}));
  EXPECT_EQ(probe_mount_in("/mnt/other", table),
            (MountFacts{"ext4", "/dev/sdb1"}));  // later line wins
  // A mount point matches whole path parts only: "/mntx" merely starts with the same letters as
  // "/mnt", so the root mount answers.
  EXPECT_EQ(probe_mount_in("/mntx", table), (MountFacts{"ext4", "/dev/vda"}));
  // Below gvfs's FUSE folder, the facts of the share its folder name tells.
  struct Gvfs {
    const char* below;
    MountFacts facts;
  };
  // The folder name is a list of key=value pairs in any order, with %2F standing for a slash. Each
  // kind is rebuilt in the form its own mount would have; a kind that is no network share, such as
  // mtp, keeps the facts of the FUSE mount.
  for (const auto& c : {
           Gvfs{"smb-share:server=nas,share=music/a", {"smbfs", "//nas/music"}},
           Gvfs{"smb-share:port=4445,server=nas,share=music", {"smbfs", "//nas:4445/music"}},
           Gvfs{"dav:host=web,port=8080,prefix=%2Fdocs", {"webdav", "//web:8080/docs"}},
           Gvfs{"nfs:host=nas,prefix=%2Fexport", {"nfs", "nas:/export"}},
           Gvfs{"mtp:host=phone", {"fuse.gvfsd-fuse", "gvfsd-fuse"}},
       }) {
    EXPECT_EQ(probe_mount_in(std::string("/run/user/0/gvfs/") + c.below, table), c.facts)
        << c.below;
  }
  EXPECT_EQ(probe_mount_in("relative", table), MountFacts{});
  EXPECT_EQ(probe_mount_in("/x", ""), MountFacts{});

  // Two spaces in a row leave an empty field, and two fields are too few; both lines are refused.
  EXPECT_FALSE(parse_mount_fields("a  b c"));
  EXPECT_FALSE(parse_mount_fields("a b"));
  // \134 is octal for a backslash. \777 would be 511, more than a byte holds, and \04 has only two
  // digits, so both stay as written.
  EXPECT_EQ(unescape_mount("a\\134b\\777\\04"), "a\\b\\777\\04");
  EXPECT_EQ(unescape_mount("\\377"), "\xEF\xBF\xBD");
  std::array<char, 8> arr{' ', 'h', 'f', 's', '\0', 'x', 'y', 'z'};
  EXPECT_EQ(c_array_to_string(arr), "hfs");
  // There is no closing NUL here, so reading has to stop at the end of the array.
  std::array<char, 3> full{'a', 'b', 'c'};
  EXPECT_EQ(c_array_to_string(full), "abc");
  // The real table always has a root mount.
  EXPECT_FALSE(probe_mount("/").fstype.empty());
}

class UnmountTest : public TempDirTest {};

TEST_F(UnmountTest, RefusesBadPathsAndReportsSystemErrors) {
  // A C call would stop at the NUL and act on "/a", a different path, so this is refused with its
  // own message before any system error can arise.
  EXPECT_EQ(unmount_path(std::string_view("/a\0b", 4)), std::unexpected("bad path"));
  auto err = unmount_path(tmp_.mkdir("not-a-mount"));  // never a mount point: must fail
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().find("(os error "), std::string::npos);
}

TEST(Discovery, ParsesAvahiLines) {
  // Avahi writes escapes in decimal, not in octal as mount tables do: \032 is 32, a space. In the
  // same way \195\169 below is the two UTF-8 bytes of é.
  auto add = parse_dns_sd_browse("+;eth0;IPv4;Office\\032Printer;_smb._tcp;local");
  ASSERT_TRUE(add);
  EXPECT_EQ(*add, (BrowseEvent{"Office Printer", "smb", false, "eth0;IPv4", "", 0, ""}));
  auto afp = parse_dns_sd_browse("-;wlan0;IPv6;Caf\\195\\169;_afpovertcp._tcp;local");
  ASSERT_TRUE(afp);
  EXPECT_EQ(*afp, (BrowseEvent{"Café", "afp", true, "wlan0;IPv6", "", 0, ""}));
  auto res =
      parse_dns_sd_browse("=;eth0;IPv4;NAS;_smb._tcp;local;nas.local;192.168.1.9;4450;\"x\"");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->host, "nas.local");
  EXPECT_EQ(res->port, 4450);
  EXPECT_EQ(res->address, "192.168.1.9");
  // Only a well-formed IPv4 address on an IPv4 line counts as one.
  for (const char* line : {"=;eth0;IPv4;NAS;_smb._tcp;local;nas.local;192.168.1.300;445;",
                           "=;eth0;IPv4;NAS;_smb._tcp;local;nas.local;1.2.3;445;",
                           "=;eth0;IPv4;NAS;_smb._tcp;local;nas.local;1.2.3.4/x;445;",
                           "=;eth0;IPv6;NAS;_smb._tcp;local;nas.local;fe80::1;445;"}) {
    EXPECT_EQ(parse_dns_sd_browse(line)->address, "") << line;
  }
  // Anything but a complete line for a known service gives no event: messages of the tool, a
  // printer service, an empty name, an unknown first sign, too few fields.
  for (const char* junk : {"", "Failed to create client object: Daemon not running",
                           "+;eth0;IPv4;Printer;_ipp._tcp;local", "+;eth0;IPv4;;_smb._tcp;local",
                           "?;eth0;IPv4;x;_smb._tcp;local", "+;eth0;IPv4;x"}) {
    EXPECT_FALSE(parse_dns_sd_browse(junk)) << junk;
  }
  EXPECT_EQ(unescape_avahi("a\\.b\\\\c\\;"), "a.b\\c;");
}

TEST(Discovery, CatalogueMergesDuplicatesAndRemovesLastInstance) {
  Shares s;
  // The parse result is used unchecked, so each line fed in here has to be a valid one.
  auto line = [&](const char* text) { note_browse_in(s, *parse_dns_sd_browse(text)); };
  line("+;eth0;IPv4;Office\\032Printer;_smb._tcp;local");
  line("+;eth0;IPv6;Office\\032Printer;_smb._tcp;local");
  line("+;eth0;IPv4;Office\\032Printer;_smb._tcp;local");
  line("+;eth0;IPv4;Office\\032Printer;_afpovertcp._tcp;local");
  // The three smb lines are one server seen over two interface and protocol pairs, one of them
  // announced twice. The afp line has the same name but another kind, so it is a server of its
  // own.
  ASSERT_EQ(s.catalog.servers.size(), 2u);
  EXPECT_EQ(s.catalog.servers[0],
            (DiscoveredServer{"Office Printer", "smb", "smb://Office%20Printer"}));
  EXPECT_EQ(s.catalog.servers[1].url, "afp://Office%20Printer");
  line("-;eth0;IPv6;Office\\032Printer;_smb._tcp;local");
  EXPECT_EQ(s.catalog.servers.size(), 2u);  // still seen over IPv4
  // IPv4 was announced twice, yet one removal is enough: sightings are kept as a set, not counted.
  // With IPv6 gone already this was the last one, and the server goes.
  line("-;eth0;IPv4;Office\\032Printer;_smb._tcp;local");
  ASSERT_EQ(s.catalog.servers.size(), 1u);
  EXPECT_EQ(s.catalog.servers[0].kind, "afp");

  // A resolved IPv4 address becomes the address, and a later host name of
  // the same server (its IPv6 line) does not replace it; a host name is used
  // where no IPv4 address came, unless it could smuggle in a user, path or option.
  line("=;eth0;IPv4;NAS;_smb._tcp;local;nas.local;10.0.0.2;4445;");
  // The port is written because 4445 isn't smb's usual 445; the Mac below announces 548, the usual
  // afp port, and its address has none.
  EXPECT_EQ(s.catalog.servers.back().url, "smb://10.0.0.2:4445");
  line("=;eth0;IPv6;NAS;_smb._tcp;local;nas.local;fe80::2;4445;");
  EXPECT_EQ(s.catalog.servers.back().url, "smb://10.0.0.2:4445");
  line("=;eth0;IPv6;Mac;_afpovertcp._tcp;local;mac.local;fe80::3;548;");
  EXPECT_EQ(s.catalog.servers.back().url, "afp://mac.local");
  line("=;eth0;IPv6;Evil;_smb._tcp;local;x@evil/../y;fe80::3;445;");
  line("=;eth0;IPv6;Dash;_smb._tcp;local;-oProxy;fe80::3;445;");
  // Both host names are refused, and the address falls back to the announced server name.
  EXPECT_EQ(s.catalog.servers[s.catalog.servers.size() - 2].url, "smb://Evil");
  EXPECT_EQ(s.catalog.servers.back().url, "smb://Dash");
  EXPECT_EQ(bonjour_url("smb", "a/b@c d"), "smb://a%2Fb%40c%20d");
  // The dot that ends a full DNS name is cut off.
  EXPECT_EQ(resolved_url("afp", "mac.local.", 10548), "afp://mac.local:10548");
}

// A stand-in for the discovery tool: each run hands on its pieces of output
// (split anywhere, even inside a line) and ends as scripted.
struct FakeTool {
  struct Run {
    std::vector<std::string> pieces;
    ToolRun end;
  };
  std::vector<Run> runs;
  std::vector<std::string> services;
  // The returned function keeps a pointer to this object, so the FakeTool must outlive the loop
  // that uses it.
  BrowseTool tool() {
    return [this](std::string_view service, const ToolOutput& output, const std::stop_token&) {
      services.emplace_back(service);
      // Once the script is used up, its last run repeats: with one scripted run, the third call
      // takes index min(3, 1) - 1 = 0. An empty script makes at() throw.
      Run run = runs.at(std::min(services.size(), runs.size()) - 1);
      for (const auto& piece : run.pieces) output(piece);
      return run.end;
    };
  }
};

class BrowseLoopTest : public ::testing::Test {
 protected:
  // The callbacks write into the fixture, so a test can compare messages and pauses exactly, and
  // no time is spent sleeping. max_runs is what ends a loop whose tool keeps working.
  BrowseOptions options(BrowseTool tool, std::size_t runs) {
    BrowseOptions o;
    o.tool = std::move(tool);
    o.max_runs = runs;
    o.target = &shares_;
    o.diag = [this](const std::string& l) { diag_.push_back(l); };
    o.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    return o;
  }
  Shares shares_;
  std::vector<std::string> diag_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(BrowseLoopTest, LinesSplitAcrossPiecesAndAnUnendedLastLineAreRead) {
  FakeTool fake;
  // The first line is cut inside its service name and the second inside "Alice". The last one has
  // no line end, so it is seen only if the rest is handled when the run is over.
  fake.runs = {
      {{"+;eth0;IPv4;bob;_smb._", "tcp;local\n+;eth0;IPv4;Al", "ice;_smb._tcp;local\njunk\n",
        "=;eth0;IPv4;Alice;_smb._tcp;local;alice.local;10.0.0.4;445;\"\""},
       {}}};
  EXPECT_EQ(browse_loop("_smb._tcp", options(fake.tool(), 2)), BrowseEnd::RunsDone);
  ASSERT_EQ(shares_.catalog.servers.size(), 2u);
  EXPECT_EQ(shares_.catalog.servers[0].name, "bob");
  EXPECT_EQ(shares_.catalog.servers[1].url, "smb://10.0.0.4");
  EXPECT_EQ(fake.services, (std::vector<std::string>{"_smb._tcp", "_smb._tcp"}));
  // Two runs have a single pause between them; there is none after the last. The second run
  // repeats the same lines and adds no servers.
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});
  EXPECT_TRUE(diag_.empty());
}

TEST_F(BrowseLoopTest, OverlongLineIsDroppedAndTheNextOneRead) {
  FakeTool fake;
  // The long line arrives in two pieces. Its tail must be skipped up to the line end as well, or
  // ";_smb._tcp;local" would be taken for a line.
  fake.runs = {{{"+;eth0;IPv4;" + std::string(70000, 'x'), ";_smb._tcp;local\n",
                 "+;eth0;IPv4;nas;_smb._tcp;local\n"},
                {}}};
  EXPECT_EQ(browse_loop("_smb._tcp", options(fake.tool(), 1)), BrowseEnd::RunsDone);
  ASSERT_EQ(shares_.catalog.servers.size(), 1u);
  EXPECT_EQ(shares_.catalog.servers[0].name, "nas");
}

TEST_F(BrowseLoopTest, MissingToolEndsAndFailedRunsAreRetried) {
  FakeTool gone;
  // The true marks the tool as not installed. Trying again can't help then, so the loop ends after
  // one run with one message and no pause, although five runs are allowed. An empty function is
  // treated alike.
  gone.runs = {{{}, std::unexpected(ToolFailure{true, "No such file or directory (os error 2)"})}};
  for (BrowseTool tool : {gone.tool(), BrowseTool{}}) {
    diag_.clear();
    EXPECT_EQ(browse_loop("_afpovertcp._tcp", options(tool, 5)), BrowseEnd::ToolMissing);
    EXPECT_EQ(diag_, std::vector<std::string>{
                         "ks: avahi-browse is not available; network discovery is off"});
  }
  EXPECT_TRUE(sleeps_.empty());

  FakeTool failing;
  // The false marks a failure that may pass: each of the three runs reports it, with a pause
  // between one run and the next.
  failing.runs = {{{"+;eth0;IPv4;early;_smb._tcp;local\n"},
                   std::unexpected(ToolFailure{false, "Input/output error (os error 5)"})}};
  diag_.clear();
  EXPECT_EQ(browse_loop("_smb._tcp", options(failing.tool(), 3)), BrowseEnd::RunsDone);
  EXPECT_EQ(diag_,
            std::vector<std::string>(3, "ks: _smb._tcp browse: Input/output error (os error 5)"));
  EXPECT_EQ(sleeps_.size(), 2u);
  EXPECT_EQ(shares_.catalog.servers.size(), 1u) << "lines read before the failure count";
}

TEST(Discovery, ShareBrowserRunsBothServicesOnNamedThreadsWhenSwitchedOn) {
  places_test::EnvGuard env;
  env.set("KS_NETWORK_SHARES", "1");
  const bool on = ks_core::features::network_shares_enabled();  // fixed once per process
  struct Seen {
    std::mutex mu;
    std::set<std::string> runs;  // "thread service"
  };
  // The browser threads hold their own share of this object, so it stays valid for them whichever
  // side finishes first.
  auto seen = std::make_shared<Seen>();
  auto browsers = spawn_share_browser(
      [seen](std::string_view service, const ToolOutput&, const std::stop_token&) {
        // Linux limits a thread name to 15 characters and a closing NUL.
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        std::lock_guard lock(seen->mu);
        seen->runs.insert(std::string(name) + " " + std::string(service));
        // No tool: each thread ends after one run.
        return ToolRun(std::unexpected(ToolFailure{true, {}}));
      });
  const std::set<std::string> want = {"browse-afp _afpovertcp._tcp", "browse-smb _smb._tcp"};
  auto runs = [&] {
    std::lock_guard lock(seen->mu);
    return seen->runs;
  };
  // The threads report in their own time, so this waits up to 1000 times 10 ms, ten seconds, and
  // stops as soon as both are in. An earlier test may have fixed the switch as off; then there is
  // no wait and no run may have been seen.
  for (int i = 0; i < 1000 && on && runs() != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(runs(), on ? want : std::set<std::string>{});
}

TEST(ShareRows, SortedServersThenConnectRow) {
  std::vector<ks_core::space::VolumeChoice> rows(1);
  rows[0].id = "mounted";
  rows[0].url = "smb://nas.local";
  // The server "NAS" has the address of a row that is already there, so it gets no second row. The
  // others are sorted by name, whatever order they were found in.
  append_share_rows_from(rows, {{"bob", "smb", "smb://bob"},
                                {"alice", "smb", "smb://alice"},
                                {"NAS", "smb", "smb://nas.local"},
                                {"Alice", "afp", "afp://Alice"}});
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"mounted", "srv:afp:Alice", "srv:smb:alice",
                                           "srv:smb:bob", "go-connect"}));
  EXPECT_EQ(rows[1].section, "network");
  EXPECT_EQ(rows[1].kind, "share");
  EXPECT_EQ(rows[1].server, "Alice");
  EXPECT_TRUE(rows[1].path.empty());
  EXPECT_EQ(rows.back().label, "Connect to Server\u2026");
  EXPECT_EQ(rows.back().kind, "connect");
  auto again = rows;
  append_share_rows_from(again, {});
  EXPECT_EQ(again.size(), rows.size());  // one connect row only
}

TEST(MountBoard, JobStates) {
  MountBoard board;
  EXPECT_EQ(board.begin(), 1u);
  EXPECT_EQ(board.begin(), 2u);
  // An unknown id is answered with a failed status, and the calls after it must do nothing: the
  // count at the end of this test shows that no job 99 was made.
  EXPECT_EQ(board.poll(99), (MountStatus{"failed", "", "Unknown connection"}));
  EXPECT_FALSE(board.cancelled(99));
  board.cancel(99);
  board.fail(99, "x");
  EXPECT_FALSE(board.succeed(99, "/p"));
  EXPECT_EQ(board.poll(1), (MountStatus{"pending", "", ""}));

  // The first final state stays. After a cancel, a late success is refused with false and a late
  // failure leaves no error text behind.
  board.cancel(1);
  EXPECT_EQ(board.poll(1).phase, "cancelled");
  EXPECT_FALSE(board.succeed(1, "/mnt/x"));
  board.fail(1, "late");
  EXPECT_EQ(board.poll(1), (MountStatus{"cancelled", "", ""}));

  EXPECT_TRUE(board.succeed(2, "/mnt/share"));
  board.fail(2, "too late");
  board.cancel(2);
  EXPECT_EQ(board.poll(2), (MountStatus{"done", "/mnt/share", ""}));
  // A cancel after success is still remembered, though the job is reported as done with its path.
  EXPECT_TRUE(board.cancelled(2));

  auto id = board.begin();
  board.fail(id, "Could not connect");
  EXPECT_FALSE(board.succeed(id, "/p"));
  EXPECT_EQ(board.poll(id), (MountStatus{"failed", "", "Could not connect"}));
  EXPECT_EQ(ks_core::jsontext::compact(to_json(board.poll(id))),
            "{\"phase\":\"failed\",\"path\":\"\",\"error\":\"Could not connect\"}");
  // Only the three calls of begin made jobs, and finished ones stay on the board.
  EXPECT_EQ(board.jobs().jobs.size(), 3u);
}

TEST(MountBoard, ConcurrentBeginsGetDistinctIds) {
  MountBoard board;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads call begin without any lock here, so the board has to guard itself for all 4
    // times 100 jobs to arrive.
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) board.begin();
    });
  }
  // All threads must be done before the jobs are counted.
  for (auto& t : threads) t.join();
  EXPECT_EQ(board.jobs().jobs.size(), 400u);
  // Each call must hand out the same board, or a job begun through one call couldn't be polled
  // through another.
  EXPECT_EQ(&mount_jobs(), &mount_jobs());
}

}  // namespace
