#include "core/files.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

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

// A FIFO, a socket or a device where a settings file should be is read as
// missing at once: opening a FIFO for reading waits for a writer for ever.
TEST(Files, WhatIsNotAPlainFileReadsAsMissingWithoutWaiting) {
  TempDir dir;
  const std::string plain = dir.write("plain", "bytes");
  const std::string fifo = dir.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string sock = dir.at("sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  dir.symlink("to-fifo", fifo);
  dir.symlink("to-plain", plain);
  dir.mkdir("folder");
  const std::vector<std::string> names = {"fifo",      "sock",    "to-fifo", "folder",
                                          "/dev/null", "missing", "plain",   "to-plain"};
  const std::string found = ks_test::in_child_within(std::chrono::seconds(10), [&] {
    std::string out;
    for (const auto& name : names) {
      const auto read = read_small(name.front() == '/' ? name : dir.at(name));
      out += name + "=" + read.value_or("(missing)") + " ";
    }
    return out;
  });
  ::close(fd);
  EXPECT_EQ(found,
            "fifo=(missing) sock=(missing) to-fifo=(missing) folder=(missing) "
            "/dev/null=(missing) missing=(missing) plain=bytes to-plain=bytes ");
}
