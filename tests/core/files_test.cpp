#include "core/files.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/as_nobody.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core::files;
using ks_test::TempDir;

namespace {

int count_entries(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      n += std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..";
    ::closedir(d);
  }
  return n;
}

}  // namespace

TEST(Files, WriteAtomicCreatesParentsAndReplacesWhole) {
  TempDir dir;
  const std::string path = dir.at("x/y/settings");
  ASSERT_TRUE(write_atomic(path, "first version, long"));
  ASSERT_TRUE(write_atomic(path, "second"));
  EXPECT_EQ(read_small(path), "second");
  EXPECT_EQ(count_entries(dir.at("x/y")), 1);  // no temporary file left behind
}

TEST(Files, FailedWritesKeepTheOldFile) {
  TempDir dir;
  dir.write("blocker", "I am a file");
  EXPECT_EQ(write_atomic(dir.at("blocker/child"), "x").error().display(),
            "Io: Not a directory (os error 20)");
  dir.mkdir("a-folder");
  EXPECT_FALSE(write_atomic(dir.at("a-folder"), "x"));
  EXPECT_EQ(count_entries(dir.path()), 2);

  const std::string locked = dir.mkdir("locked");
  const std::string file = dir.write("locked/prefs", "old");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  const std::string rc = ks_test::as_nobody([&] {
    auto r = write_atomic(file, "new");
    return !r && r.error().display() == "PermissionDenied" ? "0" : "1";
  });
  EXPECT_EQ(rc, "0");
  EXPECT_EQ(read_small(file), "old");
}

TEST(Files, ReadSmallRefusesWhatIsNotASmallFile) {
  TempDir dir;
  dir.write("big", std::string(100, 'b'));
  EXPECT_EQ(read_small(dir.at("big"), 100), std::string(100, 'b'));
  EXPECT_EQ(read_small(dir.at("big"), 99), std::nullopt);
  EXPECT_EQ(read_small(dir.path()), std::nullopt);
  EXPECT_EQ(read_small(dir.at("missing")), std::nullopt);
}
