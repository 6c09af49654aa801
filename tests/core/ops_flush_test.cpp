#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "core/ops.hpp"
#include "support/fs_faults.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

std::atomic<bool> no_cancel{false};

// Records which inodes had their writeback started and which were flushed,
// how many writebacks were started before the first flush, and how many files
// were flushed by the time the copy was renamed into place. With `elsewhere`
// the source lies on another volume, so a move copies.
struct FlushLog : ops::FileIo {
  bool elsewhere = false;
  std::mutex mu;
  std::set<ino_t> started, files, folders;
  std::size_t started_before_flush = 0;
  std::size_t files_at_commit = 0;
  bool commit_seen = false;
  int start_writeback(int fd) override {
    note(fd, started);
    return ops::FileIo::start_writeback(fd);
  }
  int fdatasync(int fd) override {
    note(fd, files, &started_before_flush);
    return ops::FileIo::fdatasync(fd);
  }
  int fsync(int fd) override {
    note(fd, folders);
    return ops::FileIo::fsync(fd);
  }
  int rename_at(int od, const char* from, int nd, const char* to, unsigned flags) override {
    if (elsewhere && ks_test::crosses_volume(from, to)) return errno = EXDEV, -1;
    if (std::string(from).ends_with(".kspart") && !commit_seen) {
      std::lock_guard lock(mu);
      commit_seen = true;
      files_at_commit = files.size();
    }
    return ops::FileIo::rename_at(od, from, nd, to, flags);
  }
  void note(int fd, std::set<ino_t>& into, std::size_t* started_if_first = nullptr) {
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    std::lock_guard lock(mu);
    if (started_if_first && into.empty()) *started_if_first = started.size();
    into.insert(st.st_ino);
  }
};

ino_t inode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Three files in two folders, and a link.
void tree(const ks_test::TempDir& dir, const std::string& name) {
  dir.mkdir(name);
  dir.mkdir(name + "/sub");
  dir.write(name + "/a", "a");
  dir.write(name + "/sub/b", "b");
  dir.write(name + "/sub/c", std::string(300000, 'c'));
  dir.symlink(name + "/l", "a");
}

}  // namespace

TEST(OpsFlush, AReplaceOrMoveFlushesExactlyWhatItWroteBeforeTheCommit) {
  struct Case {
    const char* what;
    bool move, existed;
  };
  for (const Case c :
       {Case{"move", true, false}, Case{"replace", false, true}, Case{"move over", true, true}}) {
    ks_test::TempDir dir;
    tree(dir, "src");
    dir.mkdir("out");
    if (c.existed) {
      dir.mkdir("out/new");
      dir.write("out/new/dst", "old");
    }
    FlushLog io;
    io.elsewhere = c.move;
    ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at("out/new/dst"),
                                 c.move ? ops::Move::Yes : ops::Move::No, ops::Preserve::Yes,
                                 ops::Overwrite::Yes, no_cancel, io))
        << c.what;
    const std::string d = dir.at("out/new/dst");
    EXPECT_EQ(io.files,
              (std::set<ino_t>{inode(d + "/a"), inode(d + "/sub/b"), inode(d + "/sub/c")}))
        << c.what;
    EXPECT_EQ(io.files_at_commit, 3u) << c.what;
    // All of one batch is on its way to the disk before the first flush waits.
    EXPECT_EQ(io.started, io.files) << c.what;
    EXPECT_EQ(io.started_before_flush, 3u) << c.what;
    // The folders made, and the folders whose entries changed, are flushed;
    // nothing else is.
    std::set<ino_t> folders{inode(d), inode(d + "/sub"), inode(dir.at("out/new"))};
    if (!c.existed) folders.insert(inode(dir.at("out")));  // it gained the folder "new"
    EXPECT_EQ(io.folders, folders) << c.what;
  }
}

TEST(OpsFlush, APlainCopyToAFreeNameFlushesNothing) {
  ks_test::TempDir dir;
  tree(dir, "src");
  FlushLog io;
  ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::Yes,
                               ops::Overwrite::No, no_cancel, io));
  ASSERT_TRUE(ops::place(dir.at("src/a"), dir.at("copy"), ops::Move::No, ops::Preserve::No, io));
  EXPECT_TRUE(io.started.empty());
  EXPECT_TRUE(io.files.empty());
  EXPECT_TRUE(io.folders.empty());
  EXPECT_EQ(ks_test::file_text(dir.at("dst/sub/c")), std::string(300000, 'c'));
}

TEST(OpsFlush, AFailedFlushOfOneFileInManyFailsTheMoveAndKeepsTheSource) {
  // Many files in several batches (a low limit on open files keeps them
  // small), one of which cannot be flushed.
  struct rlimit was;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  struct rlimit low = was;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    struct rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{was};
  // The source lies on another volume, so the move copies.
  struct OneFlushFails : ks_test::FaultyFs {
    std::atomic<int> calls{0};
    OneFlushFails() { elsewhere = true; }
    int fdatasync(int fd) override {
      if (calls.fetch_add(1) == 300) return errno = EIO, -1;
      return ks_test::FaultyFs::fdatasync(fd);
    }
  };
  ks_test::TempDir dir;
  dir.mkdir("src");
  for (int i = 0; i < 400; ++i) dir.write("src/f" + std::to_string(i), std::to_string(i));
  OneFlushFails io;
  auto r = ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::Yes, ops::Preserve::Yes,
                            ops::Overwrite::No, no_cancel, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: Input/output error (os error 5)");
  EXPECT_EQ(io.calls.load(), 400);
  EXPECT_FALSE(ks_test::exists(dir.at("dst")));
  EXPECT_FALSE(ks_test::exists(dir.at(".dst.kspart")));
  EXPECT_EQ(ks_test::file_text(dir.at("src/f399")), "399");
  // The synchronous move to another volume keeps its source too.
  OneFlushFails other;
  r = ops::place(dir.at("src"), dir.at("moved"), ops::Move::Yes, ops::Preserve::Yes, other);
  ASSERT_FALSE(r);
  EXPECT_EQ(ks_test::file_text(dir.at("src/f0")), "0");
}
