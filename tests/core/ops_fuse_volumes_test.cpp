// Copies and moves with FUSE file systems that refuse what ext4 allows: FAT
// through fusefat (no folder renamed over another, no file made longer by
// truncating, no links, no unnamed files) as the target, and bindfs (no
// holes found) as the source, each mounted by its test itself; the same
// refusals through the file-system seam where no FUSE mount is at hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/ops.hpp"
#include "core/ops_hidden.hpp"
#include "core/ops_recover.hpp"
#include "support/fake_trash.hpp"
#include "support/fs_faults.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_dir.hpp"
#include "support/working_list.hpp"

using namespace ks_core;
using ks_test::LoopMount;

namespace {

std::atomic<bool> no_cancel{false};

constexpr off_t BLOCK = 4096;

// A file of `size` bytes whose only data are blocks of one letter each at
// `blocks` (in units of BLOCK); the rest is holes.
void write_sparse(const std::string& path, off_t size, std::initializer_list<off_t> blocks) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  char letter = 'a';
  for (off_t at : blocks) {
    const std::string data(BLOCK, letter++);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at * BLOCK), BLOCK);
  }
  // FAT makes no file longer by truncating: there the last byte is written.
  if (::ftruncate(fd, size) != 0) {
    ASSERT_EQ(::pwrite(fd, "", 1, size - 1), 1);
  }
  ::close(fd);
}

off_t allocated(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_blocks * 512 : -1;
}

// The names in `folder`: a run leaves nothing of its own there, also where
// inode numbers change at each look-up (fusefat).
std::vector<std::string> names_in(const std::string& folder) { return ks_test::list_names(folder); }

std::string error_of(const model::Status& s) { return s ? "no error" : s.error().display(); }

}  // namespace

// Every way a folder or a sparse file reaches the volume: copied and moved
// from elsewhere, moved within it, to a free name and over an old folder.
TEST(OpsFuseVolumes, FoldersAndSparseFilesAreCopiedAndMovedOntoFat) {
  LoopMount fs(LoopMount::Kind::FuseFat);
  KS_NEED_MOUNT(fs);
  ks_test::TempDir src;
  struct Case {
    const char* what;
    bool on_volume;  // the source lies on the FAT volume itself
    ops::Move move;
    bool old;  // an old folder holds the target's name
  };
  const Case cases[] = {
      {"a folder copied to a free name", false, ops::Move::No, false},
      {"a folder copied over a folder", false, ops::Move::No, true},
      {"a folder moved from elsewhere to a free name", false, ops::Move::Yes, false},
      {"a folder moved from elsewhere over a folder", false, ops::Move::Yes, true},
      {"a folder moved within the volume over a folder", true, ops::Move::Yes, true},
  };
  ASSERT_EQ(::mkdir(fs.at("bin").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ks_test::remove_tree(fs.at("D"));
    ks_test::remove_tree(fs.at("S"));
    const std::string from = c.on_volume ? fs.at("S") : src.at("S");
    ks_test::remove_tree(from);
    ASSERT_EQ(::mkdir(from.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((from + "/sub").c_str(), 0755), 0);
    ks_test::write_file(from + "/a.txt", "new a");
    ks_test::write_file(from + "/sub/b.txt", "new b");
    write_sparse(from + "/sparse.bin", 1 << 20, {0, 128});
    if (c.old) {
      ASSERT_EQ(::mkdir(fs.at("D").c_str(), 0755), 0);
      ks_test::write_file(fs.at("D/old.txt"), "old");
    }
    // The volume's Trash would take a folder by a rename, and get it empty.
    ks_test::FakeTrash trash;
    trash.bin = fs.at("bin");
    const auto done = ops::commit_item(from, fs.at("D"), c.move, ops::Preserve::No,
                                       c.old ? ops::Overwrite::Yes : ops::Overwrite::No, no_cancel,
                                       ops::system_io(), &trash);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(ks_test::list_names(fs.at("D")),
              (std::vector<std::string>{"a.txt", "sparse.bin", "sub"}));
    EXPECT_EQ(ks_test::file_text(fs.at("D/a.txt")), "new a");
    EXPECT_EQ(ks_test::file_text(fs.at("D/sub/b.txt")), "new b");
    const std::string sparse = ks_test::file_text(fs.at("D/sparse.bin"));
    ASSERT_EQ(sparse.size(), 1u << 20);
    EXPECT_EQ(sparse.substr(0, BLOCK), std::string(BLOCK, 'a'));
    EXPECT_EQ(sparse.substr(128 * BLOCK, BLOCK), std::string(BLOCK, 'b'));
    EXPECT_EQ(sparse.find_first_not_of('\0', BLOCK), static_cast<std::size_t>(128 * BLOCK));
    EXPECT_EQ(sparse.find_first_not_of('\0', 129 * BLOCK), std::string::npos);
    // Nothing hidden stays beside it, and a moved source is gone.
    EXPECT_EQ(names_in(fs.path()), (std::vector<std::string>{"D", "bin"}));
    EXPECT_EQ(trash.taken, std::vector<std::string>{});
    EXPECT_EQ(ks_test::exists(from), c.move == ops::Move::No);
  }
  // A sparse file alone, to a free name and over an old one.
  const std::string file = src.at("alone.bin");
  write_sparse(file, 3 << 20, {5});
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "a sparse file over a file" : "a sparse file to a free name");
    if (old) ks_test::write_file(fs.at("alone.bin"), "old");
    const auto done = ops::commit_item(file, fs.at("alone.bin"), ops::Move::No, ops::Preserve::No,
                                       old ? ops::Overwrite::Yes : ops::Overwrite::No, no_cancel);
    ASSERT_TRUE(done) << done.error().display();
    const std::string copied = ks_test::file_text(fs.at("alone.bin"));
    EXPECT_EQ(copied, ks_test::file_text(file));
  }
}

// What the volume refuses (a name FAT cannot hold, a link) fails the copy
// with the item and the refusal named, and leaves nothing of it there.
TEST(OpsFuseVolumes, WhatFatRefusesIsNamedWithTheItem) {
  LoopMount fs(LoopMount::Kind::FuseFat);
  KS_NEED_MOUNT(fs);
  ks_test::TempDir src;
  src.write("colon/ok.txt", "fine");
  src.write("colon/a:b", "x");
  src.write("link/ok.txt", "fine");
  src.symlink("link/to", "ok.txt");
  struct Case {
    const char* folder;
    std::string said;
  };
  const Case cases[] = {
      {"colon", "Io: Could not copy " + src.at("colon/a:b") + " into " + fs.path() +
                    ": Operation not permitted (os error 1)"},
      {"link", "Io: Could not copy " + src.at("link/to") + " into " + fs.path() +
                   ": Function not implemented (os error 38)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto done = ops::commit_item(src.at(c.folder), fs.at(c.folder), ops::Move::No,
                                       ops::Preserve::No, ops::Overwrite::No, no_cancel);
    EXPECT_EQ(error_of(done), c.said);
    EXPECT_EQ(names_in(fs.path()), std::vector<std::string>{});
  }
}

// A sparse file read from a file system that finds no holes keeps them in
// the copy where its blocks of zeros show them; a file with all its blocks
// is copied whole, zeros included.
TEST(OpsFuseVolumes, HolesShownOnlyByZerosStayHolesInTheCopy) {
  LoopMount fs(LoopMount::Kind::Bindfs);
  KS_NEED_MOUNT(fs);
  const off_t size = off_t{64} << 20;
  write_sparse(fs.backing() + "/sparse.bin", size, {0, 1, 2, 1000, 4000, 8000, 12000, 16383});
  const std::string zeros(1 << 20, '\0');
  ks_test::write_file(fs.backing() + "/dense.bin", zeros + "end");
  ks_test::TempDir dst;
  for (const char* name : {"sparse.bin", "dense.bin"}) {
    SCOPED_TRACE(name);
    const auto done = ops::commit_item(fs.at(name), dst.at(name), ops::Move::No, ops::Preserve::No,
                                       ops::Overwrite::No, no_cancel);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(ks_test::file_text(dst.at(name)), ks_test::file_text(fs.backing() + "/" + name));
  }
  // The eight blocks and what the file system keeps of their places.
  EXPECT_LE(allocated(dst.at("sparse.bin")), 256 << 10);
  EXPECT_GE(allocated(dst.at("dense.bin")), 1 << 20);
}

// The same refusals through the seam, on the machine's own file system: no
// holes found, no file made longer by truncating, and both.
TEST(OpsFuseVolumes, SparseFilesCopyWhereHolesAreNotFoundOrFilesNotLengthened) {
  ks_test::TempDir dir;
  const std::string src = dir.at("sparse.bin");
  write_sparse(src, off_t{8} << 20, {3, 700});
  struct Case {
    const char* what;
    bool holes, lengthen;
  };
  const Case cases[] = {
      {"no holes found", false, true},
      {"no file lengthened", true, false},
      {"neither", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ks_test::FaultyFs io;
    io.holes = c.holes;
    io.lengthen = c.lengthen;
    const std::string dst = dir.at("copy.bin");
    ks_test::remove_tree(dst);
    const auto done = ops::commit_item(src, dst, ops::Move::No, ops::Preserve::No,
                                       ops::Overwrite::No, no_cancel, io);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(ks_test::file_text(dst), ks_test::file_text(src));
    // Where files can be lengthened, the holes stay holes.
    if (c.lengthen) {
      EXPECT_LE(allocated(dst), 64 << 10);
    }
    EXPECT_EQ(ks_test::list_names(dir.path()),
              (std::vector<std::string>{"copy.bin", "sparse.bin"}));
  }
}

namespace {

// FAT through FUSE as the seam has it, with one more refusal: making the
// folder `refused` (a whole path) fails once, as on a full volume.
struct FatLike : ks_test::FaultyFs {
  std::string refused;
  FatLike() { exchange = noreplace = links = unnamed = folder_over_folder = lengthen = false; }
  int mkdir_at(int dir_fd, const char* path, mode_t mode) override {
    if (dir_fd == AT_FDCWD && refused == path) {
      refused.clear();
      return errno = ENOSPC, -1;
    }
    return FaultyFs::mkdir_at(dir_fd, path, mode);
  }
};

void make_tree(const std::string& at, std::string_view text) {
  ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((at + "/sub").c_str(), 0750), 0);
  ASSERT_EQ(::mkdir((at + "/sub/inner").c_str(), 0750), 0);
  ks_test::write_file(at + "/a.txt", text);
  ks_test::write_file(at + "/sub/b.txt", text);
  ks_test::write_file(at + "/sub/inner/c.txt", text);
}

}  // namespace

// Where no folder is renamed over another, a folder's items are moved into
// the name it takes, each subfolder made anew with its own bits; a failure
// part-way puts back what was moved, and nothing is lost.
TEST(OpsFuseVolumes, WhereNoFolderIsRenamedOverAnotherItsItemsMoveIntoItsName) {
  ks_test::TempDir dir;
  struct Case {
    const char* what;
    ops::Move move;
    bool old;
    const char* refuse;  // the subfolder of the new folder that cannot be made
    bool elsewhere;      // the source lies on another volume
  };
  const Case cases[] = {
      {"copied to a free name", ops::Move::No, false, nullptr, false},
      {"copied over a folder", ops::Move::No, true, nullptr, false},
      {"moved over a folder", ops::Move::Yes, true, nullptr, false},
      {"copied to a free name, failing", ops::Move::No, false, "sub", false},
      {"copied over a folder, failing", ops::Move::No, true, "sub", false},
      {"moved from elsewhere to a free name, failing", ops::Move::Yes, false, "sub", true},
      {"moved over a folder, failing deep inside", ops::Move::Yes, true, "sub/inner", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* left : {"S", "to"}) ks_test::remove_tree(dir.at(left));
    ASSERT_EQ(::mkdir(dir.at("to").c_str(), 0755), 0);
    make_tree(dir.at("S"), "new");
    if (c.old) make_tree(dir.at("to/D"), "old");
    FatLike io;
    const bool fails = c.refuse != nullptr;
    if (fails) io.refused = dir.at("to/D/") + c.refuse;
    io.elsewhere = c.elsewhere;
    const auto done =
        ops::commit_item(dir.at("S"), dir.at("to/D"), c.move, ops::Preserve::Yes,
                         c.old ? ops::Overwrite::Yes : ops::Overwrite::No, no_cancel, io);
    if (fails) {
      EXPECT_EQ(error_of(done), "Io: No space left on device (os error 28)");
    } else {
      ASSERT_TRUE(done) << done.error().display();
    }
    const char* now = fails ? "old" : "new";
    if (fails && !c.old) {
      EXPECT_FALSE(ks_test::exists(dir.at("to/D")));
    } else {
      EXPECT_EQ(ks_test::file_text(dir.at("to/D/a.txt")), now);
      EXPECT_EQ(ks_test::file_text(dir.at("to/D/sub/b.txt")), now);
      struct stat st;
      ASSERT_EQ(::stat(dir.at("to/D/sub").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0750u);
    }
    EXPECT_EQ(names_in(dir.at("to")),
              fails && !c.old ? std::vector<std::string>{} : std::vector<std::string>{"D"});
    // The source stays until its items stand at the target, and one put
    // back keeps its folders' bits.
    EXPECT_EQ(ks_test::exists(dir.at("S/sub/inner/c.txt")), c.move == ops::Move::No || fails);
    for (const char* folder : {"S/sub", "S/sub/inner"}) {
      struct stat st;
      if (::stat(dir.at(folder).c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
      }
    }
  }
}

namespace {

// The contents of every file below `folder` whose path ends in `leaf`.
void found(const std::string& folder, const std::string& leaf, std::vector<std::string>& out) {
  for (const std::string& name : ks_test::list_names(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      found(path, leaf, out);
    } else if (path.ends_with("/" + leaf)) {
      out.push_back(ks_test::file_text(path));
    }
  }
}

bool stands(const std::string& root, const std::string& leaf, const std::string& text) {
  std::vector<std::string> texts;
  found(root, leaf, texts);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

// Where items move into the name one by one, a kill part-way leaves a folder
// without its items for a moment; what no single step can make whole there
// is still never lost: after the kill and one start every file of the moved
// folder and of the old one stands whole somewhere, unless the old one was
// replaced by the whole new one.
TEST(OpsFuseVolumes, AKillWhileItemsMoveIntoTheNameLosesNoFile) {
  struct Case {
    const char* what;
    ops::Move move;
    bool old;
  };
  const Case cases[] = {
      {"copied over a folder", ops::Move::No, true},
      {"moved to a free name", ops::Move::Yes, false},
      {"moved over a folder", ops::Move::Yes, true},
  };
  for (const Case& c : cases) {
    for (bool die_after : {false, true}) {
      for (int n = 0;; ++n) {
        const std::string where = std::string(c.what) +
                                  (die_after ? ", killed after step " : ", killed before step ") +
                                  std::to_string(n);
        ks_test::TempDir dir;
        const ks_test::WorkingList list(dir.at("state/working"));
        ASSERT_EQ(::mkdir(dir.at("to").c_str(), 0755), 0);
        make_tree(dir.at("to/S"), "new");
        if (c.old) make_tree(dir.at("to/D"), "old");
        FatLike io;
        io.die_at = n;
        io.die_after = die_after;
        const ks_test::Ended ended = ks_test::in_child([&] {
          return ops::commit_item(dir.at("to/S"), dir.at("to/D"), c.move, ops::Preserve::No,
                                  c.old ? ops::Overwrite::Yes : ops::Overwrite::No, no_cancel, io)
              .has_value();
        });
        ASSERT_NE(ended, ks_test::Ended::Failed) << where;
        ops::recover_left(nullptr);
        const bool replaced = ks_test::file_text(dir.at("to/D/a.txt")) == "new" &&
                              ks_test::file_text(dir.at("to/D/sub/b.txt")) == "new";
        for (const char* leaf : {"a.txt", "sub/b.txt"}) {
          EXPECT_TRUE(stands(dir.at("to"), leaf, "new")) << where << ": " << leaf;
          if (c.old && !replaced) {
            EXPECT_TRUE(stands(dir.at("to"), leaf, "old")) << where << ": " << leaf;
          }
        }
        if (ended == ks_test::Ended::Finished) {
          EXPECT_TRUE(replaced) << where;
          break;
        }
        ASSERT_LT(n, 100) << where << ": the commit never finished";
      }
    }
  }
}
