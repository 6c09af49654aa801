/*
 * Puts copies and moves through their last, risky steps on real files and checks what is on disk
 * afterwards: the target's contents, whether the source still stands, and whether a hidden partial
 * (.kspart) or backup (.ksbak) is left. Faults come in through the FileIo argument: subclasses
 * override single calls, fail them or meddle at that moment, and hand the rest to their base. What
 * an override cannot show runs for real, on a small tmpfs, as an unprivileged user, or in a child
 * that dies at a chosen step. Tests build their own temporary folder, so they do not depend on
 * their order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "core/ops.hpp"
#include "core/ops_hidden.hpp"
#include "core/ops_recover.hpp"
#include "support/as_nobody.hpp"
#include "support/fs_faults.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/working_list.hpp"

using namespace ks_core;

namespace {

// Forces the read/write path and fails writes once `budget` bytes are in.
struct FullDiskIo : ops::FileIo {
  // Bytes that may still be written, counted over all descriptors this object serves. It only goes
  // down, so a second run needs a new object.
  std::size_t budget;
  explicit FullDiskIo(std::size_t b) : budget(b) {}
  // With cloning and the kernel's copy both refused, the data has to come through write(), the one
  // place where the budget is counted. The comma expression sets errno and then returns -1, as a
  // failed system call does.
  int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
  ssize_t copy_file_range(int, int, std::size_t) override { return errno = EXDEV, -1; }
  ssize_t write(int fd, const void* buf, std::size_t n) override {
    // A write that does not fit is cut short first, as on a disk that fills up, and the error
    // comes with the next call. With 100 bytes left, a write of 300 puts 100 in and leaves 0; the
    // write after it is cut to 0 and fails with ENOSPC.
    if (n > budget) n = budget;
    if (n == 0) return errno = ENOSPC, -1;
    budget -= n;
    return ops::FileIo::write(fd, buf, n);
  }
};

// Raises the cancel flag after the first chunk the kernel copied; the source
// lies on another volume, so a move copies too.
struct CancelAfterFirstChunk : ks_test::FaultyFs {
  // The test's own flag, held by reference: the same one has to be handed to the commit, or
  // raising it here stops nothing.
  std::atomic<bool>& cancel;
  int chunks = 0;
  explicit CancelAfterFirstChunk(std::atomic<bool>& c) : cancel(c) { elsewhere = true; }
  int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
  // The chunk is copied before the flag goes up, so the cancel finds a partial that already holds
  // data. The count tells the test whether another chunk was begun after that.
  ssize_t copy_file_range(int in, int out, std::size_t n) override {
    ++chunks;
    ssize_t r = ks_test::FaultyFs::copy_file_range(in, out, n);
    cancel = true;
    return r;
  }
};

// Both flush calls fail, whichever of the two the commit uses for a file or a folder, while writes
// and renames still work. An error in such a run therefore comes from a flush.
struct FsyncFails : ops::FileIo {
  int fdatasync(int) override { return errno = EIO, -1; }
  int fsync(int) override { return errno = EIO, -1; }
};

// A file system that cannot exchange two names: the backup path is taken.
struct NoExchange : ops::FileIo {
  // EINVAL is what Linux answers when a file system does not support a rename flag. Renames
  // without the exchange flag go on to the real call, so the fallback's own steps still work.
  int rename_at(int od, const char* from, int nd, const char* to, unsigned flags) override {
    if (flags & RENAME_EXCHANGE) return errno = EINVAL, -1;
    return ops::FileIo::rename_at(od, from, nd, to, flags);
  }
};

// Fails the rename that puts the partial in place once the target is aside.
struct SwapFails : NoExchange {
  // Only a plain rename away from a .kspart name fails. Moving an old target aside, or putting it
  // back, starts from another name and goes through.
  int rename_at(int od, const char* from, int nd, const char* to, unsigned flags) override {
    if (std::string(from).ends_with(".kspart") && flags == 0) return errno = EIO, -1;
    return NoExchange::rename_at(od, from, nd, to, flags);
  }
};

// For the tests that do not cancel. It is shared by all of them, so raising it in one would cancel
// the commits of those that run later in the same process.
std::atomic<bool> no_cancel{false};

// Fills the file with a repeating run of the letters a to w: byte 22 is 'w', byte 23 is 'a' again.
// The file thus holds real data and not one long stretch of zeros.
void big_file(const ks_test::TempDir& dir, const char* name, std::size_t bytes) {
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>('a' + i % 23);
  dir.write(name, data);
}

}  // namespace

// Neither out nor out/sub exists beforehand, so success also shows that the commit makes the
// missing parent folders. The partial is looked for beside the target, in out/sub, and not beside
// the source.
TEST(OpsCommit, CopiesIntoPlaceAndLeavesNoHiddenFiles) {
  ks_test::TempDir dir;
  dir.write("src", "data");
  ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at("out/sub/dst"), ops::Move::No,
                               ops::Preserve::No, ops::Overwrite::No, no_cancel));
  EXPECT_EQ(ks_test::file_text(dir.at("out/sub/dst")), "data");
  EXPECT_FALSE(ks_test::exists(dir.at("out/sub/.dst.kspart")));
  EXPECT_EQ(ks_test::file_text(dir.at("src")), "data");
}

// Both calls run in the same folder, one after the other: the refused one must leave the old bytes
// alone and also nothing that stops the overwrite that follows.
TEST(OpsCommit, ExistingTargetIsRefusedWithoutOverwriteAndReplacedWithIt) {
  ks_test::TempDir dir;
  dir.write("src", "new");
  dir.write("dst", "old");
  auto r = ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                            ops::Overwrite::No, no_cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: " + (dir.at("dst")) + " already exists");
  EXPECT_EQ(ks_test::file_text(dir.at("dst")), "old");
  ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                               ops::Overwrite::Yes, no_cancel));
  EXPECT_EQ(ks_test::file_text(dir.at("dst")), "new");
  EXPECT_FALSE(ks_test::exists(dir.at(".dst.ksbak")));
  EXPECT_FALSE(ks_test::exists(dir.at(".dst.kspart")));
}

// The two folders share no name, so a merge would show at once: dst would then hold both a and
// old.
TEST(OpsCommit, OverwritingAFolderReplacesItWholeWithoutMerging) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("src")).c_str(), 0755), 0);
  dir.write("src/a", "A");
  ASSERT_EQ(::mkdir((dir.at("dst")).c_str(), 0755), 0);
  dir.write("dst/old", "O");
  ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                               ops::Overwrite::Yes, no_cancel));
  EXPECT_EQ(ks_test::file_text(dir.at("dst/a")), "A");
  EXPECT_FALSE(ks_test::exists(dir.at("dst/old")));
}

// A check that follows links sees nothing at dst, since pointee does not exist, and would take the
// name for free. The link itself has to count as an existing target: refused without overwrite,
// replaced with it.
TEST(OpsCommit, ADanglingLinkAtTheTargetIsReplacedNotWrittenThrough) {
  ks_test::TempDir dir;
  dir.write("src", "new");
  ASSERT_EQ(::symlink((dir.at("pointee")).c_str(), (dir.at("dst")).c_str()), 0);
  EXPECT_FALSE(ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                                ops::Overwrite::No, no_cancel));
  ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                               ops::Overwrite::Yes, no_cancel));
  struct stat st;
  // lstat looks at dst itself. Had the data been written through the link, dst would still be a
  // link and pointee would have come into being, which the last check rules out as well.
  ASSERT_EQ(::lstat((dir.at("dst")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ks_test::file_text(dir.at("dst")), "new");
  EXPECT_FALSE(ks_test::exists(dir.at("pointee")));
}

TEST(OpsCommit, HiddenNamesTakenBySomeoneElseAreNeverClearedAndBlockNothing) {
  // A link of the user's that merely has the partial's or the backup's name,
  // or a partial a kill left before its record was written: the commit
  // leaves it and what it points to alone, and goes through another hidden
  // name.
  struct Case {
    const char* what;
    const char* taken;
    // folders: source and target are both folders, else both files. exchange: the file system can
    // swap two names. link: the taken name is a symbolic link to the folder elsewhere, else a
    // plain file holding "half".
    bool folders, exchange, link;
  };
  for (const Case c :
       {Case{"partial", ".dst.kspart", false, true, true},
        Case{"unrecorded partial", ".dst.kspart", false, true, false},
        Case{"backup, file over file", ".dst.ksbak", false, false, true},
        Case{"backup, folder over folder, no exchange", ".dst.ksbak", true, false, true}}) {
    ks_test::TempDir dir;
    dir.mkdir("elsewhere");
    dir.write("elsewhere/precious", "keep");
    const std::string src = dir.at("src"), dst = dir.at("dst"), taken = dir.at(c.taken);
    if (c.folders) {
      dir.mkdir("src");
      dir.write("src/a", "new");
      dir.mkdir("dst");
      dir.write("dst/a", "old");
    } else {
      dir.write("src", "new");
      dir.write("dst", "old");
    }
    if (c.link) {
      ASSERT_EQ(::symlink(dir.at("elsewhere").c_str(), taken.c_str()), 0);
    } else {
      dir.write(c.taken, "half");
    }
    // Turning the exchange off is what makes a folder over a folder go by way of the backup, so
    // that the taken .ksbak name really is in the way.
    ks_test::FaultyFs io;
    io.exchange = c.exchange;
    auto r = ops::commit_item(src, dst, ops::Move::No, ops::Preserve::No, ops::Overwrite::Yes,
                              no_cancel, io);
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    EXPECT_EQ(ks_test::file_text(c.folders ? dir.at("dst/a") : dst), "new") << c.what;
    struct stat st;
    // lstat again, so that the link is looked at and not the folder behind it: a link that was
    // cleared and replaced by a file would otherwise go unnoticed.
    ASSERT_EQ(::lstat(taken.c_str(), &st), 0) << c.what;
    EXPECT_EQ(S_ISLNK(st.st_mode), c.link) << c.what;
    if (!c.link) {
      EXPECT_EQ(ks_test::file_text(taken), "half") << c.what;
    }
    EXPECT_EQ(ks_test::file_text(dir.at("elsewhere/precious")), "keep") << c.what;
    // The whole listing is compared, because the other hidden name the commit went through is not
    // known here. If it were left behind, it would appear as a fifth entry.
    EXPECT_EQ(ks_test::list_names(dir.path()),
              (std::vector<std::string>{c.taken, "dst", "elsewhere", "src"}))
        << c.what;
  }
}

// The stake is the only copy: a move that replaced the file with itself and then deleted its
// source would leave nothing. The path through the link differs as text but leads to the same
// file, so comparing the two strings would not be enough to catch it.
TEST(OpsCommit, AnOverwriteOrMoveOntoItselfIsRefusedAndDeletesNothing) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("shown")).c_str(), 0755), 0);
  dir.write("shown/f", "only copy");
  ASSERT_EQ(::symlink((dir.at("shown")).c_str(), (dir.at("same")).c_str()), 0);
  // Both panels on one folder, once by the same path and once through a link.
  for (const std::string& dst : {dir.at("shown/f"), dir.at("same/f")}) {
    for (ops::Move move : {ops::Move::No, ops::Move::Yes}) {
      auto r = ops::commit_item(dir.at("shown/f"), dst, move, ops::Preserve::Yes,
                                ops::Overwrite::Yes, no_cancel);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "Io: Cannot copy or move an item onto itself");
      EXPECT_EQ(ks_test::file_text(dir.at("shown/f")), "only copy");
    }
  }
  // Here the target is the link itself and it points to the source folder. This too has to be
  // refused, although the two names differ and the link alone could be replaced.
  auto r = ops::commit_item(dir.at("shown"), dir.at("same"), ops::Move::Yes, ops::Preserve::Yes,
                            ops::Overwrite::Yes, no_cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(ks_test::file_text(dir.at("shown/f")), "only copy");
}

TEST(OpsCommit, ReplacingTheFolderThatHoldsTheSourceIsRefused) {
  // Moving d/f and d/g up as "d" with overwrite: the swap would delete d, and
  // g with it, before g's own turn.
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("d")).c_str(), 0755), 0);
  dir.write("d/f", "f");
  dir.write("d/g", "only copy");
  ASSERT_EQ(::symlink((dir.at("d")).c_str(), (dir.at("link")).c_str()), 0);
  for (ops::Move move : {ops::Move::No, ops::Move::Yes}) {
    // The partial for a target d would be .d.kspart beside it, outside d. It must not be there
    // after the refusal, and g must be untouched for a copy as well as for a move.
    auto r = ops::commit_item(dir.at("d/f"), dir.at("d"), move, ops::Preserve::Yes,
                              ops::Overwrite::Yes, no_cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Io: Cannot replace a folder with an item inside it");
    EXPECT_EQ(ks_test::file_text(dir.at("d/g")), "only copy");
    EXPECT_FALSE(ks_test::exists(dir.at(".d.kspart")));
  }
  // A link to that folder is replaced itself; the folder stays.
  ASSERT_TRUE(ops::commit_item(dir.at("d/f"), dir.at("link"), ops::Move::No, ops::Preserve::Yes,
                               ops::Overwrite::Yes, no_cancel));
  EXPECT_EQ(ks_test::file_text(dir.at("link")), "f");
  EXPECT_EQ(ks_test::file_text(dir.at("d/g")), "only copy");
}

TEST(OpsCommit, ALeftoverHiddenCopyIsNeverClearedAsStaleWhileItIsTheSource) {
  // Recovering ".x.kspart" or ".x.ksbak" left by a crash as "x" beside it.
  ks_test::TempDir dir;
  dir.write(".x.kspart", "recovered");
  dir.write(".x.ksbak", "old data");
  for (ops::Move move : {ops::Move::No, ops::Move::Yes}) {
    for (const char* hidden : {".x.kspart", ".x.ksbak"}) {
      // For the target x, the names .x.kspart and .x.ksbak are the very ones a commit would use
      // and clear for its own work. Taking either as the source could delete the data before it is
      // read, so both are refused, even with overwrite.
      auto r = ops::commit_item(dir.at(hidden), dir.at("x"), move, ops::Preserve::Yes,
                                ops::Overwrite::Yes, no_cancel);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "Io: Cannot copy or move an item onto its own hidden copy");
    }
    EXPECT_EQ(ks_test::file_text(dir.at(".x.kspart")), "recovered");
    EXPECT_EQ(ks_test::file_text(dir.at(".x.ksbak")), "old data");
    EXPECT_FALSE(ks_test::exists(dir.at("x")));
  }
}

TEST(OpsCommit, MoveCopiesThenDeletesOnlyTheSourceLink) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("real")).c_str(), 0755), 0);
  dir.write("real/f", "x");
  ASSERT_EQ(::symlink("real", (dir.at("link")).c_str()), 0);
  ASSERT_TRUE(ops::commit_item(dir.at("link"), dir.at("moved"), ops::Move::Yes, ops::Preserve::Yes,
                               ops::Overwrite::No, no_cancel));
  EXPECT_EQ(ks_test::file_text(dir.at("moved/f")), "x");
  EXPECT_FALSE(ks_test::exists(dir.at("link")));
  // Deleting the source must stop at the link. A delete that followed it would empty the folder
  // real, which the user did not ask to move.
  EXPECT_EQ(ks_test::file_text(dir.at("real/f")), "x");
}

TEST(OpsCommit, CancelMidFileRemovesThePartialAndLeavesTheTarget) {
  ks_test::TempDir dir;
  big_file(dir, "big", 24u << 20);  // three chunks between cancel checks
  dir.write("dst", "old");
  std::atomic<bool> cancel{false};
  // One flag, two users: the file calls raise it and the commit reads it. The shared no_cancel
  // would not do here, as it has to stay down for the other tests.
  CancelAfterFirstChunk io(cancel);
  auto r = ops::commit_item(dir.at("big"), dir.at("dst"), ops::Move::Yes, ops::Preserve::No,
                            ops::Overwrite::Yes, cancel, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: Cancelled");
  EXPECT_TRUE(r.error().is(model::CoreError::Mark::Cancelled));
  // A single chunk means that the flag was looked at before the second one was begun, not just at
  // the end of the file.
  EXPECT_EQ(io.chunks, 1);
  EXPECT_EQ(ks_test::file_text(dir.at("dst")), "old");
  EXPECT_FALSE(ks_test::exists(dir.at(".dst.kspart")));
  EXPECT_TRUE(ks_test::exists(dir.at("big")));  // a cancelled move keeps its source
}

TEST(OpsCommit, CancelBetweenEntriesOfAFolder) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("src")).c_str(), 0755), 0);
  dir.write("src/a", "a");
  // The flag is up before the call, so not even the top folder of the copy may be left at the end.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(
      ops::copy_tree(dir.at("src"), dir.at("copy"), ops::Preserve::No, cancel).error().display(),
      "Io: Cancelled");
  EXPECT_FALSE(ks_test::exists(dir.at("copy")));
}

TEST(OpsCommit, InjectedFailuresKeepTheOldTargetAndLeaveNoPartial) {
  struct Case {
    const char* what;
    std::unique_ptr<ops::FileIo> io;
    const char* error;
  };
  // The cases own their file calls through unique_ptr, which cannot be copied. They therefore sit
  // in a plain array and are walked by reference; a vector filled from a braced list would have to
  // copy them.
  Case cases[3] = {
      {"disk full", std::make_unique<FullDiskIo>(1u << 20),
       "Io: No space left on device (os error 28)"},
      {"fsync", std::make_unique<FsyncFails>(), "Io: Input/output error (os error 5)"},
      {"swap", std::make_unique<SwapFails>(), "Io: Input/output error (os error 5)"},
  };
  for (auto& c : cases) {
    ks_test::TempDir dir;
    // Three MiB against a budget of one: the disk-full case breaks off when a good part of the
    // data is already written, so there is a real partial to take away. The other two cases get
    // all the data in and fail at the flush or at the rename.
    big_file(dir, "src", 3u << 20);
    dir.write("dst", "old");
    auto r = ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::Yes,
                              ops::Overwrite::Yes, no_cancel, *c.io);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
    EXPECT_EQ(ks_test::file_text(dir.at("dst")), "old") << c.what;
    EXPECT_FALSE(ks_test::exists(dir.at(".dst.kspart"))) << c.what;
    EXPECT_FALSE(ks_test::exists(dir.at(".dst.ksbak"))) << c.what;
  }
}

TEST(OpsCommit, ARealFullDiskKeepsTheOldTarget) {
  ks_test::TempDir dir;
  big_file(dir, "src", 2u << 20);
  ASSERT_EQ(::mkdir((dir.at("small")).c_str(), 0755), 0);
  const std::string src = dir.at("src"), mount_point = dir.at("small");
  // The source lies outside the mount, as mounting covers what the folder held before; for the
  // same reason the old target is written in here. Two MiB cannot fit into one. The number
  // returned names the check that failed: 1 the result or its message, 2 the old target, 3 a
  // partial left behind.
  const int rc = ks_test::on_small_tmpfs(mount_point, "1m", [&] {
    if (FILE* f = std::fopen((mount_point + "/dst").c_str(), "w")) {
      std::fputs("old", f);
      std::fclose(f);
    }
    auto r = ops::commit_item(src, mount_point + "/dst", ops::Move::No, ops::Preserve::Yes,
                              ops::Overwrite::Yes, no_cancel);
    if (r || r.error().display() != "Io: No space left on device (os error 28)") return 1;
    if (ks_test::file_text(mount_point + "/dst") != "old") return 2;
    if (ks_test::exists(mount_point + "/.dst.kspart")) return 3;
    return 0;
  });
  // Mounting needs rights that not every machine grants the tests. Without them nothing was tried,
  // so the test is skipped and not failed.
  if (rc == ks_test::CANNOT_MOUNT) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(rc, 0);
}

TEST(OpsCommit, PermissionDeniedAsNobodyLeavesNothingBehind) {
  ks_test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // the dropped child must reach the fixture
  dir.write("src", "data");
  dir.write("secret", "s");
  ::chmod((dir.at("secret")).c_str(), 0);
  ASSERT_EQ(::mkdir((dir.at("locked")).c_str(), 0555), 0);
  // mkdir takes the umask off the mode: 0777 under a umask of 022 becomes 0755, which nobody could
  // not write to. The chmod that follows sets the full bits.
  ASSERT_EQ(::mkdir((dir.at("open")).c_str(), 0777), 0);
  ::chmod((dir.at("open")).c_str(), 0777);
  // The folder is writable while its file goes in and is closed afterwards, so that the fixture
  // does not depend on who runs the test.
  ASSERT_EQ(::mkdir((dir.at("ro_src")).c_str(), 0755), 0);
  dir.write("ro_src/a", "a");
  ::chmod((dir.at("ro_src")).c_str(), 0555);
  const std::string d = dir.path();
  // Root passes over permission bits, so these steps mean something only as an unprivileged user.
  // The text returned names the first check that failed, and "0" says that all of them held.
  const std::string rc = ks_test::as_nobody([&] {
    // A folder it may not write to.
    auto r = ops::commit_item(d + "/src", d + "/locked/x", ops::Move::No, ops::Preserve::No,
                              ops::Overwrite::No, no_cancel);
    if (r || r.error() != model::CoreError::permission_denied()) return "1";
    // A source it may not read: the partial goes again.
    r = ops::commit_item(d + "/secret", d + "/open/x", ops::Move::No, ops::Preserve::No,
                         ops::Overwrite::No, no_cancel);
    if (r || r.error() != model::CoreError::permission_denied()) return "2";
    if (ks_test::exists(d + "/open/.x.kspart") || ks_test::exists(d + "/open/x")) return "3";
    // A folder whose bits forbid writing gets them once its entries are in.
    r = ops::commit_item(d + "/ro_src", d + "/open/tree", ops::Move::No, ops::Preserve::Yes,
                         ops::Overwrite::No, no_cancel);
    if (!r || ks_test::file_text(d + "/open/tree/a") != "a") return "4";
    if (ks_test::exists(d + "/open/.tree.kspart")) return "5";
    // Moving a file out of a folder it may not change: the copy stays, the
    // source too.
    r = ops::commit_item(d + "/ro_src/a", d + "/open/a", ops::Move::Yes, ops::Preserve::No,
                         ops::Overwrite::No, no_cancel);
    // Deleting a file needs write permission on its folder, not on the file. The move therefore
    // reports an error although its copy is complete, and the two checks below make sure that
    // neither file was taken away.
    if (r || r.error() != model::CoreError::permission_denied()) return "6";
    if (ks_test::file_text(d + "/open/a") != "a") return "7";
    if (ks_test::file_text(d + "/ro_src/a") != "a") return "8";
    return "0";
  });
  EXPECT_EQ(rc, "0");
}

TEST(OpsCommit, FolderWithALinkLoopAndOddNamesCopies) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("src\xFF")).c_str(), 0755), 0);
  // A link from the folder to itself: a copy that followed it would go down self/self/self without
  // an end. It has to be made again as a link.
  ASSERT_EQ(::symlink(".", (dir.at("src\xFF/self")).c_str()), 0);
  // The byte C3 opens a two-byte UTF-8 sequence and 28 does not continue it, so the name is not
  // valid text; FF and FE never occur in UTF-8 at all. Linux file names are bytes, and they must
  // arrive unchanged.
  dir.write("src\xFF/n\xC3\x28", "odd");
  ASSERT_TRUE(ops::commit_item(dir.at("src\xFF"), dir.at("dst\xFE"), ops::Move::Yes,
                               ops::Preserve::Yes, ops::Overwrite::No, no_cancel));
  EXPECT_EQ(ks_test::file_text(dir.at("dst\xFE/n\xC3\x28")), "odd");
  char buf[8];
  // readlink returns the length of the link's text and adds no ending zero. One byte is the length
  // of ".", so the link still points to its own folder.
  EXPECT_EQ(::readlink((dir.at("dst\xFE/self")).c_str(), buf, sizeof buf), 1);
  EXPECT_FALSE(ks_test::exists(dir.at("src\xFF")));
}

TEST(OpsCommit, ALongNameCommitsThroughItsShortenedPartial) {
  ks_test::TempDir dir;
  // 255 bytes is the longest name common Linux file systems allow. The usual hidden name adds a
  // dot before and .kspart after, which makes 263 bytes and could not be created, so the partial
  // needs a shorter one.
  const std::string name(255, 'n');
  dir.write("src", "x");
  ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at(name), ops::Move::No, ops::Preserve::No,
                               ops::Overwrite::No, no_cancel));
  EXPECT_EQ(ks_test::file_text(dir.at(name)), "x");
}

namespace {

// Every rename but the commit's own crosses a volume, so a move has to copy
// and delete.
struct OtherVolume : ops::FileIo {
  // When set, the flushes of files and folders both fail with EIO, while the data itself is still
  // written.
  bool fail_sync = false;
  int rename_at(int od, const char* from, int nd, const char* to, unsigned flags) override {
    if (ks_test::crosses_volume(from, to)) return errno = EXDEV, -1;
    return ops::FileIo::rename_at(od, from, nd, to, flags);
  }
  int fdatasync(int fd) override {
    return fail_sync ? (errno = EIO, -1) : ops::FileIo::fdatasync(fd);
  }
  int fsync(int fd) override { return fail_sync ? (errno = EIO, -1) : ops::FileIo::fsync(fd); }
};

}  // namespace

TEST(OpsSyncCopy, AFullDiskLeavesNoHalfFileUnderTheRealName) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("src")).c_str(), 0755), 0);
  big_file(dir, "src/a_big", 3u << 20);
  FullDiskIo io(1u << 20);
  EXPECT_FALSE(
      ops::place(dir.at("src/a_big"), dir.at("copy"), ops::Move::No, ops::Preserve::No, io));
  EXPECT_FALSE(ks_test::exists(dir.at("copy")));
  // The inherited constructor takes the budget, and this object starts with a full one since the
  // first has been used up. Refusing all renames with EXDEV forces the move to copy, so it meets
  // the full disk instead of ending in one rename.
  struct FullOtherVolume : FullDiskIo {
    using FullDiskIo::FullDiskIo;
    int rename_at(int, const char*, int, const char*, unsigned) override {
      return errno = EXDEV, -1;
    }
  } io2(1u << 20);
  auto r = ops::place(dir.at("src"), dir.at("tree"), ops::Move::Yes, ops::Preserve::Yes, io2);
  ASSERT_FALSE(r);
  EXPECT_FALSE(ks_test::exists(dir.at("tree/a_big")));
  EXPECT_TRUE(ks_test::exists(dir.at("src/a_big")));  // a failed move keeps its source
}

TEST(OpsSyncCopy, MoveToAnotherVolumeCopiesThenDeletes) {
  ks_test::TempDir dir;
  // 0700 is not what a new folder gets under a usual umask (022 would give 0755), so finding it on
  // dst shows that the bits were carried over.
  ASSERT_EQ(::mkdir((dir.at("src")).c_str(), 0700), 0);
  dir.write("src/f", "f");
  ASSERT_EQ(::symlink("f", (dir.at("src/l")).c_str()), 0);
  OtherVolume io;
  ASSERT_TRUE(ops::place(dir.at("src"), dir.at("dst"), ops::Move::Yes, ops::Preserve::Yes, io));
  EXPECT_FALSE(ks_test::exists(dir.at("src")));
  // The link's text is the relative name f, so in the new place it leads to the file that was
  // moved with it. The source is gone by now, so a link back to it could not be read.
  EXPECT_EQ(ks_test::file_text(dir.at("dst/l")), "f");
  struct stat st;
  ASSERT_EQ(::stat((dir.at("dst")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Data that could not be flushed may be lost in a power cut, so the source must outlive a failed
// flush. Both ways in are tried, place and commit_item, each with a target name of its own.
TEST(OpsSyncCopy, MoveKeepsTheSourceWhenTheCopyCannotBeFlushed) {
  ks_test::TempDir dir;
  dir.write("src", "only copy");
  OtherVolume io;
  io.fail_sync = true;
  auto r = ops::place(dir.at("src"), dir.at("dst"), ops::Move::Yes, ops::Preserve::Yes, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: Input/output error (os error 5)");
  EXPECT_EQ(ks_test::file_text(dir.at("src")), "only copy");
  std::atomic<bool> cancel{false};
  r = ops::commit_item(dir.at("src"), dir.at("dst2"), ops::Move::Yes, ops::Preserve::Yes,
                       ops::Overwrite::No, cancel, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(ks_test::file_text(dir.at("src")), "only copy");
  EXPECT_FALSE(ks_test::exists(dir.at(".dst2.kspart")));
}

TEST(OpsSyncCopy, MoveToAnotherVolumeSyncsTheTargetFolderBeforeDeletingTheSource) {
  // A file's own fsync does not make its name in the new folder durable; the
  // source may go only once that folder is synced too.
  ks_test::TempDir dir;
  dir.write("src", "only copy");
  ASSERT_EQ(::mkdir(dir.at("to").c_str(), 0755), 0);
  struct stat folder;
  ASSERT_EQ(::stat(dir.at("to").c_str(), &folder), 0);
  struct RecordsFolderSync : OtherVolume {
    std::string src;
    ino_t folder = 0;
    bool synced_while_source_kept = false;
    // fsync is given a descriptor and no path, so the folder is recognised by its inode number.
    // The flag is set anew at each sync of that folder, and the last one counts: a sync after the
    // source was deleted would turn it to false.
    int fsync(int fd) override {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_ino == folder) {
        synced_while_source_kept = ks_test::exists(src);
      }
      return OtherVolume::fsync(fd);
    }
  } io;
  io.src = dir.at("src");
  io.folder = folder.st_ino;
  ASSERT_TRUE(ops::place(dir.at("src"), dir.at("to/dst"), ops::Move::Yes, ops::Preserve::Yes, io));
  EXPECT_TRUE(io.synced_while_source_kept);
  EXPECT_FALSE(ks_test::exists(dir.at("src")));
  EXPECT_EQ(ks_test::file_text(dir.at("to/dst")), "only copy");
}

TEST(OpsCommit, ATargetThatAppearsDuringTheCopyIsReplacedOnlyWithOverwrite) {
  // Someone creates the target while the data is being copied.
  struct Intruder : ops::FileIo {
    std::string target;
    ssize_t copy_file_range(int in, int out, std::size_t n) override {
      // The file is made on the first call only and then left alone. The commit has already found
      // the name free by then, so a check at the start cannot save the newcomer; the step that
      // puts the copy in place has to notice it.
      if (!ks_test::exists(target)) {
        if (FILE* f = std::fopen(target.c_str(), "w")) {
          std::fputs("theirs", f);
          std::fclose(f);
        }
      }
      return ops::FileIo::copy_file_range(in, out, n);
    }
  };
  for (ops::Overwrite overwrite : {ops::Overwrite::No, ops::Overwrite::Yes}) {
    // Without overwrite the newcomer wins: the commit fails and "theirs" stays. With overwrite it
    // is an old target like any other and gives way to "new". In neither case may a hidden file be
    // left.
    const bool replaced = overwrite == ops::Overwrite::Yes;
    ks_test::TempDir dir;
    dir.write("src", "new");
    Intruder io;
    io.target = dir.at("dst");
    auto r = ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                              overwrite, no_cancel, io);
    EXPECT_EQ(r.has_value(), replaced);
    EXPECT_EQ(ks_test::file_text(dir.at("dst")), replaced ? "new" : "theirs");
    EXPECT_FALSE(ks_test::exists(dir.at(".dst.ksbak")));
    EXPECT_FALSE(ks_test::exists(dir.at(".dst.kspart")));
  }
}

TEST(OpsMeta, KeepMetaTakesTheBitsOfWhatALinkPointsToAndNeverFails) {
  ks_test::TempDir dir;
  dir.write("real", "r");
  ::chmod(dir.at("real").c_str(), 0600);
  dir.symlink("link", "real");
  dir.write("copy", "r");
  ::chmod(dir.at("copy").c_str(), 0644);
  // On Linux a link's own bits read 0777, so taking them from the link would open the copy to
  // everyone. 0600 can come only from the file behind it.
  ops::keep_meta(dir.at("link"), dir.at("copy"));
  struct stat st;
  ASSERT_EQ(::stat(dir.at("copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // First the source is missing, then the target. There is nothing to compare afterwards; the
  // calls just have to return.
  ops::keep_meta(dir.at("missing"), dir.at("copy"));
  ops::keep_meta(dir.at("real"), dir.at("missing"));
}

namespace {

// Notes, at every rename, whether the target is there right after it.
template <typename Base>
struct WatchesTarget : Base {
  // Has to be set before the commit runs, as the path is looked up after each rename.
  std::string target;
  bool target_went_missing = false;
  int exchanges = 0;
  int rename_at(int od, const char* from, int nd, const char* to, unsigned flags) override {
    const int rc = Base::rename_at(od, from, nd, to, flags);
    // Only exchanges that succeeded are counted. One that the base refuses is just the attempt
    // that leads to the fallback.
    if (rc == 0 && (flags & RENAME_EXCHANGE)) ++exchanges;
    if (!ks_test::exists(target)) target_went_missing = true;
    return rc;
  }
};

}  // namespace

TEST(OpsCommit, AFileReplacesAFileInOneRenameAndAFolderSwapsOrGoesThroughTheBackup) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir(dir.at("tree").c_str(), 0755), 0);
  dir.write("tree/a", "new tree");
  dir.write("file", "new file");
  for (bool exchange : {true, false}) {
    // A file over a file, a folder over a file, a file over a folder.
    for (auto [src, old_is_folder] : {std::pair{"file", false}, {"tree", false}, {"file", true}}) {
      const std::string dst = dir.at("dst");
      if (old_is_folder) {
        ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
        dir.write("dst/old", "old");
      } else {
        dir.write("dst", "old");
      }
      // True as soon as one side is a folder. A plain rename cannot put a file over a folder or a
      // folder over a file, so these pairs need the exchange or the backup. src is a bare
      // character pointer, hence the std::string: == on two pointers would compare addresses.
      const bool folder = old_is_folder || src == std::string("tree");
      WatchesTarget<ops::FileIo> can;
      WatchesTarget<NoExchange> cannot;
      // Both watchers exist in each round but only the chosen one is used. The other keeps its
      // starting values, so the expectations below can name both without a branch.
      ops::FileIo& io = exchange ? static_cast<ops::FileIo&>(can) : cannot;
      can.target = cannot.target = dst;
      ASSERT_TRUE(ops::commit_item(dir.at(src), dst, ops::Move::No, ops::Preserve::Yes,
                                   ops::Overwrite::Yes, no_cancel, io))
          << src;
      const std::string arrived =
          ks_test::file_text(src == std::string("tree") ? dir.at("dst/a") : dst);
      EXPECT_EQ(arrived, src == std::string("tree") ? "new tree" : "new file");
      // A file over a file needs no exchange: a rename over it is one step
      // on every file system.
      EXPECT_EQ(can.exchanges, exchange && folder ? 1 : 0) << src;
      // Only the fallback for a folder leaves an instant with nothing there.
      EXPECT_EQ(cannot.target_went_missing, !exchange && folder) << src;
      EXPECT_FALSE(can.target_went_missing);
      EXPECT_FALSE(ks_test::exists(dir.at(".dst.kspart")));
      EXPECT_FALSE(ks_test::exists(dir.at(".dst.ksbak")));
      // The next round may need a folder where this one left a file, or the other way round, so
      // the name has to be free again.
      ks_test::remove_tree(dst);
    }
  }
}

TEST(OpsCommit, ACrashAtAnyStepOfAReplaceLosesNeitherTheOldNorTheSource) {
  // The program dies (as by SIGKILL) before its n-th step, for every n: a
  // file or a folder replacing an old one, with and without an exchange of
  // names, copied, moved within the volume and moved from another one. Then
  // the program starts again, and the same name is transferred again.
  struct Case {
    // elsewhere puts the source on another volume, where a move has to copy and then delete; it is
    // combined only with move. Two kinds of item, with and without exchange, and three ways of
    // transfer make twelve cases.
    bool folders, exchange, move, elsewhere;
    std::string what() const {
      return std::string(folders ? "folders" : "files") + (exchange ? "" : ", no exchange") +
             (move ? (elsewhere ? ", moved from elsewhere" : ", moved") : ", copied");
    }
  };
  std::vector<Case> cases;
  for (bool folders : {false, true}) {
    for (bool exchange : {true, false}) {
      for (auto [move, elsewhere] : {std::pair{false, false}, {true, false}, {true, true}}) {
        cases.push_back({folders, exchange, move, elsewhere});
      }
    }
  }
  const std::string src_data = std::string(1u << 20, 'n');
  for (const Case& c : cases) {
    // The loop has no limit of its own: n grows until the commit gets to its end before the step
    // it should die at, and the break further down leaves the loop. Each n starts with a new
    // folder, so one crash does not build on another.
    for (int n = 0;; ++n) {
      const std::string where = c.what() + ", crash before step " + std::to_string(n);
      ks_test::TempDir dir;
      const std::string src = dir.at("src"), dst = dir.at("dst"), backup = dir.at(".dst.ksbak");
      // What a name holds: "new", "old", or "" for nothing or anything else.
      auto holds = [&](const std::string& path) -> std::string {
        const std::string text = ks_test::file_text(c.folders ? path + "/a" : path);
        // In a folder, only_old has to be there exactly when a holds "old". New data beside
        // only_old would be a merge, and old data without it a half-deleted folder; both give "",
        // which none of the checks takes for a whole item.
        if (c.folders && ks_test::exists(path + "/only_old") != (text == "old")) return "";
        return text == src_data ? "new" : text == "old" ? "old" : "";
      };
      auto make_source = [&] {
        if (c.folders) {
          dir.mkdir("src");
          dir.write("src/a", src_data);
        } else {
          dir.write("src", src_data);
        }
      };
      make_source();
      if (c.folders) {
        dir.mkdir("dst");
        dir.write("dst/a", "old");
        dir.write("dst/only_old", "x");
      } else {
        dir.write("dst", "old");
      }
      ks_test::FaultyFs io;
      io.exchange = c.exchange;
      io.elsewhere = c.elsewhere;
      io.die_at = n;
      const ks_test::WorkingList list(dir.at("state"));
      // The commit runs in a child process, so its death does not end the test, and what the
      // parent sees afterwards is just what reached the file system.
      const ks_test::Ended ended = ks_test::in_child([&] {
        return ops::commit_item(src, dst, c.move ? ops::Move::Yes : ops::Move::No,
                                ops::Preserve::Yes, ops::Overwrite::Yes, no_cancel, io)
            .has_value();
      });
      ASSERT_NE(ended, ks_test::Ended::Failed) << where;
      // The program starts again: a moved folder a kill left under its
      // hidden name, ready, takes the target's name.
      ops::recover_left(nullptr);
      // The new item is in place, or the old one is kept: at its name, or,
      // in the one window of the fallback, under the backup's name.
      const bool done = holds(dst) == "new";
      EXPECT_TRUE(done || holds(dst) == "old" || (!ks_test::exists(dst) && holds(backup) == "old"))
          << where;
      // The source goes only once the new item is in place; a rename is both.
      if (c.move && !c.elsewhere) {
        // Within one volume the source is itself renamed, so it is either still whole at src or
        // already the new target, never both and never neither.
        EXPECT_EQ(holds(src), done ? "" : "new") << where;
      } else if (!done || ended != ks_test::Ended::Finished) {
        // A copy, or a move from elsewhere, that did not finish must still have its whole source,
        // even if the target is already in place.
        EXPECT_EQ(holds(src), "new") << where;
      }
      // The commit got through without dying, so n is past its last step. Now the strict rules
      // hold: the source is gone exactly if this was a move, and no hidden name is left.
      if (ended == ks_test::Ended::Finished) {
        EXPECT_EQ(ks_test::exists(src), !c.move) << where;
        for (const char* left : {".dst.kspart", ".dst.ksbak", ".tarvelo.ksmade"}) {
          EXPECT_FALSE(ks_test::exists(dir.at(left))) << where << ": " << left;
        }
        break;
      }
      // The next transfer of the same name, with the source if it is left,
      // else with a fresh one, puts a backup back first and ends clean.
      if (!ks_test::exists(src)) make_source();
      ks_test::FaultyFs again;
      again.exchange = c.exchange;
      ASSERT_TRUE(ops::commit_item(src, dst, ops::Move::No, ops::Preserve::Yes, ops::Overwrite::Yes,
                                   no_cancel, again))
          << where;
      EXPECT_EQ(holds(dst), "new") << where;
      for (const char* left : {".dst.kspart", ".dst.ksbak", ".tarvelo.ksmade"}) {
        EXPECT_FALSE(ks_test::exists(dir.at(left))) << where << ": " << left;
      }
      // A guard against an endless loop: should a commit still be dying at step 40, the test fails
      // instead of going on.
      ASSERT_LT(n, 40) << "the commit never finished";
    }
  }
}

TEST(OpsCommit, AFailedFlushAfterTheSwapKeepsTheOldFolderUnderItsHiddenName) {
  // The names changed, but their change is not known to be on disk: the old
  // folder must not be deleted yet, and the next commit of that name, which
  // knows it as its own, clears it.
  // Only the folder that holds the target cannot be flushed.
  struct FolderSyncFails : ks_test::FaultyFs {
    ino_t folder = 0;
    int fsync(int fd) override {
      struct stat st;
      // Files and the folders being copied are still flushed, so the error can arise only where
      // the change of names is to be made durable.
      if (::fstat(fd, &st) == 0 && st.st_ino == folder) return errno = EIO, -1;
      return ks_test::FaultyFs::fsync(fd);
    }
  };
  for (bool exchange : {true, false}) {
    ks_test::TempDir dir;
    dir.mkdir("src");
    dir.write("src/a", "new");
    dir.mkdir("dst");
    dir.write("dst/a", "old");
    FolderSyncFails io;
    struct stat st;
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    io.folder = st.st_ino;
    io.exchange = exchange;
    // The move has to copy, so its source is still there when the flush fails and can be checked.
    io.elsewhere = true;
    auto r = ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::Yes, ops::Preserve::No,
                              ops::Overwrite::Yes, no_cancel, io);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Io: Input/output error (os error 5)");
    EXPECT_EQ(ks_test::file_text(dir.at("dst/a")), "new");
    // An exchange gives the old folder the name the new one had, the partial's. Without it the old
    // folder was first moved aside under the backup's name, and that is where it stays.
    const std::string kept = dir.at(exchange ? ".dst.kspart" : ".dst.ksbak");
    EXPECT_EQ(ks_test::file_text(kept + "/a"), "old");
    EXPECT_EQ(ks_test::file_text(dir.at("src/a")), "new");  // the move keeps its source
    ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                                 ops::Overwrite::Yes, no_cancel));
    EXPECT_FALSE(ks_test::exists(kept));
    EXPECT_FALSE(ks_test::exists(dir.at(".tarvelo.ksmade")));
  }
}

TEST(OpsCommit, OnlyItsOwnCopyIsRenamedInAndTheSourceGoesOnlyWhileThatCopyStandsThere) {
  // Someone swaps the partial for a file of theirs while the data is copied,
  // or the placed target for one of theirs before a move deletes its source.
  struct Swapper : ks_test::FaultyFs {
    std::string swap;  // what is replaced, at `when`
    bool at_copy = true;
    bool done = false;
    // Acts once, and not before the name exists, so earlier calls pass by without effect. The
    // stranger's file is written under another name and renamed over: that puts a different file
    // at the name, whereas writing into the one there would only have changed the commit's own
    // file.
    void replace() {
      if (done || !ks_test::exists(swap)) return;
      done = true;
      ks_test::write_file(swap + ".new", "theirs");
      ::rename((swap + ".new").c_str(), swap.c_str());
    }
    // The swap comes before the copying. The commit's open descriptor still belongs to its own
    // file, so the data goes there, while the name already leads to the stranger's.
    ssize_t copy_file_range(int in, int out, std::size_t n) override {
      if (at_copy) replace();
      return ks_test::FaultyFs::copy_file_range(in, out, n);
    }
    // With at_copy off, the target appears only when the partial is renamed in. The first flush
    // after that makes the swap, which is still before the source is deleted.
    int fsync(int fd) override {
      if (!at_copy) replace();
      return ks_test::FaultyFs::fsync(fd);
    }
  };
  for (bool at_copy : {true, false}) {
    ks_test::TempDir dir;
    dir.write("src", "only copy");
    Swapper io;
    io.elsewhere = true;
    io.at_copy = at_copy;
    io.swap = dir.at(at_copy ? ".dst.kspart" : "dst");
    auto r = ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::Yes, ops::Preserve::No,
                              ops::Overwrite::No, no_cancel, io);
    // Without this check a swap that never took place could pass unseen, and the run would say
    // nothing about it.
    ASSERT_TRUE(io.done) << at_copy;
    ASSERT_FALSE(r) << at_copy;
    EXPECT_EQ(r.error().display(),
              at_copy ? "Io: " + dir.at(".dst.kspart") + " was replaced by someone else; " +
                            dir.at("dst") + " is left as it was"
                      : "Io: " + dir.at("dst") + " changed before " + dir.at("src") +
                            " could be deleted; both are kept");
    EXPECT_EQ(ks_test::file_text(dir.at("src")), "only copy") << at_copy;
    // The stranger's file has to survive at the name it took. In the first case that is the
    // partial's name, which a failed commit otherwise clears, so the clean-up too must tell its
    // own file from another.
    EXPECT_EQ(ks_test::file_text(io.swap), "theirs") << at_copy;
    if (at_copy) {
      EXPECT_FALSE(ks_test::exists(dir.at("dst")));
    }
  }
}
