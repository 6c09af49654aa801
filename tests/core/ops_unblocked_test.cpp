// No name is blocked for good by what a commit leaves: a special file made
// and killed before it was renamed in, a backup whose record no longer
// matches after a remount, an old tree with an entry that may not be
// deleted; nor a name taken at the last moment where renames cannot refuse
// a taken name. An old folder no Trash takes is deleted, but said to be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/ops.hpp"
#include "core/ops_hidden.hpp"
#include "core/transfer.hpp"
#include "support/fake_trash.hpp"
#include "support/fs_faults.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

std::atomic<bool> no_cancel{false};

const std::string RECORD_HEAD = "Hidden copies made by Tarvelo; do not edit.\n";

// Sets or clears the immutable flag; false where the file system has none.
bool immutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TEST(OpsUnblocked, ANamedPipeKilledBeforeItWasRenamedInIsClearedByTheNextCommit) {
  // The pipe is made by a call the copy makes itself, not by writing data:
  // it must be recorded all the same.
  for (int n = 0;; ++n) {
    const std::string where = "killed before step " + std::to_string(n);
    ks_test::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.at("pipe").c_str(), 0644), 0);
    ks_test::FaultyFs io;
    io.die_at = n;
    const ks_test::Ended ended = ks_test::in_child([&] {
      return ops::commit_item(dir.at("pipe"), dir.at("out/pipe"), ops::Move::No, ops::Preserve::No,
                              ops::Overwrite::No, no_cancel, io)
          .has_value();
    });
    ASSERT_NE(ended, ks_test::Ended::Failed) << where;
    if (ended == ks_test::Ended::Finished) break;
    ks_test::remove_tree(dir.at("out/pipe"));
    ASSERT_TRUE(ops::commit_item(dir.at("pipe"), dir.at("out/pipe"), ops::Move::No,
                                 ops::Preserve::No, ops::Overwrite::No, no_cancel))
        << where;
    struct stat st;
    ASSERT_EQ(::lstat(dir.at("out/pipe").c_str(), &st), 0) << where;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << where;
    EXPECT_EQ(ks_test::list_names(dir.at("out")), std::vector<std::string>{"pipe"}) << where;
    ASSERT_LT(n, 20) << "the commit never finished";
  }
}

TEST(OpsUnblocked, ABackupARemountNumberedAnewIsPutBackByItsNameInTheRecord) {
  // A kill left `tree` set aside; after a remount its inode number is no
  // longer the one recorded.
  ks_test::TempDir dir;
  dir.write("src/tree/a", "new");
  dir.write("dst/.tree.ksbak/a", "old");
  // Noted by a number the item no longer has, by a run that was killed.
  ASSERT_EQ(ks_test::in_child([&] {
              ops::hidden::Record run(dir.at("dst"));
              (void)run.claim("tree");
              run.note(".tree.ksbak", 4);
              ::_exit(0);
              return true;
            }),
            ks_test::Ended::Killed);
  EXPECT_TRUE(ops::backup_waiting(dir.at("dst/tree")));
  // Put back first, so a copy without overwrite finds the name taken.
  auto r = ops::commit_item(dir.at("src/tree"), dir.at("dst/tree"), ops::Move::No,
                            ops::Preserve::No, ops::Overwrite::No, no_cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: " + dir.at("dst/tree") + " already exists");
  EXPECT_EQ(ks_test::file_text(dir.at("dst/tree/a")), "old");
  EXPECT_FALSE(ks_test::exists(dir.at("dst/.tree.ksbak")));
  // A user's own file of that form that the record does not name stays.
  dir.write("dst/.other.ksbak", "theirs");
  ASSERT_TRUE(ops::commit_item(dir.at("src/tree"), dir.at("dst/other"), ops::Move::No,
                               ops::Preserve::No, ops::Overwrite::No, no_cancel));
  EXPECT_EQ(ks_test::file_text(dir.at("dst/.other.ksbak")), "theirs");
  EXPECT_EQ(ks_test::file_text(dir.at("dst/other/a")), "new");
}

TEST(OpsUnblocked, AnOldTreeThatCannotBeDeletedWhollyIsAnErrorAndStaysRecorded) {
  for (bool exchange : {true, false}) {
    ks_test::TempDir dir;
    dir.write("src/a", "new");
    dir.write("dst/a", "old");
    dir.write("dst/locked", "cannot go");
    if (!immutable(dir.at("dst/locked"), true)) GTEST_SKIP() << "no immutable flag here";
    ks_test::FaultyFs io;
    io.exchange = exchange;
    auto r = ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                              ops::Overwrite::Yes, no_cancel, io);
    const std::string kept = dir.at(exchange ? ".dst.kspart" : ".dst.ksbak");
    ASSERT_FALSE(r) << exchange;
    EXPECT_EQ(r.error().display(), "Io: " + dir.at("dst") +
                                       " is in place, but the old one could not be deleted "
                                       "(not permitted); what is left of it is at " +
                                       kept)
        << exchange;
    EXPECT_EQ(ks_test::file_text(dir.at("dst/a")), "new") << exchange;
    EXPECT_EQ(ks_test::file_text(kept + "/locked"), "cannot go") << exchange;
    // The next overwrite of that name is not blocked; once the entry may go,
    // the commit after that clears what was left, known from the record.
    ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                                 ops::Overwrite::Yes, no_cancel, io))
        << exchange;
    EXPECT_TRUE(ks_test::exists(kept)) << exchange;
    ASSERT_TRUE(immutable(kept + "/locked", false));
    ASSERT_TRUE(ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                                 ops::Overwrite::Yes, no_cancel, io))
        << exchange;
    EXPECT_EQ(ks_test::list_names(dir.path()), (std::vector<std::string>{"dst", "src"}))
        << exchange;
  }
}

TEST(OpsUnblocked, AnOldFolderNoTrashTakesIsDeletedAndTheTransferSaysSo) {
  for (bool refuse : {true, false}) {
    ks_test::TempDir dir;
    dir.mkdir("bin");
    dir.write("src/tree/a", "new");
    dir.write("dst/tree/a", "old");
    dir.write("src/file", "new");
    dir.write("dst/file", "old");
    auto trash = std::make_shared<ks_test::FakeTrash>();
    trash->bin = dir.at("bin");
    trash->refuse = refuse;
    const transfer::XferHandle h = transfer::spawn_xfer(
        {{dir.at("src/tree"), dir.at("dst/tree"), ks_core::ops::Overwrite::Yes},
         {dir.at("src/file"), dir.at("dst/file"), ks_core::ops::Overwrite::Yes}},
        ks_core::ops::Move::No, ks_core::ops::Preserve::No, std::nullopt, {}, trash);
    h.wait_ended();
    EXPECT_EQ(h.snapshot().phase, "done");
    // Only the folder is named: a replaced file is the overwrite asked for.
    EXPECT_EQ(h.progress->deleted(),
              refuse ? std::vector<std::string>{"tree"} : std::vector<std::string>{})
        << refuse;
    transfer::XferStatus status{"done", "", h.progress->deleted()};
    EXPECT_EQ(nlohmann::ordered_json(status).dump(),
              refuse ? R"({"phase":"done","error":"","deleted":["tree"]})"
                     : R"({"phase":"done","error":""})");
  }
}

TEST(OpsUnblocked, WhereRenamesCannotRefuseATakenNameASecondWriterIsStillNeverReplaced) {
  // The file system answers RENAME_NOREPLACE with EINVAL and makes no
  // unnamed file (exFAT through FUSE); someone else makes the target at the last moment before the
  // commit takes its name.
  struct LateWriter : ks_test::FaultyFs {
    std::string target;
    bool wrote = false;
    void write_theirs(const char* to) {
      if (wrote || target != to) return;
      wrote = true;
      const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        (void)!::write(fd, "theirs", 6);
        ::close(fd);
      }
    }
    int rename_at(int od, const char* from, int nd, const char* to, unsigned flags) override {
      if (flags == 0) write_theirs(to);
      return ks_test::FaultyFs::rename_at(od, from, nd, to, flags);
    }
    int link_at(int od, const char* from, int nd, const char* to, int flags) override {
      write_theirs(to);
      return ks_test::FaultyFs::link_at(od, from, nd, to, flags);
    }
    int open_at(int dir, const char* path, int flags, mode_t mode) override {
      if (flags & O_CREAT) write_theirs(path);
      return ks_test::FaultyFs::open_at(dir, path, flags, mode);
    }
    int mkdir_at(int dir, const char* path, mode_t mode) override {
      write_theirs(path);
      return ks_test::FaultyFs::mkdir_at(dir, path, mode);
    }
  };
  for (bool links : {true, false}) {
    for (bool folder : {false, true}) {
      const std::string what =
          std::string(folder ? "folder" : "file") + (links ? "" : ", no links");
      ks_test::TempDir dir;
      dir.write(folder ? "src/a" : "src", "ours");
      LateWriter io;
      io.noreplace = false;
      io.unnamed = false;
      io.links = links;
      io.target = dir.at("dst");
      auto r = ops::commit_item(dir.at("src"), dir.at("dst"), ops::Move::No, ops::Preserve::No,
                                ops::Overwrite::No, no_cancel, io);
      ASSERT_TRUE(io.wrote) << what;
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error().display(), "Io: " + dir.at("dst") + " already exists") << what;
      EXPECT_EQ(ks_test::file_text(dir.at("dst")), "theirs") << what;
      EXPECT_EQ(ks_test::list_names(dir.path()), (std::vector<std::string>{"dst", "src"})) << what;
    }
  }
}

TEST(OpsUnblocked, ARecordKilledWhileItsFirstLineWasWrittenIsCompletedAndBlocksNothing) {
  // A kill while the record itself was begun leaves a part of its first
  // line, and may leave a partial it never named: the next commit finishes
  // the line and leaves that partial alone, as anything it did not make.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{12}, RECORD_HEAD.size() - 1}) {
    const std::string where = "first line cut at " + std::to_string(cut);
    ks_test::TempDir dir;
    dir.write("src/f.bin", "new");
    dir.write("dst/.f.bin.kspart", "half");
    ks_test::write_file(dir.at("dst/.tarvelo.ksmade"), RECORD_HEAD.substr(0, cut));
    ASSERT_TRUE(ops::commit_item(dir.at("src/f.bin"), dir.at("dst/f.bin"), ops::Move::No,
                                 ops::Preserve::No, ops::Overwrite::No, no_cancel))
        << where;
    EXPECT_EQ(ks_test::file_text(dir.at("dst/f.bin")), "new") << where;
    EXPECT_EQ(ks_test::file_text(dir.at("dst/.f.bin.kspart")), "half") << where;
    if (ks_test::exists(dir.at("dst/.tarvelo.ksmade"))) {
      EXPECT_TRUE(ks_test::file_text(dir.at("dst/.tarvelo.ksmade")).starts_with(RECORD_HEAD))
          << where;
    }
  }
}
