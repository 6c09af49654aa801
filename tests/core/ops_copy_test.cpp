// The copy layer under both copies (the synchronous `place` and the
// background `commit_item`): sparse files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/ops.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

std::atomic<bool> no_cancel{false};

constexpr off_t MiB = 1 << 20;
constexpr off_t SECOND_STRETCH = 8 * MiB;

// 16 MiB with two 4 KiB stretches of data, at 1 MiB and 8 MiB: holes before,
// between and after them.
std::string sparse_file(const ks_test::TempDir& dir, const char* name) {
  const std::string path = dir.at(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  const std::string a(4096, 'a'), b(4096, 'b');
  EXPECT_EQ(::pwrite(fd, a.data(), a.size(), 1 * MiB), 4096);
  EXPECT_EQ(::pwrite(fd, b.data(), b.size(), SECOND_STRETCH), 4096);
  EXPECT_EQ(::ftruncate(fd, 16 * MiB), 0);
  ::close(fd);
  return path;
}

std::uint64_t allocated(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : ~0ull;
}

// Copies without a clone, as on ext4 or across file systems.
struct NoClone : ops::FileIo {
  int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
};

// And without copy_file_range: read and write only.
struct ReadWriteOnly : NoClone {
  ssize_t copy_file_range(int, int, std::size_t) override { return errno = EXDEV, -1; }
};

// Fails once the copy has reached the second stretch of data of the fixture.
struct FailsLate : NoClone {
  enum class At { Write, Seek, Length } at;
  explicit FailsLate(At a) : at(a) {}
  bool late(int fd) const { return ::lseek(fd, 0, SEEK_CUR) >= SECOND_STRETCH; }
  ssize_t copy_file_range(int in, int out, std::size_t n) override {
    if (at == At::Write && late(out)) return errno = ENOSPC, -1;
    return NoClone::copy_file_range(in, out, n);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    if (at == At::Seek && whence == SEEK_HOLE && offset >= SECOND_STRETCH) return errno = EIO, -1;
    return NoClone::seek(fd, offset, whence);
  }
  int truncate(int fd, off_t length) override {
    if (at == At::Length) return errno = EFBIG, -1;
    return NoClone::truncate(fd, length);
  }
};

TEST(OpsCopy, SparseFilesKeepTheirHolesInEveryCopy) {
  ks_test::TempDir dir;
  const std::string src = sparse_file(dir, "disk.img");
  ASSERT_LT(allocated(src), 1u * MiB) << "this file system fills holes itself";
  const std::string bytes = ks_test::file_text(src);
  NoClone kernel;
  ReadWriteOnly plain;
  struct Case {
    const char* name;
    ops::FileIo& io;
    bool background;
  } cases[] = {
      {"place-kernel", kernel, false},
      {"place-read-write", plain, false},
      {"commit-kernel", kernel, true},
      {"commit-read-write", plain, true},
  };
  for (const Case& c : cases) {
    const std::string dst = dir.at(c.name);
    auto r = c.background ? ops::commit_item(src, dst, false, true, false, no_cancel, c.io)
                          : ops::place(src, dst, ops::Move::No, ops::Preserve::Yes, c.io);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    EXPECT_LT(allocated(dst), 1u * MiB) << c.name;
    EXPECT_TRUE(ks_test::file_text(dst) == bytes) << c.name << ": the bytes differ";
  }
}

TEST(OpsCopy, AFailureInASparseFileLeavesNothingUnderTheRealName) {
  ks_test::TempDir dir;
  const std::string src = sparse_file(dir, "disk.img");
  struct Case {
    FailsLate::At at;
    const char* error;
  } cases[] = {
      {FailsLate::At::Write, "Io: No space left on device (os error 28)"},
      {FailsLate::At::Seek, "Io: Input/output error (os error 5)"},
      {FailsLate::At::Length, "Io: File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    FailsLate io(c.at);
    const std::string error = c.error;
    // A new name through the synchronous copy.
    auto r = ops::place(src, dir.at("new.img"), ops::Move::No, ops::Preserve::No, io);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error().display(), error);
    EXPECT_FALSE(ks_test::exists(dir.at("new.img"))) << error;
    // An old target replaced in the background.
    dir.write("old.img", "old");
    r = ops::commit_item(src, dir.at("old.img"), false, false, true, no_cancel, io);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error().display(), error);
    EXPECT_EQ(ks_test::file_text(dir.at("old.img")), "old") << error;
    EXPECT_FALSE(ks_test::exists(dir.at(".old.img.kspart"))) << error;
  }
}

}  // namespace
