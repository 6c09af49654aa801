// Two items of one run whose target names are one name on a file system that
// ignores case: the later one never replaces what the earlier one placed, it
// is left where it was (and the run may go on); and how a folder's case
// rules are told before anything is written there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/ops.hpp"
#include "core/ops_spelling.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;
using ks_test::LoopMount;

namespace {

// `report.bin` (in folder `lower`) and `REPORT.BIN` (in `upper`), committed
// into `dst` in that order by one run with each move and overwrite setting:
// the second is left where it was, marked so, and the first's bytes stand
// at the target.
void later_twin_is_left_out(const std::string& lower, const std::string& upper,
                            const std::string& dst) {
  for (const ops::Move move : {ops::Move::No, ops::Move::Yes}) {
    for (const ops::Overwrite overwrite : {ops::Overwrite::No, ops::Overwrite::Yes}) {
      SCOPED_TRACE(std::string(move == ops::Move::Yes ? "move" : "copy") +
                   (overwrite == ops::Overwrite::Yes ? " with overwrite" : ""));
      for (const std::string& folder : {dst, lower, upper}) {
        ks_test::remove_tree(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      }
      ks_test::write_file(lower + "/report.bin", "lower");
      ks_test::write_file(upper + "/REPORT.BIN", "upper");
      ops::Committer run({move, ops::Preserve::No, nullptr, nullptr, nullptr});
      ASSERT_TRUE(run.commit(lower + "/report.bin", dst + "/report.bin", overwrite));
      const model::Status second =
          run.commit(upper + "/REPORT.BIN", dst + "/REPORT.BIN", overwrite);
      ASSERT_FALSE(second);
      EXPECT_TRUE(second.error().is(model::CoreError::Mark::LeftOut));
      EXPECT_EQ(second.error().display(),
                "Io: " + upper + "/REPORT.BIN was left where it was: its name is one with " + dst +
                    "/report.bin, which this copy or move has just written");
      EXPECT_TRUE(run.finish());
      EXPECT_EQ(ks_test::list_names(dst), std::vector<std::string>{"report.bin"});
      EXPECT_EQ(ks_test::file_text(dst + "/report.bin"), "lower");
      EXPECT_EQ(ks_test::file_text(upper + "/REPORT.BIN"), "upper");
    }
  }
}

}  // namespace

TEST(OpsTwins, TheLaterTwinIsLeftOutOnExFat) {
  LoopMount fs(LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(fs);
  {
    SCOPED_TRACE("from another file system: each item is copied");
    ks_test::TempDir t;
    later_twin_is_left_out(t.at("lower"), t.at("upper"), fs.at("dst"));
  }
  {
    // A move is a rename, which would replace the first twin in one step.
    SCOPED_TRACE("from the same file system");
    later_twin_is_left_out(fs.at("lower"), fs.at("upper"), fs.at("dst"));
  }
}

TEST(OpsTwins, TheLaterTwinIsLeftOutOnCaseFoldingExt4) {
  LoopMount fs(LoopMount::Kind::CaseFoldingExt4);
  KS_NEED_MOUNT(fs);
  // A folder made in a case-folding one folds too.
  const std::string folding = fs.casefold_dir("folding");
  ASSERT_FALSE(folding.empty()) << "cannot make a case-folding folder";
  later_twin_is_left_out(fs.at("lower"), fs.at("upper"), folding + "/dst");
  // Before anything is written there, the folder's flag tells.
  ks_test::remove_tree(folding + "/dst");
  EXPECT_TRUE(ops::ignores_case(folding));
  EXPECT_FALSE(ops::ignores_case(fs.path()));
}

// Where case counts, `report.bin` and `REPORT.BIN` are two items.
TEST(OpsTwins, NamesThatDifferInCaseAreTwoItemsWhereCaseCounts) {
  ks_test::TempDir t;
  t.write("src/report.bin", "lower");
  t.write("src/REPORT.BIN", "upper");
  t.write("dst/REPORT.BIN", "old");
  ops::Committer run({ops::Move::Yes, ops::Preserve::No, nullptr, nullptr, nullptr});
  ASSERT_TRUE(run.commit(t.at("src/report.bin"), t.at("dst/report.bin"), ops::Overwrite::No));
  ASSERT_TRUE(run.commit(t.at("src/REPORT.BIN"), t.at("dst/REPORT.BIN"), ops::Overwrite::Yes));
  EXPECT_TRUE(run.finish());
  EXPECT_EQ(ks_test::file_text(t.at("dst/report.bin")), "lower");
  EXPECT_EQ(ks_test::file_text(t.at("dst/REPORT.BIN")), "upper");
}

TEST(OpsTwins, AFoldersCaseRulesAreToldBeforeAnythingIsWrittenThere) {
  LoopMount exfat(LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(exfat);
  ks_test::TempDir t;
  ::mkdir(exfat.at("empty").c_str(), 0755);
  struct Case {
    const char* what;
    std::string folder;
    bool ignores;
  };
  const Case cases[] = {
      {"an empty exFAT folder, by its own name", exfat.at("empty"), true},
      {"an exFAT folder, by what it lists", exfat.path(), true},
      {"an empty folder where case counts", t.mkdir("empty"), false},
      {"a folder where case counts, by what it lists", t.path(), false},
      {"no folder", t.at("missing"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ops::ignores_case(c.folder), c.ignores) << c.what;
}

// What one run placed is found again by its folder and name among many,
// however the table grew, and nothing else is.
TEST(OpsTwins, PlacedNamesFindEachPlacedTargetAmongThousands) {
  ks_test::TempDir t;
  ops::PlacedNames placed;
  const std::vector<std::string> folders = {t.at("a"), t.at("b")};
  for (const std::string& folder : folders) ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  constexpr int N = 1500;
  for (int i = 0; i < N; ++i) {
    const std::string& folder = folders[i % 2];
    const std::string name = "f" + std::to_string(i);
    for (const std::string& each : folders) ks_test::write_file(each + "/" + name, "x");
    placed.note(folder, name, folder + "/" + name);
  }
  for (int i = 0; i < N; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string target = folders[i % 2] + "/" + name;
    ASSERT_EQ(placed.under(folders[i % 2], name, target), target) << name;
    const std::string elsewhere = folders[(i + 1) % 2] + "/" + name;
    ASSERT_EQ(placed.under(folders[(i + 1) % 2], name, elsewhere), "") << name;
  }
  ks_test::write_file(t.at("a/new"), "x");
  EXPECT_EQ(placed.under(t.at("a"), "new", t.at("a/new")), "");
  EXPECT_EQ(placed.under(t.at("c"), "f0", t.at("c/f0")), "") << "a folder nothing went into";
}
