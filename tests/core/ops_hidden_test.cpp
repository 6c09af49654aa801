// The record of hidden items and the claims on target names: two runs on
// one folder, as two processes would hold them (each Record opens the file
// itself, and its locks belong to that opening).
#include "core/ops_hidden.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.hpp"

using namespace ks_core::ops;

namespace {

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

}  // namespace

TEST(OpsHidden, ANameClaimedByOneRunIsBusyForAnotherUntilReleased) {
  ks_test::TempDir dir;
  hidden::Record a(dir.path());
  hidden::Record b(dir.path());
  EXPECT_EQ(a.claim("f.bin"), hidden::Record::Claim::Ours);
  EXPECT_EQ(a.claim("f.bin"), hidden::Record::Claim::Ours);  // again: still ours
  EXPECT_EQ(b.claim("f.bin"), hidden::Record::Claim::Busy);
  EXPECT_EQ(b.claim("g.bin"), hidden::Record::Claim::Ours);
  a.release("f.bin");
  EXPECT_EQ(b.claim("f.bin"), hidden::Record::Claim::Ours);
  EXPECT_EQ(a.claim("f.bin"), hidden::Record::Claim::Busy);
}

TEST(OpsHidden, NamesLetGoAreFreeForAnotherRunOnceEnoughAreLetGoOrTheRunCloses) {
  ks_test::TempDir dir;
  hidden::Record b(dir.path());
  {
    // Enough names let go are unlocked together, the first one too.
    hidden::Record a(dir.path());
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(a.claim("n" + std::to_string(i)), hidden::Record::Claim::Ours);
      a.let_go("n" + std::to_string(i));
    }
    EXPECT_EQ(b.claim("n0"), hidden::Record::Claim::Ours);
    EXPECT_EQ(b.claim("n63"), hidden::Record::Claim::Ours);
    // A name let go while another is claimed is released at once; the one
    // still claimed stays claimed.
    ASSERT_EQ(a.claim("kept"), hidden::Record::Claim::Ours);
    ASSERT_EQ(a.claim("gone"), hidden::Record::Claim::Ours);
    a.let_go("gone");
    EXPECT_EQ(b.claim("gone"), hidden::Record::Claim::Ours);
    EXPECT_EQ(b.claim("kept"), hidden::Record::Claim::Busy);
    a.release("kept");
    // Names let go are unlocked before a commit that may take long.
    ASSERT_EQ(a.claim("quick"), hidden::Record::Claim::Ours);
    a.let_go("quick");
    EXPECT_EQ(b.claim("quick"), hidden::Record::Claim::Busy);
    a.let_go_now();
    EXPECT_EQ(b.claim("quick"), hidden::Record::Claim::Ours);
    // The same while another name is claimed: that one stays claimed.
    ASSERT_EQ(a.claim("quick2"), hidden::Record::Claim::Ours);
    a.let_go("quick2");
    ASSERT_EQ(a.claim("busy"), hidden::Record::Claim::Ours);
    EXPECT_EQ(b.claim("quick2"), hidden::Record::Claim::Busy);
    a.let_go_now();
    EXPECT_EQ(b.claim("quick2"), hidden::Record::Claim::Ours);
    EXPECT_EQ(b.claim("busy"), hidden::Record::Claim::Busy);
    a.release("busy");
    // A name let go last goes at the latest with its run.
    ASSERT_EQ(a.claim("last"), hidden::Record::Claim::Ours);
    a.let_go("last");
    a.close();
  }
  EXPECT_EQ(b.claim("last"), hidden::Record::Claim::Ours);
  b.close();
}

TEST(OpsHidden, ARunThatEndsLeavesTheRecordInPlaceForARunStillWorkingThere) {
  // Run a has claimed and released a name and goes on; run b comes and goes.
  // Had b removed the record, a's next claim would lock a file nobody else
  // opens, and a third run could take the same name at once.
  ks_test::TempDir dir;
  const std::string record = dir.at(std::string(hidden::RECORD_NAME));
  hidden::Record a(dir.path());
  ASSERT_EQ(a.claim("one"), hidden::Record::Claim::Ours);
  a.release("one");
  const struct stat first = stat_of(record);
  {
    hidden::Record b(dir.path());
    ASSERT_EQ(b.claim("two"), hidden::Record::Claim::Ours);
    b.release("two");
    b.close();
  }
  const struct stat still = stat_of(record);
  EXPECT_EQ(still.st_ino, first.st_ino);
  ASSERT_EQ(a.claim("three"), hidden::Record::Claim::Ours);
  hidden::Record c(dir.path());
  EXPECT_EQ(c.claim("three"), hidden::Record::Claim::Busy);
  c.close();
  a.close();
  // The last run out, with nothing recorded, removes it.
  EXPECT_FALSE(ks_test::exists(record));
}
