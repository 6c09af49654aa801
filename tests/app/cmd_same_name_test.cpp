// Two commits that put the same name into the same folder at once, in two
// program instances or in one (the folder spelt through a link by one of
// them): neither takes the other's hidden partial for a leftover, so each
// source stays whole or the target holds exactly its complete bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/cmd_fixture.hpp"
#include "app/instances.hpp"
#include "support/fs_faults.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The second writer's copy would take twice as long as the first's.
const std::string A_DATA(5u << 20, 'A');
const std::string B_DATA(10u << 20, 'B');

// What a file holds: "A", "B", "absent", or how many bytes of a mix.
std::string holds(const std::string& path) {
  if (!ks_test::exists(path)) return "absent";
  const std::string text = ks_test::file_text(path);
  if (text == A_DATA) return "A";
  if (text == B_DATA) return "B";
  return std::to_string(text.size()) + " bytes of a mix";
}

// Each source is whole, or the target holds its complete bytes; nothing
// hidden is left once both writers have ended.
void expect_no_mix(const std::string& a_src, const std::string& b_src, const std::string& shared) {
  const std::string target = holds(shared + "/report.bin");
  EXPECT_TRUE(target == "absent" || target == "A" || target == "B") << target;
  EXPECT_EQ(holds(a_src) == "absent" ? target : holds(a_src), "A") << "the moved A is lost";
  EXPECT_EQ(holds(b_src), "B");
  for (const std::string& name : ks_test::list_names(shared)) {
    EXPECT_EQ(name, "report.bin") << "left in the folder";
  }
}

std::string transfer_line(const std::string& dest, bool move) {
  return "panel_transfer_start " +
         Json{{"side", "left"},          {"gen", 1},          {"dest", dest},
              {"name", "report.bin"},    {"moveItems", move}, {"preserve", false},
              {"choices", Json::array()}}
             .dump() +
         "\nwait_transfer\n";
}

TEST(SameName, TwoInstancesPuttingOneNameIntoOneFolderNeverMixTheirBytes) {
  // Instance 1 moves A/report.bin into shared/; while its copy is under way,
  // instance 2 copies B/report.bin there too.
  ks_test::TempDir t;
  t.write("A/report.bin", A_DATA);
  t.write("B/report.bin", B_DATA);
  const std::string shared = t.mkdir("shared");
  t.mkdir("config1");
  t.mkdir("config2");
  ks_test::write_file(t.at("move.txt"), transfer_line(shared, true));
  ks_test::write_file(t.at("copy.txt"), transfer_line(shared, false));
  // The first instance's writes wait while the hold file is there, so its
  // copy is still under way whatever the machine's load when the second one
  // gets to the name.
  const std::string hold = t.at("hold");
  ks_test::write_file(hold, "");
  const pid_t first =
      start_instance(t.at("A"), t.at("move.txt"), t.at("move.out"), t.at("config1"), hold);
  ASSERT_GT(first, 0);
  const bool overlapped = wait_for([&] { return ks_test::exists(shared + "/.report.bin.kspart"); });
  const pid_t second =
      start_instance(t.at("B"), t.at("copy.txt"), t.at("copy.out"), t.at("config2"));
  ASSERT_GT(second, 0);
  const bool second_ended = ended_well(second);
  ::unlink(hold.c_str());
  EXPECT_TRUE(ended_well(first)) << ks_test::file_text(t.at("move.out"));
  EXPECT_TRUE(second_ended) << ks_test::file_text(t.at("copy.out"));
  ASSERT_TRUE(overlapped) << "the first copy never began";
  expect_no_mix(t.at("A/report.bin"), t.at("B/report.bin"), shared);
  // The one that came second is refused and told why; the first one's move
  // arrives whole.
  EXPECT_EQ(holds(shared + "/report.bin"), "A");
  const std::string second_said = ks_test::file_text(t.at("copy.out"));
  EXPECT_NE(second_said.find("is being written by another copy or move"), std::string::npos)
      << second_said;
}

TEST(SameName, AMoveIntoAFolderSpeltThroughALinkAndAnImportOfTheSameNameNeverMix) {
  CmdRig r(false, [](ks_test::TempDir& t) {
    t.write("left/report.bin", A_DATA);
    t.write("other/report.bin", B_DATA);
    t.symlink("link", t.at("right"));
  });
  ks_test::SlowWrites io(100ms);
  r.env->io = &io;
  const std::string shared = r.tree.at("right");
  ASSERT_TRUE(r.send("panel_transfer_start", Json{{"side", "left"},
                                                  {"gen", r.gen(Side::Left)},
                                                  {"dest", r.tree.at("link")},
                                                  {"name", "report.bin"},
                                                  {"moveItems", true},
                                                  {"preserve", false},
                                                  {"choices", Json::array()}})
                  .ok);
  ASSERT_TRUE(wait_for([&] { return ks_test::exists(shared + "/.report.bin.kspart"); }));
  const Reply imported = r.send("panel_import", Json{{"side", "right"},
                                                     {"gen", r.gen(Side::Right)},
                                                     {"paths", {r.tree.at("other/report.bin")}}});
  ASSERT_TRUE(wait_for(
      [&] { return r.call("panel_transfer_phase").text.find("\"run\"") == std::string::npos; }));
  const std::string phase = r.call("panel_transfer_phase").text;
  if (!imported.ok) {
    EXPECT_EQ(imported.text,
              "Io: " + shared + "/report.bin is being written by another copy or move");
    EXPECT_EQ(phase, R"({"phase":"done","error":""})");
  }
  expect_no_mix(r.tree.at("left/report.bin"), r.tree.at("other/report.bin"), shared);
}

}  // namespace
}  // namespace ks_app::test
