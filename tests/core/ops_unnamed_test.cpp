// A file copied to a free name is written into an unnamed file of the target
// folder and linked to its name: a kill, a full disk or a cancel leaves
// nothing, a name taken meanwhile is refused as a rename would refuse it, and
// where the file system makes no unnamed file (or cannot link one) the copy
// goes through the named partial as every other item does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/ops.hpp"
#include "core/ops_hidden.hpp"
#include "core/ops_recover.hpp"
#include "support/fs_faults.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_dir.hpp"
#include "support/working_list.hpp"
#include "support/xattrs.hpp"

using namespace ks_core;

namespace {

// Shared by the commits that must run to their end, and nothing here sets it. The cancel test
// brings its own flag, since setting this one would cancel the tests run after it.
std::atomic<bool> no_cancel{false};

// Counts the unnamed files made and the named partials created, and runs
// `during_copy` at the first copy of data, `before_link` right before a link
// is made.
struct Watched : ks_test::FaultyFs {
  // The counters count only opens that succeeded, so a refused attempt leaves them unchanged. They
  // add up over all commits made through one object until a test resets them.
  int unnamed_made = 0;
  int named_made = 0;
  int unfollowed = 0;  // opened without following a link: nobody looked first
  // An empty hook is skipped, so a test sets only the one it needs.
  std::function<void()> during_copy;
  std::function<void()> before_link;
  ssize_t copy_file_range(int in, int out, std::size_t n) override {
    // The exchange empties the hook before it is called, so it runs once per assignment however
    // many chunks the file takes. It runs before this call copies its bytes, when the target file
    // is already open.
    if (during_copy) std::exchange(during_copy, nullptr)();
    return ks_test::FaultyFs::copy_file_range(in, out, n);
  }
  int open_at(int dir, const char* path, int flags, mode_t mode) override {
    const int fd = ks_test::FaultyFs::open_at(dir, path, flags, mode);
    // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask has to match. A plain test for a
    // non-zero result would also count each folder opened with O_DIRECTORY.
    if (fd >= 0 && (flags & O_TMPFILE) == O_TMPFILE) ++unnamed_made;
    if (fd >= 0 && (flags & O_CREAT) && ks_test::hidden_name(path)) ++named_made;
    // Opens that create are left out, so that making a partial with O_NOFOLLOW is not taken for
    // opening a source that nobody looked at.
    if (fd >= 0 && (flags & O_NOFOLLOW) && !(flags & O_CREAT)) ++unfollowed;
    return fd;
  }
  int link_at(int od, const char* from, int nd, const char* to, int flags) override {
    // Unlike during_copy, this hook is not emptied: it runs at each attempt to link, also at one
    // that the base class then refuses.
    if (before_link) before_link();
    return ks_test::FaultyFs::link_at(od, from, nd, to, flags);
  }
};

mode_t mode_of(const std::string& path) {
  // Zeroed first, so a path that cannot be read gives mode 0 and fails the comparison instead of
  // comparing stray bytes. The same holds for the time below.
  struct stat st {};
  (void)::lstat(path.c_str(), &st);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
  // plain file's 0100640 becomes 0640.
  return st.st_mode & 07777;
}

time_t mtime_of(const std::string& path) {
  struct stat st {};
  (void)::lstat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

// The source file the tests copy: bits and a time of its own.
void make_source(const ks_test::TempDir& dir) {
  // The content comes first because writing would renew the modification time set below. The chmod
  // gives exactly 0640 whatever the umask is.
  dir.write("src", "ours");
  ::chmod(dir.at("src").c_str(), 0640);
  // The first entry is the access time, which is left as it is. The second is a modification time
  // far in the past, which a fresh copy can only have if it was carried over.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ::utimensat(AT_FDCWD, dir.at("src").c_str(), times, 0);
}

using ks_test::WorkingList;

}  // namespace

TEST(OpsUnnamed, OnlyAFreshFileIsWrittenUnnamedAndEachOtherCaseTakesTheNamedPartial) {
  struct Case {
    const char* what;
    // The first two switch off what the file system can do; the other three describe the item and
    // its target. Each row after the first changes one of the five, so a failure points at that
    // one condition.
    bool unnamed_fs, links, old_target, folder, move;
    bool expect_unnamed;
  };
  const Case cases[] = {
      {"a file to a free name", true, true, false, false, false, true},
      {"no unnamed file here", false, true, false, false, false, false},
      {"no links here (the unnamed file is dropped)", true, false, false, false, false, false},
      {"over an old file", true, true, true, false, false, false},
      {"a folder", true, true, false, true, false, false},
      {"a move from another volume", true, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    ks_test::TempDir dir;
    if (c.folder) {
      ASSERT_EQ(::mkdir(dir.at("srcdir").c_str(), 0755), 0);
      dir.write("srcdir/f", "ours");
    } else {
      make_source(dir);
    }
    // In the rows without an old target nothing has made the folder out, so the commit has to make
    // it too.
    if (c.old_target) dir.write("out/dst", "old");
    Watched io;
    io.unnamed = c.unnamed_fs;
    io.links = c.links;
    // A move within one file system would be a plain rename with no data copied, so the move row
    // has to act as if the source were on another one.
    io.elsewhere = c.move;
    const std::string src = dir.at(c.folder ? "srcdir" : "src"), dst = dir.at("out/dst");
    auto r =
        ops::commit_item(src, dst, c.move ? ops::Move::Yes : ops::Move::No, ops::Preserve::Yes,
                         c.old_target ? ops::Overwrite::Yes : ops::Overwrite::No, no_cancel, io);
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    EXPECT_EQ(ks_test::file_text(c.folder ? dst + "/f" : dst), "ours") << c.what;
    // The exact list also shows that neither a partial nor the record of hidden names outlives a
    // successful commit.
    EXPECT_EQ(ks_test::list_names(dir.at("out")), std::vector<std::string>{"dst"}) << c.what;
    // Both counters are needed. In the row without links an unnamed file may be made and then
    // given up, so unnamed_made can be 1; named_made is then above 0 and the expression is still
    // false.
    EXPECT_EQ(io.unnamed_made > 0 && io.named_made == 0, c.expect_unnamed) << c.what;
    // The folder row is left out because make_source, which sets these bits and this time, did not
    // run for it.
    if (!c.folder) {
      EXPECT_EQ(mode_of(dst), 0640u) << c.what;
      EXPECT_EQ(mtime_of(dst), 1'000'000'000) << c.what;
    }
  }
}

TEST(OpsUnnamed, AFileTheListingShowedEndsAsAfterTheLooksWhateverItHasBecome) {
  // Copied without a look at either path first, as a transfer copies a file
  // its listing showed: what the source or the name turned out to be by
  // then ends the commit exactly as after the looks.
  struct Case {
    const char* what;
    void (*make)(const ks_test::TempDir&);
    const char* dst;
  };
  // Each make function builds the source as the commit will find it, which may contradict a
  // listing that said plain file. The FIFO row also guards against a hang: a blocking open of a
  // FIFO for reading waits until a writer comes.
  const Case cases[] = {
      {"a plain file to a free name", [](const ks_test::TempDir& d) { make_source(d); }, "out/dst"},
      {"a name taken",
       [](const ks_test::TempDir& d) {
         make_source(d);
         d.write("out/dst", "theirs");
       },
       "out/dst"},
      {"onto itself", [](const ks_test::TempDir& d) { make_source(d); }, "src"},
      {"a link to a file now",
       [](const ks_test::TempDir& d) {
         d.write("real", "ours");
         d.symlink("src", "real");
       },
       "out/dst"},
      {"a folder now", [](const ks_test::TempDir& d) { d.write("src/f", "ours"); }, "out/dst"},
      {"a FIFO now",
       [](const ks_test::TempDir& d) { ASSERT_EQ(::mkfifo(d.at("src").c_str(), 0600), 0); },
       "out/dst"},
      {"gone", [](const ks_test::TempDir&) {}, "out/dst"},
  };
  // The answer (its paths made relative), what the target folder holds and
  // what the target is.
  int unlooked = 0;
  // Runs one case from start to end in a folder of its own and puts the result into one string, so
  // two runs can be compared as a whole. The counters go out separately because they are meant to
  // differ between the two ways.
  auto outcome = [&unlooked](const Case& c, ops::Committer::Listed listed, int* unnamed) {
    ks_test::TempDir dir;
    dir.write("first", "1");
    c.make(dir);
    Watched io;
    ops::Committer run({ops::Move::No, ops::Preserve::Yes, &no_cancel, &io, nullptr});
    // A first item settles the target folder, as in a transfer of many.
    EXPECT_TRUE(run.commit(dir.at("first"), dir.at("out/first"), ops::Overwrite::No, listed));
    // The first item raised these counters too; from here on they speak of the second item alone.
    io.unnamed_made = io.unfollowed = 0;
    auto r = run.commit(dir.at("src"), dir.at(c.dst), ops::Overwrite::No, listed);
    auto finished = run.finish();
    // The commit's own error comes first; an error from finish is told only when the commit
    // succeeded.
    std::string said = r ? (finished ? "done" : finished.error().display()) : r.error().display();
    // Each run has another temporary folder, so messages that name a path would never be equal
    // without this. The loop ends because the replacement does not contain the path it replaces.
    for (std::size_t at; (at = said.find(dir.path())) != std::string::npos;) {
      said.replace(at, dir.path().size(), "<dir>");
    }
    struct stat st {};
    // lstat keeps a link at the target from passing for the file it points to: it would be told as
    // "other".
    const bool there = ::lstat(dir.at(c.dst).c_str(), &st) == 0;
    std::string names;
    for (const auto& n : ks_test::list_names(dir.at("out"))) names += n + " ";
    *unnamed = io.unnamed_made;
    unlooked = io.unfollowed;
    return said + " | " + names + "| " +
           (!there                 ? "nothing"
            : S_ISREG(st.st_mode)  ? "file " + ks_test::file_text(dir.at(c.dst))
            : S_ISDIR(st.st_mode)  ? "folder"
            : S_ISFIFO(st.st_mode) ? "fifo"
                                   : "other");
  };
  for (const Case& c : cases) {
    int looked_unnamed = 0, listed_unnamed = 0;
    const std::string looked = outcome(c, ops::Committer::Listed::Unknown, &looked_unnamed);
    // Saved now because the next call of outcome overwrites unlooked.
    const int opened_after_looks = unlooked;
    // The way with looks serves as the reference: apart from the first row, no fixed text is
    // expected, only that both ways give the same answer, the same folder content and the same
    // target.
    EXPECT_EQ(outcome(c, ops::Committer::Listed::File, &listed_unnamed), looked) << c.what;
    if (std::string_view(c.what) == "a plain file to a free name") {
      // The parts are the answer, the names in out each followed by a space, and the target:
      // "done", then "dst first ", then "file ours".
      EXPECT_EQ(looked, "done | dst first | file ours");
      // The listed file went the way without looks, to an unnamed file.
      EXPECT_EQ(opened_after_looks, 0);
      EXPECT_EQ(unlooked, 1);
      EXPECT_EQ(listed_unnamed, 1);
    }
  }
}

TEST(OpsUnnamed, AnACLTheFolderHandsDownIsTakenOffAndTheSourcesIsCarried) {
  ks_test::TempDir dir;
  make_source(dir);
  dir.write("with_acl", "acl");
  const std::string out = dir.mkdir("out");
  // A default ACL is handed to files when they are created in the folder, so it has to be in place
  // before the commits. Even an unnamed file made there starts out with it.
  ASSERT_TRUE(ks_test::set_acl(out, "d:u:nobody:rwx,d:o::---"));
  ASSERT_TRUE(ks_test::set_acl(dir.at("with_acl"), "u:nobody:r--"));
  // One source has no ACL, so the inherited one must go; the other has its own, which must replace
  // the inherited one. Both are judged by comparing the raw attribute with the source's.
  for (const char* name : {"src", "with_acl"}) {
    Watched io;
    ASSERT_TRUE(ops::commit_item(dir.at(name), out + "/" + name, ops::Move::No, ops::Preserve::Yes,
                                 ops::Overwrite::No, no_cancel, io));
    EXPECT_EQ(io.unnamed_made, 1) << name;
    EXPECT_EQ(ks_test::xattr_of(out + "/" + name, "system.posix_acl_access"),
              ks_test::xattr_of(dir.at(name), "system.posix_acl_access"))
        << name;
  }
  EXPECT_EQ(ks_test::xattr_of(out + "/src", "system.posix_acl_access"), "<none>");
  // With an access ACL the group bits of the mode show the ACL's mask, so the bits are checked as
  // well as the missing attribute.
  EXPECT_EQ(mode_of(out + "/src"), 0640u);
}

TEST(OpsUnnamed, AKillAtAnyStepLeavesTheNameAbsentOrWholeAndNothingElse) {
  // Dying after a step covers the state in which the call took effect but the process never acted
  // on its result, for instance a file already linked to its name.
  for (bool die_after : {false, true}) {
    // Each round starts from a fresh folder and moves the kill one step further. Once n lies
    // beyond the commit's last step, the child finishes and the loop ends.
    for (int n = 0;; ++n) {
      const std::string where =
          std::string(die_after ? "killed after step " : "killed before step ") + std::to_string(n);
      ks_test::TempDir dir;
      make_source(dir);
      ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
      const WorkingList list(dir.at("state/working"));
      Watched io;
      io.die_at = n;
      io.die_after = die_after;
      const ks_test::Ended ended = ks_test::in_child([&] {
        return ops::commit_item(dir.at("src"), dir.at("out/dst"), ops::Move::No, ops::Preserve::Yes,
                                ops::Overwrite::No, no_cancel, io)
            .has_value();
      });
      // The child must either be killed or succeed; a commit that returned an error would make the
      // checks below meaningless.
      ASSERT_NE(ended, ks_test::Ended::Failed) << where;
      // Before the next start: no partial of any name, and the target is
      // absent or whole.
      for (const std::string& name : ks_test::list_names(dir.at("out"))) {
        // The record of hidden names may still be there, since a killed process could not remove
        // it. Any other name would be a partial left behind.
        EXPECT_TRUE(name == "dst" || name == ".tarvelo.ksmade") << where << ": " << name;
      }
      if (ks_test::exists(dir.at("out/dst"))) {
        EXPECT_EQ(ks_test::file_text(dir.at("out/dst")), "ours") << where;
        // The bits are checked before recovery runs, so they must have been set before the file
        // got its name and not afterwards.
        EXPECT_EQ(mode_of(dir.at("out/dst")), 0640u) << where;
      }
      // Runs in the parent, as the next start would after the kill. After it the record must be
      // gone as well, which is why the list below allows only nothing or dst.
      ops::recover_left(nullptr);
      const std::vector<std::string> left = ks_test::list_names(dir.at("out"));
      EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"dst"}) << where;
      if (ended == ks_test::Ended::Finished) {
        EXPECT_EQ(left, std::vector<std::string>{"dst"}) << where;
        break;
      }
      // Bounds the search: without it, a commit that never got through would keep the loop going
      // for ever.
      ASSERT_LT(n, 50) << where << ": the commit never finished";
    }
  }
}

TEST(OpsUnnamed, ANameTakenBeforeTheLinkIsRefusedAndTheirsIsKept) {
  ks_test::TempDir dir;
  make_source(dir);
  ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
  Watched io;
  // The other writer comes after the data was copied, too late for any earlier look at the name.
  // Only the link itself can still notice, as it fails on a name that exists.
  io.before_link = [&] { ks_test::write_file(dir.at("out/dst"), "theirs"); };
  auto r = ops::commit_item(dir.at("src"), dir.at("out/dst"), ops::Move::No, ops::Preserve::Yes,
                            ops::Overwrite::No, no_cancel, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: " + dir.at("out/dst") + " already exists");
  // Shows that the copy had really been started and was refused at the link, not by an early
  // check.
  EXPECT_EQ(io.unnamed_made, 1);
  EXPECT_EQ(ks_test::file_text(dir.at("out/dst")), "theirs");
  EXPECT_EQ(ks_test::list_names(dir.at("out")), std::vector<std::string>{"dst"});
}

TEST(OpsUnnamed, AFolderMovedAwayOrReplacedDuringTheCopyGetsNothing) {
  for (bool replaced : {false, true}) {
    ks_test::TempDir dir;
    make_source(dir);
    ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
    Watched io;
    // The folder's open descriptor still leads to it under its new name, while the path leads to
    // nothing or to another folder. Both variants must give the same error.
    io.during_copy = [&] {
      ASSERT_EQ(::rename(dir.at("out").c_str(), dir.at("away").c_str()), 0);
      if (replaced) {
        ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
      }
    };
    auto r = ops::commit_item(dir.at("src"), dir.at("out/dst"), ops::Move::No, ops::Preserve::Yes,
                              ops::Overwrite::No, no_cancel, io);
    ASSERT_FALSE(r) << replaced;
    EXPECT_EQ(r.error().display(), "Io: " + dir.at("out") +
                                       " was moved or replaced while dst was being written into "
                                       "it; nothing of the unfinished copy is left in it")
        << replaced;
    EXPECT_EQ(io.unnamed_made, 1) << replaced;
    // Looks in both places, since an unfinished copy could end up in the moved folder through a
    // descriptor or in the new one through the path. Where the folder was only moved, out may be
    // missing and is skipped.
    for (const char* folder : {"away", "out"}) {
      if (ks_test::exists(dir.at(folder))) {
        EXPECT_EQ(ks_test::list_names(dir.at(folder)), std::vector<std::string>{}) << replaced;
      }
    }
  }
}

TEST(OpsUnnamed, AFolderReplacedDuringALaterCopyOfARunGetsNothingOfIt) {
  // The look at the folder after one file's link does not stand for the
  // next copy's first look: replaced during that copy, the folder is told
  // as replaced while it was written into.
  for (auto listed : {ops::Committer::Listed::Unknown, ops::Committer::Listed::File}) {
    ks_test::TempDir dir;
    dir.write("first", "1");
    make_source(dir);
    ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
    Watched io;
    ops::Committer run({ops::Move::No, ops::Preserve::Yes, &no_cancel, &io, nullptr});
    ASSERT_TRUE(run.commit(dir.at("first"), dir.at("out/first"), ops::Overwrite::No, listed));
    // Set only after the first commit, whose own copy would otherwise use up the hook.
    io.during_copy = [&] {
      ASSERT_EQ(::rename(dir.at("out").c_str(), dir.at("away").c_str()), 0);
      ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
    };
    auto r = run.commit(dir.at("src"), dir.at("out/dst"), ops::Overwrite::No, listed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Io: " + dir.at("out") +
                                       " was moved or replaced while dst was being written into "
                                       "it; nothing of the unfinished copy is left in it");
    (void)run.finish();
    EXPECT_EQ(ks_test::list_names(dir.at("out")), std::vector<std::string>{});
    // The first file was complete before the swap, so it stays in the folder it was put into and
    // the failure of the second does not undo it.
    EXPECT_EQ(ks_test::file_text(dir.at("away/first")), "1");
    EXPECT_FALSE(ks_test::exists(dir.at("away/dst")));
  }
}

TEST(OpsUnnamed, AFolderReplacedBetweenTwoFilesOfOneRunTakesTheSecondWhereItNowStands) {
  // The second copy's first look finds the folder replaced, and the copy
  // goes into the one now at the path.
  for (auto listed : {ops::Committer::Listed::Unknown, ops::Committer::Listed::File}) {
    ks_test::TempDir dir;
    dir.write("first", "1");
    dir.write("second", "2");
    ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
    Watched io;
    ops::Committer run({ops::Move::No, ops::Preserve::Yes, &no_cancel, &io, nullptr});
    ASSERT_TRUE(run.commit(dir.at("first"), dir.at("out/first"), ops::Overwrite::No, listed));
    // The swap happens between the two commits, with no copy under way. That is what makes it
    // harmless here, while the same swap during a copy is an error.
    ASSERT_EQ(::rename(dir.at("out").c_str(), dir.at("away").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
    auto r = run.commit(dir.at("second"), dir.at("out/second"), ops::Overwrite::No, listed);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(ks_test::file_text(dir.at("away/first")), "1");
    EXPECT_EQ(ks_test::list_names(dir.at("out")), std::vector<std::string>{"second"});
    EXPECT_EQ(ks_test::file_text(dir.at("out/second")), "2");
  }
}

TEST(OpsUnnamed, ASecondWriterOfTheNameIsRefusedBeforeAnythingIsMade) {
  ks_test::TempDir dir;
  make_source(dir);
  ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
  // Another live commit holds the name.
  ops::hidden::Record theirs(dir.at("out"));
  // The claim is held until theirs goes out of scope at the end of the test. Both sides live in
  // one process, so the refusal cannot rest on process identity alone.
  ASSERT_EQ(theirs.claim("dst"), ops::hidden::Record::Claim::Ours);
  Watched io;
  auto r = ops::commit_item(dir.at("src"), dir.at("out/dst"), ops::Move::No, ops::Preserve::Yes,
                            ops::Overwrite::No, no_cancel, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Io: " + dir.at("out/dst") + " is being written by another copy or move");
  EXPECT_EQ(io.unnamed_made, 0);
  EXPECT_FALSE(ks_test::exists(dir.at("out/dst")));
}

TEST(OpsUnnamed, ACancelMidFileLeavesNothing) {
  // Cancelled once the first chunk is in: the copy stops at its next check.
  struct CancelAfterFirstChunk : Watched {
    std::atomic<bool>* cancel = nullptr;
    // Without this, a file system that can clone could copy the whole file in one step, and the
    // override below would never set the flag.
    int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
    ssize_t copy_file_range(int in, int out, std::size_t n) override {
      // The real copy comes first, so part of the data is already in the target file when the
      // cancel is raised.
      const ssize_t r = Watched::copy_file_range(in, out, n);
      *cancel = true;
      return r;
    }
  };
  ks_test::TempDir dir;
  // 20 MiB, so that the file is not finished with the first chunk and a check for the cancel still
  // follows.
  std::string data(20u << 20, 'x');
  dir.write("big", data);
  ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
  std::atomic<bool> cancel{false};
  CancelAfterFirstChunk io;
  io.cancel = &cancel;
  auto r = ops::commit_item(dir.at("big"), dir.at("out/dst"), ops::Move::No, ops::Preserve::No,
                            ops::Overwrite::No, cancel, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: Cancelled");
  EXPECT_EQ(io.unnamed_made, 1);
  EXPECT_EQ(ks_test::list_names(dir.at("out")), std::vector<std::string>{});
}

TEST(OpsUnnamed, ARealFullDiskLeavesNoNameAndNoPartial) {
  ks_test::TempDir dir;
  // 2 MiB for a file system of 1 MiB, so the space runs out during the copy. The source lies
  // outside the small mount and takes no room from it.
  dir.write("src", std::string(2u << 20, 'x'));
  ASSERT_EQ(::mkdir(dir.at("small").c_str(), 0755), 0);
  const std::string src = dir.at("src"), small = dir.at("small");
  const int rc = ks_test::on_small_tmpfs(small, "1m", [&] {
    Watched io;
    auto r = ops::commit_item(src, small + "/dst", ops::Move::No, ops::Preserve::Yes,
                              ops::Overwrite::No, no_cancel, io);
    // Each check returns a number of its own, so a wrong rc tells which one failed. A copy that
    // succeeds also gives 1, and testing r first keeps error() from being asked of a success.
    if (r || r.error().display() != "Io: No space left on device (os error 28)") return 1;
    if (io.unnamed_made != 1) return 2;
    if (!ks_test::list_names(small).empty()) return 3;
    return 0;
  });
  if (rc == ks_test::CANNOT_MOUNT) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(rc, 0);
}

TEST(OpsUnnamed, OnARealExFatVolumeAFreshFileGoesThroughTheNamedPartial) {
  ks_test::LoopMount fs(ks_test::LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(fs);
  ks_test::TempDir dir;
  make_source(dir);
  // No switch is set here: the refusal to make an unnamed file comes from the mounted file system
  // itself, not from a simulated one.
  Watched io;
  auto r = ops::commit_item(dir.at("src"), fs.at("dst"), ops::Move::No, ops::Preserve::Yes,
                            ops::Overwrite::No, no_cancel, io);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(io.unnamed_made, 0);
  EXPECT_EQ(io.named_made, 1);
  EXPECT_EQ(ks_test::file_text(fs.at("dst")), "ours");
  std::vector<std::string> left;
  // The target folder is the root of the volume, which may hold entries of its own, so only names
  // of the hidden form count as left over.
  for (const std::string& name : ks_test::list_names(fs.path())) {
    if (ks_test::hidden_name(name)) left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(OpsUnnamed, AFolderMovedAwayJustBeforeTheLinkIsSaidToHoldTheFinishedCopy) {
  ks_test::TempDir dir;
  make_source(dir);
  ASSERT_EQ(::mkdir(dir.at("out").c_str(), 0755), 0);
  Watched io;
  // Here the data is complete and only the link remains, which goes into the folder under its new
  // name. The error therefore has to say that the finished copy is there, unlike a move during the
  // copy, which leaves nothing.
  io.before_link = [&] { ASSERT_EQ(::rename(dir.at("out").c_str(), dir.at("away").c_str()), 0); };
  auto r = ops::commit_item(dir.at("src"), dir.at("out/dst"), ops::Move::No, ops::Preserve::Yes,
                            ops::Overwrite::No, no_cancel, io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: " + dir.at("out") +
                                     " was moved or replaced while dst was being written into it; "
                                     "the copy was finished in it and stays there");
  EXPECT_EQ(io.unnamed_made, 1);
  EXPECT_EQ(ks_test::file_text(dir.at("away/dst")), "ours");
}
