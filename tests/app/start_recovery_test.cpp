// The program, started again after a kill in the middle of a replace, clears
// what the kill left on its own: the name holds the old folder whole, and
// nothing hidden stays beside it, without that name being written again.
#include <sys/stat.h>

#include <string>

#include "app/cmd_fixture.hpp"
#include "app/instances.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

TEST(StartRecovery, WhatAKilledReplaceLeftIsClearedWhenTheProgramStartsAgain) {
  ks_test::TempDir t;
  t.write("A/D/f1", std::string(1u << 16, 'n'));
  t.write("A/D/f2", "new");
  t.write("B/D/old", "old");
  t.mkdir("config");
  ks_test::write_file(t.at("replace.txt"),
                      "panel_transfer_start " +
                          Json{{"side", "left"},
                               {"gen", 1},
                               {"dest", t.at("B")},
                               {"name", "D"},
                               {"moveItems", false},
                               {"preserve", false},
                               {"choices", Json::array({Json::array({"D", "overwrite"})})}}
                              .dump() +
                          "\nwait_transfer\n");
  ks_test::write_file(t.at("nothing.txt"), "");
  // The copy's writes wait while the hold file is there: the program is
  // killed with its partial made and recorded.
  const std::string hold = t.at("hold");
  ks_test::write_file(hold, "");
  const pid_t first =
      start_instance(t.at("A"), t.at("replace.txt"), t.at("replace.out"), t.at("config"), hold);
  ASSERT_GT(first, 0);
  const bool begun = wait_for([&] { return ks_test::exists(t.at("B/.D.kspart/f1")); });
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  ASSERT_TRUE(begun) << ks_test::file_text(t.at("replace.out"));
  ASSERT_TRUE(ks_test::exists(t.at("B/.tarvelo.ksmade")));
  // Started again, given nothing to do.
  const pid_t again =
      start_instance(t.at("A"), t.at("nothing.txt"), t.at("nothing.out"), t.at("config"));
  ASSERT_GT(again, 0);
  EXPECT_TRUE(ended_well(again)) << ks_test::file_text(t.at("nothing.out"));
  EXPECT_EQ(ks_test::list_names(t.at("B")), std::vector<std::string>{"D"});
  EXPECT_EQ(ks_test::list_names(t.at("B/D")), std::vector<std::string>{"old"});
  EXPECT_EQ(ks_test::list_names(t.at("config/org.tarvelo.Tarvelo/working")),
            std::vector<std::string>{});
  EXPECT_EQ(ks_test::list_names(t.at("A/D")), (std::vector<std::string>{"f1", "f2"}));
}

TEST(StartRecovery, ARecordPlantedInAFolderEmptiesNothingWhenTheProgramStartsAgain) {
  // A folder P holds a file and photos; its subfolder X holds a record
  // brought in from elsewhere, with entries for P and X by their numbers. A
  // file is copied into X, and the program is started again.
  ks_test::TempDir t;
  t.write("P/keep.txt", "keep");
  t.write("P/photos/p.jpg", "jpeg");
  t.write("A/one.txt", "one");
  t.mkdir("config");
  struct stat p {
  }, x{};
  ASSERT_EQ(::lstat(t.at("P").c_str(), &p), 0);
  ASSERT_EQ(::lstat(t.mkdir("P/X").c_str(), &x), 0);
  std::string record = "Hidden copies made by Tarvelo; do not edit.\n";
  for (ino_t n = p.st_ino > 100 ? p.st_ino - 100 : 1; n < p.st_ino + 100; ++n) {
    record += std::to_string(n) + " ..";
    record.push_back('\0');
  }
  record += std::to_string(x.st_ino) + " .";
  record.push_back('\0');
  ks_test::write_file(t.at("P/X/.tarvelo.ksmade"), record, 0600);
  ks_test::write_file(t.at("copy.txt"), "panel_transfer_start " +
                                            Json{{"side", "left"},
                                                 {"gen", 1},
                                                 {"dest", t.at("P/X")},
                                                 {"name", "one.txt"},
                                                 {"moveItems", false},
                                                 {"preserve", false},
                                                 {"choices", Json::array()}}
                                                .dump() +
                                            "\nwait_transfer\n");
  ks_test::write_file(t.at("nothing.txt"), "");
  for (const char* script : {"copy", "nothing"}) {
    const std::string in = t.at(std::string(script) + ".txt");
    const std::string out = t.at(std::string(script) + ".out");
    const pid_t run = start_instance(t.at("A"), in, out, t.at("config"));
    ASSERT_GT(run, 0);
    EXPECT_TRUE(ended_well(run)) << script << ": " << ks_test::file_text(out);
  }
  EXPECT_EQ(ks_test::list_names(t.at("P")), (std::vector<std::string>{"X", "keep.txt", "photos"}));
  EXPECT_EQ(ks_test::file_text(t.at("P/keep.txt")), "keep");
  EXPECT_EQ(ks_test::file_text(t.at("P/photos/p.jpg")), "jpeg");
  EXPECT_EQ(ks_test::list_names(t.at("P/X")),
            (std::vector<std::string>{".tarvelo.ksmade", "one.txt"}));
  EXPECT_EQ(ks_test::file_text(t.at("P/X/.tarvelo.ksmade")), record);
}

}  // namespace
}  // namespace ks_app::test
