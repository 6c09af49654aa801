#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "core/ops.hpp"
#include "support/fs_fixture.hpp"

using namespace ks_core;
using ks_test::exists_nofollow;
using ks_test::read_file;
using ks_test::write_file;

namespace {

// Forces the read/write path and fails writes once `budget` bytes are in.
struct FullDiskIo : ops::FileIo {
  std::size_t budget;
  explicit FullDiskIo(std::size_t b) : budget(b) {}
  int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
  ssize_t copy_file_range(int, int, std::size_t) override { return errno = EXDEV, -1; }
  ssize_t write(int fd, const void* buf, std::size_t n) override {
    if (n > budget) n = budget;
    if (n == 0) return errno = ENOSPC, -1;
    budget -= n;
    return ops::FileIo::write(fd, buf, n);
  }
};

// Raises the cancel flag after the first chunk the kernel copied.
struct CancelAfterFirstChunk : ops::FileIo {
  std::atomic<bool>& cancel;
  int chunks = 0;
  explicit CancelAfterFirstChunk(std::atomic<bool>& c) : cancel(c) {}
  int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
  ssize_t copy_file_range(int in, int out, std::size_t n) override {
    ++chunks;
    ssize_t r = ops::FileIo::copy_file_range(in, out, n);
    cancel = true;
    return r;
  }
};

struct FsyncFails : ops::FileIo {
  int fsync(int) override { return errno = EIO, -1; }
  int syncfs(int) override { return errno = EIO, -1; }
};

// Fails the rename that puts the partial in place once the target is aside.
struct SwapFails : ops::FileIo {
  int rename_at(int od, const char* from, int nd, const char* to, unsigned flags) override {
    if (std::string(from).ends_with(".kspart") && flags == 0) return errno = EIO, -1;
    return ops::FileIo::rename_at(od, from, nd, to, flags);
  }
};

std::atomic<bool> no_cancel{false};

void big_file(const std::string& path, std::size_t bytes) {
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>('a' + i % 23);
  write_file(path, data);
}

}  // namespace

TEST(OpsCommit, CopiesIntoPlaceAndLeavesNoHiddenFiles) {
  ks_test::ScratchDir dir;
  write_file(dir / "src", "data");
  ASSERT_TRUE(ops::commit_item(dir / "src", dir / "out/sub/dst", false, false, false, no_cancel));
  EXPECT_EQ(read_file(dir / "out/sub/dst"), "data");
  EXPECT_FALSE(exists_nofollow(dir / "out/sub/.dst.kspart"));
  EXPECT_EQ(read_file(dir / "src"), "data");
}

TEST(OpsCommit, ExistingTargetIsRefusedWithoutOverwriteAndReplacedWithIt) {
  ks_test::ScratchDir dir;
  write_file(dir / "src", "new");
  write_file(dir / "dst", "old");
  auto r = ops::commit_item(dir / "src", dir / "dst", false, false, false, no_cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: " + (dir / "dst") + " already exists");
  EXPECT_EQ(read_file(dir / "dst"), "old");
  ASSERT_TRUE(ops::commit_item(dir / "src", dir / "dst", false, false, true, no_cancel));
  EXPECT_EQ(read_file(dir / "dst"), "new");
  EXPECT_FALSE(exists_nofollow(dir / ".dst.ksbak"));
  EXPECT_FALSE(exists_nofollow(dir / ".dst.kspart"));
}

TEST(OpsCommit, OverwritingAFolderReplacesItWholeWithoutMerging) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
  write_file(dir / "src/a", "A");
  ASSERT_EQ(::mkdir((dir / "dst").c_str(), 0755), 0);
  write_file(dir / "dst/old", "O");
  ASSERT_TRUE(ops::commit_item(dir / "src", dir / "dst", false, false, true, no_cancel));
  EXPECT_EQ(read_file(dir / "dst/a"), "A");
  EXPECT_FALSE(exists_nofollow(dir / "dst/old"));
}

TEST(OpsCommit, ADanglingLinkAtTheTargetIsReplacedNotWrittenThrough) {
  ks_test::ScratchDir dir;
  write_file(dir / "src", "new");
  ASSERT_EQ(::symlink((dir / "pointee").c_str(), (dir / "dst").c_str()), 0);
  EXPECT_FALSE(ops::commit_item(dir / "src", dir / "dst", false, false, false, no_cancel));
  ASSERT_TRUE(ops::commit_item(dir / "src", dir / "dst", false, false, true, no_cancel));
  struct stat st;
  ASSERT_EQ(::lstat((dir / "dst").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dir / "dst"), "new");
  EXPECT_FALSE(exists_nofollow(dir / "pointee"));
}

TEST(OpsCommit, StaleHiddenFilesAreRemovedWithoutFollowingLinks) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
  write_file(dir / "elsewhere/precious", "keep");
  write_file(dir / "src", "new");
  write_file(dir / "dst", "old");
  // Earlier runs left links where the partial and the backup go.
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / ".dst.kspart").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / ".dst.ksbak").c_str()), 0);
  ASSERT_TRUE(ops::commit_item(dir / "src", dir / "dst", false, false, true, no_cancel));
  EXPECT_EQ(read_file(dir / "dst"), "new");
  EXPECT_EQ(read_file(dir / "elsewhere/precious"), "keep");
  EXPECT_FALSE(exists_nofollow(dir / ".dst.kspart"));
  EXPECT_FALSE(exists_nofollow(dir / ".dst.ksbak"));
}

TEST(OpsCommit, AnOverwriteOrMoveOntoItselfIsRefusedAndDeletesNothing) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "shown").c_str(), 0755), 0);
  write_file(dir / "shown/f", "only copy");
  ASSERT_EQ(::symlink((dir / "shown").c_str(), (dir / "same").c_str()), 0);
  // Both panels on one folder, once by the same path and once through a link.
  for (const std::string& dst : {dir / "shown/f", dir / "same/f"}) {
    for (bool move : {false, true}) {
      auto r = ops::commit_item(dir / "shown/f", dst, move, true, true, no_cancel);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "Io: Cannot copy or move an item onto itself");
      EXPECT_EQ(read_file(dir / "shown/f"), "only copy");
    }
  }
  auto r = ops::commit_item(dir / "shown", dir / "same", true, true, true, no_cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(dir / "shown/f"), "only copy");
}

TEST(OpsCommit, MoveCopiesThenDeletesOnlyTheSourceLink) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  write_file(dir / "real/f", "x");
  ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
  ASSERT_TRUE(ops::commit_item(dir / "link", dir / "moved", true, true, false, no_cancel));
  EXPECT_EQ(read_file(dir / "moved/f"), "x");
  EXPECT_FALSE(exists_nofollow(dir / "link"));
  EXPECT_EQ(read_file(dir / "real/f"), "x");
}

TEST(OpsCommit, CancelMidFileRemovesThePartialAndLeavesTheTarget) {
  ks_test::ScratchDir dir;
  big_file(dir / "big", 24u << 20);  // three chunks between cancel checks
  write_file(dir / "dst", "old");
  std::atomic<bool> cancel{false};
  CancelAfterFirstChunk io(cancel);
  auto r = ops::commit_item(dir / "big", dir / "dst", true, false, true, cancel, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: Cancelled");
  EXPECT_EQ(io.chunks, 1);
  EXPECT_EQ(read_file(dir / "dst"), "old");
  EXPECT_FALSE(exists_nofollow(dir / ".dst.kspart"));
  EXPECT_TRUE(exists_nofollow(dir / "big"));  // a cancelled move keeps its source
}

TEST(OpsCommit, CancelBetweenEntriesOfAFolder) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
  write_file(dir / "src/a", "a");
  std::atomic<bool> cancel{true};
  EXPECT_EQ(ops::copy_tree(dir / "src", dir / "copy", false, cancel).error().display(),
            "Io: Cancelled");
  EXPECT_FALSE(exists_nofollow(dir / "copy"));
}

TEST(OpsCommit, InjectedFailuresKeepTheOldTargetAndLeaveNoPartial) {
  struct Case {
    const char* what;
    std::unique_ptr<ops::FileIo> io;
    const char* error;
  };
  Case cases[3] = {
      {"disk full", std::make_unique<FullDiskIo>(1u << 20),
       "Io: No space left on device (os error 28)"},
      {"fsync", std::make_unique<FsyncFails>(), "Io: Input/output error (os error 5)"},
      {"swap", std::make_unique<SwapFails>(), "Io: Input/output error (os error 5)"},
  };
  for (auto& c : cases) {
    ks_test::ScratchDir dir;
    big_file(dir / "src", 3u << 20);
    write_file(dir / "dst", "old");
    auto r = ops::commit_item(dir / "src", dir / "dst", false, true, true, no_cancel, *c.io);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
    EXPECT_EQ(read_file(dir / "dst"), "old") << c.what;
    EXPECT_FALSE(exists_nofollow(dir / ".dst.kspart")) << c.what;
    EXPECT_FALSE(exists_nofollow(dir / ".dst.ksbak")) << c.what;
  }
}

TEST(OpsCommit, ARealFullDiskKeepsTheOldTarget) {
  ks_test::ScratchDir dir;
  big_file(dir / "src", 2u << 20);
  ASSERT_EQ(::mkdir((dir / "small").c_str(), 0755), 0);
  const std::string src = dir / "src", mount_point = dir / "small";
  // A 1 MiB tmpfs in a mount namespace of the child's own.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) {
      _exit(77);
    }
    write_file(mount_point + "/dst", "old");
    auto r = ops::commit_item(src, mount_point + "/dst", false, true, true, no_cancel);
    if (r || r.error().display() != "Io: No space left on device (os error 28)") _exit(1);
    if (read_file(mount_point + "/dst") != "old") _exit(2);
    if (exists_nofollow(mount_point + "/.dst.kspart")) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OpsCommit, PermissionDeniedAsNobodyLeavesNothingBehind) {
  ks_test::ScratchDir dir;
  write_file(dir / "src", "data");
  write_file(dir / "secret", "s");
  ::chmod((dir / "secret").c_str(), 0);
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0777), 0);
  ::chmod((dir / "open").c_str(), 0777);
  ASSERT_EQ(::mkdir((dir / "ro_src").c_str(), 0755), 0);
  write_file(dir / "ro_src/a", "a");
  ::chmod((dir / "ro_src").c_str(), 0555);
  const std::string d = dir.path();
  int rc = ks_test::run_as_nobody([&] {
    // A folder it may not write to.
    auto r = ops::commit_item(d + "/src", d + "/locked/x", false, false, false, no_cancel);
    if (r || r.error() != model::CoreError::permission_denied()) return 1;
    // A source it may not read: the partial goes again.
    r = ops::commit_item(d + "/secret", d + "/open/x", false, false, false, no_cancel);
    if (r || r.error() != model::CoreError::permission_denied()) return 2;
    if (exists_nofollow(d + "/open/.x.kspart") || exists_nofollow(d + "/open/x")) return 3;
    // A folder whose bits forbid writing is copied with those bits first, so
    // its first entry fails; the partial tree is removed.
    r = ops::commit_item(d + "/ro_src", d + "/open/tree", false, true, false, no_cancel);
    if (r || r.error() != model::CoreError::permission_denied()) return 4;
    if (exists_nofollow(d + "/open/.tree.kspart")) return 5;
    // Moving a file out of a folder it may not change: the copy stays, the
    // source too.
    r = ops::commit_item(d + "/ro_src/a", d + "/open/a", true, false, false, no_cancel);
    if (r || r.error() != model::CoreError::permission_denied()) return 6;
    if (read_file(d + "/open/a") != "a") return 7;
    if (read_file(d + "/ro_src/a") != "a") return 8;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(OpsCommit, FolderWithALinkLoopAndOddNamesCopies) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "src\xFF").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(".", (dir / "src\xFF/self").c_str()), 0);
  write_file(dir / "src\xFF/n\xC3\x28", "odd");
  ASSERT_TRUE(ops::commit_item(dir / "src\xFF", dir / "dst\xFE", true, true, false, no_cancel));
  EXPECT_EQ(read_file(dir / "dst\xFE/n\xC3\x28"), "odd");
  char buf[8];
  EXPECT_EQ(::readlink((dir / "dst\xFE/self").c_str(), buf, sizeof buf), 1);
  EXPECT_FALSE(exists_nofollow(dir / "src\xFF"));
}

TEST(OpsCommit, ALongNameCommitsThroughItsShortenedPartial) {
  ks_test::ScratchDir dir;
  const std::string name(255, 'n');
  write_file(dir / "src", "x");
  ASSERT_TRUE(ops::commit_item(dir / "src", dir / name, false, false, false, no_cancel));
  EXPECT_EQ(read_file(dir / name), "x");
}

namespace {

// Every rename crosses a volume, so a move has to copy and delete.
struct OtherVolume : ops::FileIo {
  bool fail_sync = false;
  int rename_at(int, const char*, int, const char*, unsigned) override { return errno = EXDEV, -1; }
  int fsync(int fd) override { return fail_sync ? (errno = EIO, -1) : ops::FileIo::fsync(fd); }
  int syncfs(int fd) override { return fail_sync ? (errno = EIO, -1) : ops::FileIo::syncfs(fd); }
};

}  // namespace

TEST(OpsSyncCopy, AFullDiskLeavesNoHalfFileUnderTheRealName) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
  big_file(dir / "src/a_big", 3u << 20);
  FullDiskIo io(1u << 20);
  EXPECT_FALSE(ops::place(dir / "src/a_big", dir / "copy", ops::Move::No, ops::Preserve::No, io));
  EXPECT_FALSE(exists_nofollow(dir / "copy"));
  struct FullOtherVolume : FullDiskIo {
    using FullDiskIo::FullDiskIo;
    int rename_at(int, const char*, int, const char*, unsigned) override {
      return errno = EXDEV, -1;
    }
  } io2(1u << 20);
  auto r = ops::place(dir / "src", dir / "tree", ops::Move::Yes, ops::Preserve::Yes, io2);
  ASSERT_FALSE(r);
  EXPECT_FALSE(exists_nofollow(dir / "tree/a_big"));
  EXPECT_TRUE(exists_nofollow(dir / "src/a_big"));  // a failed move keeps its source
}

TEST(OpsSyncCopy, MoveToAnotherVolumeCopiesThenDeletes) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0700), 0);
  write_file(dir / "src/f", "f");
  ASSERT_EQ(::symlink("f", (dir / "src/l").c_str()), 0);
  OtherVolume io;
  ASSERT_TRUE(ops::place(dir / "src", dir / "dst", ops::Move::Yes, ops::Preserve::Yes, io));
  EXPECT_FALSE(exists_nofollow(dir / "src"));
  EXPECT_EQ(read_file(dir / "dst/l"), "f");
  struct stat st;
  ASSERT_EQ(::stat((dir / "dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(OpsSyncCopy, MoveKeepsTheSourceWhenTheCopyCannotBeFlushed) {
  ks_test::ScratchDir dir;
  write_file(dir / "src", "only copy");
  OtherVolume io;
  io.fail_sync = true;
  auto r = ops::place(dir / "src", dir / "dst", ops::Move::Yes, ops::Preserve::Yes, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: Input/output error (os error 5)");
  EXPECT_EQ(read_file(dir / "src"), "only copy");
  std::atomic<bool> cancel{false};
  r = ops::commit_item(dir / "src", dir / "dst2", true, true, false, cancel, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(dir / "src"), "only copy");
  EXPECT_FALSE(exists_nofollow(dir / ".dst2.kspart"));
}
