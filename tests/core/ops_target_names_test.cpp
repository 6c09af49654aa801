// A plan of many names reads its target folder once: a name the folder does
// not list needs no look, while every name it lists, and every name where a
// listing cannot tell (few names, a folder too large, a file system whose
// look-ups find names it does not list), is still looked up.
#include "core/ops_target_names.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "core/unique_fd.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

Fd open_folder(const std::string& path) {
  return Fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

TEST(OpsTargetNames, OnlyANameTheFolderSurelyLacksIsSparedItsLook) {
  ks_test::TempDir dir;
  dir.write("out/a.txt");
  dir.mkdir("out/folder");
  dir.symlink("out/dangling", "nowhere");
  const Fd out = open_folder(dir.at("out"));
  struct Case {
    const char* what;
    int dir;
    std::size_t asked;
    const char* name;
    bool may_hold;
  };
  const Case cases[] = {
      {"a listed file", out.get(), 100, "a.txt", true},
      {"a listed folder", out.get(), 100, "folder", true},
      {"a dangling link, listed", out.get(), 100, "dangling", true},
      {"a name not listed", out.get(), 100, "b.txt", false},
      {"another case of a listed name", out.get(), 100, "A.TXT", false},
      {"few names: each is looked up", out.get(), 3, "b.txt", true},
      {"no folder open: each is looked up", -1, 100, "b.txt", true},
  };
  for (const Case& c : cases) {
    const ops::TargetNames names(c.dir, c.asked);
    EXPECT_EQ(names.may_hold(c.name), c.may_hold) << c.what;
  }
}

TEST(OpsTargetNames, AFolderTooLargeForTheNamesAskedIsNotRead) {
  ks_test::TempDir dir;
  dir.mkdir("out");
  // More entries than a listing for 16 names may read.
  for (int i = 0; i < 4200; ++i) dir.write("out/f" + std::to_string(i));
  const Fd out = open_folder(dir.at("out"));
  EXPECT_TRUE(ops::TargetNames(out.get(), 16).may_hold("absent"));
  EXPECT_FALSE(ops::TargetNames(out.get(), 2000).may_hold("absent"));
}

TEST(OpsTargetNames, OnExFatEveryNameIsLookedUp) {
  ks_test::LoopMount volume(ks_test::LoopMount::Kind::ExFat);
  if (!volume.failure().empty()) FAIL() << volume.failure();
  if (!volume.mounted()) GTEST_SKIP() << volume.skip_reason();
  ks_test::write_file(volume.at("Report.bin"), "x", 0644);
  const Fd top = open_folder(volume.path());
  // The volume answers to the name in any case, though it lists one.
  EXPECT_TRUE(ops::TargetNames(top.get(), 100).may_hold("REPORT.BIN"));
}
