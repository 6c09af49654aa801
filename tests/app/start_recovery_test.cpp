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

}  // namespace
}  // namespace ks_app::test
