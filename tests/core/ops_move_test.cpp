// Within one file system a move is a rename: nothing is copied, hard links,
// inodes and owners stay, it works on a full disk, the conflict answers are
// those of a copy, and what is renamed in is on disk before the move answers.
// Across file systems it copies, and the item arrives as it was: bits, times,
// ACLs and extended attributes, whatever was asked for a copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "support/fake_trash.hpp"
#include "support/fs_faults.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/xattrs.hpp"

using namespace ks_core;

namespace {

// Stays false for the whole run because nothing here writes it, so the tests can share it and no
// move below ends early through a cancel.
std::atomic<bool> no_cancel{false};

// Describes a link itself rather than what it points to. A failed lookup is recorded with its path
// but does not stop the test; the caller then gets a zeroed struct.
struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Counts the bytes copied and the folders flushed.
struct Watch : ks_test::FaultyFs {
  // Summed over both ways of writing data below. A rename goes through neither, so 0 after a move
  // shows that no file content was rewritten.
  std::size_t copied = 0;
  // Inode numbers rather than descriptors, which are closed or reused by the time a test looks. A
  // folder can still be matched by its path afterwards.
  std::set<ino_t> flushed;
  // The base class does the work first and only a positive result is added. A failure returns -1,
  // which cast to size_t would wrap the sum.
  ssize_t copy_file_range(int in, int out, std::size_t n) override {
    const ssize_t r = ks_test::FaultyFs::copy_file_range(in, out, n);
    if (r > 0) copied += static_cast<std::size_t>(r);
    return r;
  }
  ssize_t write(int fd, const void* buf, std::size_t n) override {
    const ssize_t r = ks_test::FaultyFs::write(fd, buf, n);
    if (r > 0) copied += static_cast<std::size_t>(r);
    return r;
  }
  // The inode is noted before the call goes on, so an entry means that a flush was asked for,
  // whether or not it then succeeded.
  int fsync(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) == 0) flushed.insert(st.st_ino);
    return ks_test::FaultyFs::fsync(fd);
  }
};

}  // namespace

TEST(OpsMove, AMoveWithinOneVolumeRenamesAndKeepsLinksInodesAndOwners) {
  // Both entry points must keep the same promises: true goes through commit_item, false through
  // place, which takes neither an overwrite answer nor a cancel flag.
  for (bool background : {true, false}) {
    ks_test::TempDir dir;
    dir.mkdir("from");
    dir.mkdir("to");
    dir.write("from/tree/a", std::string(100000, 'a'));
    // Two names for one inode. A copy made name by name would give two separate files, which the
    // inode checks on a and b after the move would show.
    ASSERT_EQ(::link(dir.at("from/tree/a").c_str(), dir.at("from/tree/b").c_str()), 0);
    // Giving a file to another owner needs root, so the owner is changed and checked only then;
    // the rest of the test holds for any user.
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::lchown(dir.at("from/tree/a").c_str(), 65534, 65534), 0);
    }
    // Inode numbers are read before the move, since the source paths are gone afterwards.
    const ino_t tree = lstat_of(dir.at("from/tree")).st_ino;
    const ino_t a = lstat_of(dir.at("from/tree/a")).st_ino;
    Watch io;
    const std::string src = dir.at("from/tree"), dst = dir.at("to/tree");
    ASSERT_TRUE(background ? ops::commit_item(src, dst, ops::Move::Yes, ops::Preserve::Yes,
                                              ops::Overwrite::No, no_cancel, io)
                           : ops::place(src, dst, ops::Move::Yes, ops::Preserve::Yes, io));
    EXPECT_FALSE(ks_test::exists(src));
    EXPECT_EQ(io.copied, 0u) << "nothing is copied";
    EXPECT_EQ(lstat_of(dst).st_ino, tree);
    EXPECT_EQ(lstat_of(dst + "/a").st_ino, a);
    EXPECT_EQ(lstat_of(dst + "/b").st_ino, a) << "the hard link stays one";
    if (root) {
      EXPECT_EQ(lstat_of(dst + "/a").st_uid, 65534u);
    }
    // Both folders whose names changed are flushed before the move answers.
    EXPECT_TRUE(io.flushed.contains(lstat_of(dir.at("to")).st_ino));
    EXPECT_TRUE(io.flushed.contains(lstat_of(dir.at("from")).st_ino));
  }
}

TEST(OpsMove, AMoveWithinAFullVolumeStillWorks) {
  // 1.2 MiB moved inside a 2 MiB tmpfs.
  ks_test::TempDir dir;
  const std::string mount_point = dir.mkdir("small");
  // The lambda reports by number: 1 when the move fails, 2 when the source is still there or the
  // content differs, 0 when all is well. CANNOT_MOUNT is kept apart, so that a machine that
  // refuses the mount skips the test instead of failing it.
  const int rc = ks_test::on_small_tmpfs(mount_point, "2m", [&] {
    // Nothing in this test makes the folder "moved" on the new tmpfs, so the move has to create it
    // as well.
    const std::string src = mount_point + "/big", dst = mount_point + "/moved/big";
    // 12 MiB / 10 is 1258291 bytes. Two of them need 2516582, more than the 2097152 the volume
    // has, so a move that copied before deleting would run out of room.
    const std::string data((12u << 20) / 10, 'x');
    if (FILE* f = std::fopen(src.c_str(), "w")) {
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
    if (!ops::commit_item(src, dst, ops::Move::Yes, ops::Preserve::Yes, ops::Overwrite::No,
                          no_cancel))
      return 1;
    if (ks_test::exists(src) || ks_test::file_text(dst) != data) return 2;
    return 0;
  });
  if (rc == ks_test::CANNOT_MOUNT) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(rc, 0);
}

TEST(OpsMove, AMoveByRenameGivesTheAnswersOfACopy) {
  struct Case {
    const char* what;
    bool src_folder, dst_folder, overwrite, trash;
  };
  // The first five cases replace something of the same or the other kind and must succeed; the
  // last one must be refused. Only one passes a Trash, so the others show what happens to the
  // replaced item without it.
  for (const Case c : {Case{"file over file", false, false, true, false},
                       Case{"folder over folder, to the Trash", true, true, true, true},
                       Case{"folder over folder, no Trash", true, true, true, false},
                       Case{"folder over file", true, false, true, false},
                       Case{"file over folder", false, true, true, false},
                       Case{"onto a taken name without overwrite", false, false, false, false}}) {
    ks_test::TempDir dir;
    dir.mkdir("bin");
    const std::string src = dir.at("src"), dst = dir.at("dst");
    if (c.src_folder) {
      dir.write("src/a", "new");
    } else {
      dir.write("src", "new");
    }
    if (c.dst_folder) {
      dir.write("dst/a", "old");
      dir.write("dst/only_in_target", "old");
    } else {
      dir.write("dst", "old");
    }
    // The source's own inode has to turn up at the target. This also rules out merging a folder
    // into the one already there, which would keep the target's inode.
    const ino_t moved = lstat_of(src).st_ino;
    ks_test::FakeTrash trash;
    trash.bin = dir.at("bin");
    Watch io;
    auto r = ops::commit_item(src, dst, ops::Move::Yes, ops::Preserve::Yes,
                              c.overwrite ? ops::Overwrite::Yes : ops::Overwrite::No, no_cancel, io,
                              c.trash ? &trash : nullptr);
    // A refusal must leave both sides untouched: the old text at the target and the source in its
    // place. The checks after this block describe a finished move, so the case ends here.
    if (!c.overwrite) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().display(), "Io: " + dst + " already exists");
      EXPECT_EQ(ks_test::file_text(dst), "old");
      EXPECT_TRUE(ks_test::exists(src));
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    EXPECT_EQ(io.copied, 0u) << c.what;
    EXPECT_EQ(lstat_of(dst).st_ino, moved) << c.what;
    EXPECT_FALSE(ks_test::exists(src)) << c.what;
    // This is the hidden name beside the target that goes with the .ksbak suffix. No replaced item
    // may be left under it once the move has answered, with or without a Trash.
    EXPECT_FALSE(ks_test::exists(dir.at(".dst.ksbak"))) << c.what;
    EXPECT_EQ(trash.taken.size(), c.trash ? 1u : 0u) << c.what;
    if (c.trash) {
      // This file existed only in the replaced folder, so finding it in the bin shows that the old
      // folder went there whole, not just the names that clashed.
      EXPECT_EQ(ks_test::file_text(dir.at("bin/0/only_in_target")), "old");
    }
  }
}

TEST(OpsMove, AMoveToAnotherFileSystemKeepsAccessAndTimesAsTheyWere) {
  // A private tree moved onto a tmpfs with "keep modification date and
  // permissions" unticked.
  ks_test::TempDir dir;
  const std::string mount_point = dir.mkdir("usb");
  dir.write("private/sub/diary.txt", "dear diary");
  const std::string src = dir.at("private");
  // Paths relative to the moved folder, parents before children; the empty one is the folder
  // itself. The same index is used later to pair each item with its state before the move.
  const std::vector<std::string> items = {"", "/sub", "/sub/diary.txt"};
  ::chmod((src + "/sub/diary.txt").c_str(), 0640);
  // Set after the chmod on purpose: once a file has an ACL with a mask, the group digits of a
  // chmod rewrite that mask.
  ASSERT_TRUE(ks_test::set_acl(src + "/sub/diary.txt", "u:nobody:r--"));
  // A default ACL is handed down to items created inside the folder. The diary must nevertheless
  // arrive with its own ACL, not with one inherited from the new folder.
  ASSERT_TRUE(ks_test::set_acl(src + "/sub", "d:u:nobody:r-x"));
  ASSERT_TRUE(ks_test::set_xattr(src + "/sub/diary.txt", "user.note", "kept"));
  struct Was {
    mode_t bits;
    std::int64_t mtime;
    std::string acl, default_acl, note;
  };
  ::chmod((src + "/sub").c_str(), 0700);
  ::chmod(src.c_str(), 0700);
  // Deepest first: setting a time inside a folder does not change the folder's.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // The access time is left alone and the modification time becomes 1000000000, long past, so an
    // item that merely got the time of its copying cannot pass.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (src + *it).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  std::vector<Was> was;
  for (const std::string& item : items) {
    const std::string path = src + item;
    was.push_back({ks_test::bits_of(path), lstat_of(path).st_mtim.tv_sec,
                   ks_test::xattr_of(path, ks_test::ACCESS_ACL),
                   ks_test::xattr_of(path, ks_test::DEFAULT_ACL),
                   ks_test::xattr_of(path, "user.note")});
  }
  const int rc = ks_test::on_small_tmpfs(mount_point, "4m", [&] {
    const std::string dst = mount_point + "/private";
    // Preserve::No is what the unticked box asks of a copy. The move must keep bits, times, ACLs
    // and the note in spite of it.
    if (auto r = ops::commit_item(src, dst, ops::Move::Yes, ops::Preserve::No, ops::Overwrite::No,
                                  no_cancel);
        !r) {
      std::cerr << "the move failed: " << r.error().display() << "\n";
      return 1;
    }
    // Starts at 2 if the source is still there; any item that differs then overrides it with 3, so
    // the more detailed finding wins.
    int wrong = ks_test::exists(src) ? 2 : 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string path = dst + items[i];
      // Zeroed first because the result of lstat is not checked: an item that did not arrive shows
      // time 0, which differs from 1000000000 and is reported.
      struct stat st {};
      ::lstat(path.c_str(), &st);
      const Was now{
          ks_test::bits_of(path), st.st_mtim.tv_sec, ks_test::xattr_of(path, ks_test::ACCESS_ACL),
          ks_test::xattr_of(path, ks_test::DEFAULT_ACL), ks_test::xattr_of(path, "user.note")};
      const Was& then = was[i];
      if (now.bits != then.bits || now.mtime != then.mtime || now.acl != then.acl ||
          now.default_acl != then.default_acl || now.note != then.note) {
        std::cerr << "private" << items[i] << " arrived " << std::oct << now.bits << std::dec
                  << " at " << now.mtime << (now.acl == then.acl ? "" : ", another ACL")
                  << (now.default_acl == then.default_acl ? "" : ", another default ACL")
                  << (now.note == then.note ? "" : ", without its note") << "\n";
        wrong = 3;
      }
    }
    return wrong;
  });
  if (rc == ks_test::CANNOT_MOUNT) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(rc, 0) << "1: the move failed, 2: the source stayed, 3: see above";
}
