// What a kill leaves in the middle of a replace: the name holds the old item
// or the new one, whole, at every step, and the next start completes or
// undoes the rest (partials, backups, placeholders, records, a move's source)
// without that name being written again.
#include "core/ops_recover.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "core/ops_hidden.hpp"
#include "support/fake_trash.hpp"
#include "support/fs_faults.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_dir.hpp"
#include "support/working_list.hpp"

using namespace ks_core;

namespace {

std::atomic<bool> no_cancel{false};

using ks_test::WorkingList;

// A half-written partial `.D.kspart` in `folder`, noted in its record as a
// killed run leaves it.
void leave_noted_partial(const ks_test::TempDir& dir, const std::string& folder) {
  dir.write(folder + "/.D.kspart", "half");
  struct stat st;
  ASSERT_EQ(::lstat(dir.at(folder + "/.D.kspart").c_str(), &st), 0);
  ops::hidden::Record run(dir.at(folder));
  run.note(".D.kspart", st.st_ino);
  run.keep(".D.kspart");
}

void make_folder(const std::string& path) {
  if (auto up = path.rfind('/'); up != std::string::npos && up > 0) make_folder(path.substr(0, up));
  (void)::mkdir(path.c_str(), 0755);
}

// The folder replaced: what the new and the old one hold.
void make_new(const std::string& at) {
  make_folder(at + "/sub");
  ks_test::write_file(at + "/f1", "new one");
  ks_test::write_file(at + "/sub/f2", "new two");
}
void make_old(const std::string& at) {
  make_folder(at);
  ks_test::write_file(at + "/f1", "old");
  ks_test::write_file(at + "/only_old", "x");
}
// "new", "old", "absent", or "broken" for anything else.
std::string state_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  const std::vector<std::string> names = ks_test::list_names(path);
  if (names.size() == 2 && ks_test::file_text(path + "/f1") == "new one" &&
      ks_test::file_text(path + "/sub/f2") == "new two" &&
      ks_test::list_names(path + "/sub").size() == 1) {
    return "new";
  }
  if (names.size() == 2 && ks_test::file_text(path + "/f1") == "old" &&
      ks_test::file_text(path + "/only_old") == "x") {
    return "old";
  }
  return "broken";
}

// A case of the sweep: the target's file system, how the folder comes, and
// whether a Trash takes the old one.
struct Case {
  bool exfat, move, elsewhere, trash;
  std::string what() const {
    return std::string(exfat ? "exFAT" : "ext4") +
           (move ? (elsewhere ? ", moved from elsewhere" : ", moved") : ", copied") +
           (trash ? "" : ", no Trash");
  }
};

// The folder `to`/D replaced by `from`/D, the program killed before and after
// each of its file-changing calls in turn, then started again once. `root`
// holds the state folder and the two Trash folders, on the target's volume.
// `seam`: the target's file system is emulated (exFAT through FUSE: no
// exchange of names, no rename that refuses to replace, no hard links), or
// real.
void sweep(const Case& c, const std::string& from, const std::string& to, const std::string& root,
           bool seam) {
  for (bool die_after : {false, true}) {
    for (int n = 0;; ++n) {
      const std::string where = c.what() +
                                (die_after ? ", killed after step " : ", killed before step ") +
                                std::to_string(n);
      for (const std::string& left : {from, to, root}) ks_test::remove_tree(left);
      const WorkingList list(root + "/state/working");
      const std::string src = from + "/D", dst = to + "/D";
      make_new(src);
      make_old(dst);
      make_folder(root + "/bin/run");
      make_folder(root + "/bin/start");
      ks_test::FakeTrash run_trash, start_trash;
      run_trash.bin = root + "/bin/run";
      start_trash.bin = root + "/bin/start";
      run_trash.refuse = start_trash.refuse = !c.trash;
      ks_test::FaultyFs io;
      if (seam) io.exchange = io.noreplace = io.links = !c.exfat;
      io.elsewhere = seam && c.elsewhere;
      io.die_at = n;
      io.die_after = die_after;
      const ks_test::Ended ended = ks_test::in_child([&] {
        return ops::commit_item(src, dst, c.move ? ops::Move::Yes : ops::Move::No,
                                ops::Preserve::No, ops::Overwrite::Yes, no_cancel, io, &run_trash)
            .has_value();
      });
      ASSERT_NE(ended, ks_test::Ended::Failed) << where;
      // Where two names can be exchanged, the name is never without its
      // item, even before the next start.
      if (!c.exfat) {
        EXPECT_NE(state_of(dst), "absent") << where;
      }
      // The program starts again.
      ops::recover_left(&start_trash);

      const std::string now = state_of(dst);
      EXPECT_TRUE(now == "new" || now == "old") << where << ": " << now;
      EXPECT_EQ(ks_test::list_names(to), std::vector<std::string>{"D"}) << where;
      EXPECT_EQ(ks_test::list_names(list.folder), std::vector<std::string>{}) << where;
      // The old folder is in the Trash once the new one holds its name, or
      // deleted where no Trash takes it.
      std::vector<std::string> trashed;
      for (const std::string& bin : {run_trash.bin, start_trash.bin}) {
        for (const std::string& name : ks_test::list_names(bin))
          trashed.push_back(state_of(bin + "/" + name));
      }
      EXPECT_EQ(trashed, (now == "new" && c.trash ? std::vector<std::string>{"old"}
                                                  : std::vector<std::string>{}))
          << where;
      // The source goes only once the new folder holds the name; a move
      // from elsewhere may keep it whole beside its copy.
      const std::string source = state_of(src);
      if (!c.move || now == "old") {
        EXPECT_EQ(source, "new") << where;
      } else {
        EXPECT_TRUE(source == "absent" || (c.elsewhere && source == "new"))
            << where << ": " << source;
      }
      if (ended == ks_test::Ended::Finished) {
        EXPECT_EQ(now, "new") << where;
        break;
      }
      ASSERT_LT(n, 100) << where << ": the commit never finished";
    }
  }
}

}  // namespace

TEST(OpsRecover,
     AKillBeforeOrAfterAnyStepOfAReplaceLeavesTheNameWholeAndTheNextStartClearsTheRest) {
  for (bool exfat : {false, true}) {
    for (auto [move, elsewhere] : {std::pair{false, false}, {true, false}, {true, true}}) {
      for (bool trash : {true, false}) {
        ks_test::TempDir dir;
        sweep({exfat, move, elsewhere, trash}, dir.at("from"), dir.at("to"), dir.at("rest"), true);
      }
    }
  }
}

TEST(OpsRecover, AKillAtAnyStepOfAReplaceOnARealExFatVolumeIsClearedAtTheNextStart) {
  ks_test::LoopMount fs(ks_test::LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(fs);
  // Copied and moved from another volume, and moved within the volume.
  ks_test::TempDir dir;
  for (auto [move, elsewhere] : {std::pair{false, true}, {true, true}, {true, false}}) {
    const std::string from = elsewhere ? dir.at("from") : fs.at("from");
    sweep({true, move, elsewhere, true}, from, fs.at("to"), fs.at("rest"), false);
  }
}

TEST(OpsRecover, AMoveKilledWhileItDeletedItsSourceHasItDeletedAtTheNextStart) {
  // The copy stands complete under its target name; the kill came when part
  // of the source was gone. Where the source or the target is no longer the
  // item the move had, or the move's own run still holds its entry, nothing
  // is touched; a source file that changed after its copy was made stays.
  enum class Then { Nothing, SourceReplaced, TargetReplaced, StillRunning, SourceFileChanged };
  for (Then then : {Then::Nothing, Then::SourceReplaced, Then::TargetReplaced, Then::StillRunning,
                    Then::SourceFileChanged}) {
    const std::string where = "case " + std::to_string(static_cast<int>(then));
    ks_test::TempDir dir;
    const WorkingList list(dir.at("state/working"));
    const std::string src = dir.at("from/D"), dst = dir.at("to/D");
    make_new(dir.at("from/D"));
    make_new(dir.at("to/D"));
    // The copy has its source's times, as a move keeps them.
    for (const char* file : {"/f1", "/sub/f2"}) {
      struct stat st;
      ASSERT_EQ(::lstat((src + file).c_str(), &st), 0);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dst + file).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    struct stat placed;
    ASSERT_EQ(::lstat(dst.c_str(), &placed), 0);
    const ks_test::Ended ended = ks_test::in_child([&] {
      const ops::SourceDeletion deleting(src, dst, placed);
      ::unlink((src + "/f1").c_str());
      _exit(0);  // killed
      return true;
    });
    ASSERT_EQ(ended, ks_test::Ended::Killed);
    if (then == Then::SourceReplaced) {
      ks_test::remove_tree(src);
      make_old(dir.at("from/D"));
    } else if (then == Then::TargetReplaced) {
      ks_test::remove_tree(dst);
      make_old(dir.at("to/D"));
    } else if (then == Then::SourceFileChanged) {
      // Written after the copy read it: it stays, with the folders that hold it.
      ks_test::write_file(src + "/sub/f2", "new two, and more");
    }
    if (then == Then::StillRunning) {
      // Another live run holds the entry as it deletes the source.
      const ops::SourceDeletion live(src, dst, placed);
      ops::recover_left(nullptr);
      EXPECT_TRUE(ks_test::exists(src + "/sub/f2")) << where;
    }
    ops::recover_left(nullptr);
    // A live run deletes its source itself.
    const bool finished = then == Then::Nothing;
    EXPECT_EQ(ks_test::exists(src), !finished) << where;
    EXPECT_EQ(state_of(dst), then == Then::TargetReplaced ? "old" : "new") << where;
    if (then == Then::SourceReplaced) {
      EXPECT_EQ(state_of(src), "old") << where;
    }
    if (then == Then::SourceFileChanged) {
      EXPECT_EQ(ks_test::list_names(src), std::vector<std::string>{"sub"}) << where;
      EXPECT_EQ(ks_test::file_text(src + "/sub/f2"), "new two, and more") << where;
    }
    EXPECT_EQ(ks_test::list_names(list.folder), std::vector<std::string>{}) << where;
  }
}

TEST(OpsRecover, WhatALiveRunHoldsOrALinkLeadsToIsLeftAlone) {
  ks_test::TempDir dir;
  const WorkingList list(dir.at("state/working"));
  dir.write("to/D", "old");
  dir.write("to/.D.kspart", "half");
  struct stat st;
  ASSERT_EQ(::lstat(dir.at("to/.D.kspart").c_str(), &st), 0);
  {
    ops::hidden::Record live(dir.at("to"));
    ASSERT_EQ(live.claim("D"), ops::hidden::Record::Claim::Ours);
    live.note(".D.kspart", st.st_ino);
    ops::recover_left(nullptr);
    EXPECT_TRUE(ks_test::exists(dir.at("to/.D.kspart")));
    EXPECT_EQ(ks_test::list_names(list.folder).size(), 1u);
    live.keep(".D.kspart");
    live.release("D");
  }
  // The run ended (as by a kill: its partial stays known); a journal that
  // names the folder through a link is not followed.
  dir.symlink("link", dir.at("to"));
  const std::string entry = list.folder + "/" + ks_test::list_names(list.folder).at(0);
  std::string text = ks_test::file_text(entry);
  text.replace(text.find(dir.at("to")), dir.at("to").size(), dir.at("link"));
  ks_test::write_file(entry, text, 0600);
  ops::recover_left(nullptr);
  EXPECT_TRUE(ks_test::exists(dir.at("to/.D.kspart")));
  // Known by its own folder's journal: the partial goes, and the record with it.
  {
    ops::hidden::Record again(dir.at("to"));
    ASSERT_EQ(again.claim("D"), ops::hidden::Record::Claim::Ours);
    again.note(".D.kspart", st.st_ino);
    again.keep(".D.kspart");
    again.release("D");
  }
  ops::recover_left(nullptr);
  EXPECT_FALSE(ks_test::exists(dir.at("to/.D.kspart")));
  EXPECT_EQ(ks_test::list_names(dir.at("to")), std::vector<std::string>{"D"});
  EXPECT_EQ(ks_test::list_names(list.folder), std::vector<std::string>{});
}

// The folder a journal names, "" when it is no journal of ours.
std::string journal_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const auto journal = ops::hidden::journal_of(fd);
  ::close(fd);
  return journal ? journal->folder : "";
}

TEST(OpsRecover, AFolderListedAlreadyKeepsItsJournalAndAnEntryOfAnEarlierFormIsWrittenAnew) {
  ks_test::TempDir dir;
  const WorkingList list(dir.at("state/working"));
  ASSERT_EQ(::mkdir(dir.at("to").c_str(), 0755), 0);
  ops::hidden::Record first(dir.at("to"));
  ASSERT_EQ(first.claim("a"), ops::hidden::Record::Claim::Ours);
  const std::string entry = list.folder + "/" + ks_test::list_names(list.folder).at(0);
  EXPECT_EQ(journal_folder(entry), dir.at("to"));
  struct stat before, after;
  ASSERT_EQ(::lstat(entry.c_str(), &before), 0);
  // A second run of the folder finds its journal and writes into it.
  {
    ops::hidden::Record second(dir.at("to"));
    ASSERT_EQ(second.claim("b"), ops::hidden::Record::Claim::Ours);
    ASSERT_EQ(::lstat(entry.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    second.release("b");
  }
  first.release("a");
  first.close();
  // An entry of an earlier form (the bare path, or a part of it), which
  // names nothing, is replaced by a journal.
  for (const std::string& earlier : {dir.at("to"), dir.at("t")}) {
    ks_test::write_file(entry, earlier, 0600);
    ops::hidden::Record again(dir.at("to"));
    ASSERT_EQ(again.claim("c"), ops::hidden::Record::Claim::Ours);
    EXPECT_EQ(journal_folder(entry), dir.at("to")) << earlier;
    again.release("c");
  }
  // So is one that another user owns, which no start reads (only root can
  // give a file away).
  if (::geteuid() == 0) {
    ks_test::write_file(entry, dir.at("to"), 0600);
    ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0);
    ops::hidden::Record theirs(dir.at("to"));
    ASSERT_EQ(theirs.claim("d"), ops::hidden::Record::Claim::Ours);
    ASSERT_EQ(::lstat(entry.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, ::geteuid());
    EXPECT_EQ(journal_folder(entry), dir.at("to"));
    theirs.release("d");
  }
}

namespace {

// A replace's folders: the source's, the target's, a working list in a
// state folder, and a Trash.
struct Staged {
  ks_test::TempDir dir;
  WorkingList list{dir.at("state/working")};
  ks_test::FakeTrash trash;
  std::string from = dir.at("from"), to = dir.at("to");
  Staged() {
    make_folder(dir.at("bin"));
    trash.bin = dir.at("bin");
  }
};

// The first kill of a replace of `to`/D by `from`/D (real file system, a
// Trash; `exchange`: whether two names can be exchanged there) after which
// `left` finds in `to` the hidden name it looks for: that name, or "" when
// no kill left one.
std::string first_kill_leaving(bool move, bool exchange, const std::string& from,
                               const std::string& to, ks_test::FakeTrash& trash,
                               const std::function<std::string()>& left) {
  for (int n = 0; n < 100; ++n) {
    ks_test::remove_tree(from);
    ks_test::remove_tree(to);
    make_new(from + "/D");
    make_old(to + "/D");
    ks_test::FaultyFs io;
    io.exchange = exchange;
    io.die_at = n;
    io.die_after = true;
    const ks_test::Ended ended = ks_test::in_child([&] {
      return ops::commit_item(from + "/D", to + "/D", move ? ops::Move::Yes : ops::Move::No,
                              ops::Preserve::No, ops::Overwrite::Yes, no_cancel, io, &trash)
          .has_value();
    });
    if (ended != ks_test::Ended::Killed) return "";
    if (std::string name = left(); !name.empty()) return name;
  }
  return "";
}

// The hidden name in `to` that holds `state` while D is `at_name`.
std::string hidden_holding(const std::string& to, const std::string& at_name,
                           const std::string& state) {
  if (state_of(to + "/D") != at_name) return "";
  for (const std::string& name : ks_test::list_names(to)) {
    if (name.starts_with(".D.") && state_of(to + "/" + name) == state) return name;
  }
  return "";
}

// The first kill after which the new folder waits complete under a hidden
// name beside the old one at the name.
std::string killed_with_new_waiting(bool move, const std::string& from, const std::string& to,
                                    ks_test::FakeTrash& trash) {
  return first_kill_leaving(move, true, from, to, trash,
                            [&] { return hidden_holding(to, "old", "new"); });
}

}  // namespace

TEST(OpsRecover, AnItemPutAtTheNameAfterTheKillIsNeverReplacedByTheNextStart) {
  // The replace only completes over the old item it recorded; else the copy
  // is undone (its source stands), and a moved folder goes back where it
  // came from, or, where that name is taken too, stays hidden and recorded.
  enum class Kind { Copy, Move, MoveSourceTaken };
  for (Kind kind : {Kind::Copy, Kind::Move, Kind::MoveSourceTaken}) {
    const std::string where = "case " + std::to_string(static_cast<int>(kind));
    Staged staged;
    ks_test::FakeTrash& trash = staged.trash;
    const std::string &from = staged.from, &to = staged.to;
    const WorkingList& list = staged.list;
    const std::string hidden = killed_with_new_waiting(kind != Kind::Copy, from, to, trash);
    ASSERT_NE(hidden, "") << where;
    // Someone puts an item of their own at the name, and at the source's.
    ks_test::remove_tree(to + "/D");
    ks_test::write_file(to + "/D", "mine", 0644);
    if (kind == Kind::MoveSourceTaken) ks_test::write_file(from + "/D", "theirs", 0644);
    for (int start = 0; start < 2; ++start) {
      testing::internal::CaptureStderr();
      ops::recover_left(&trash);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(said, kind != Kind::MoveSourceTaken
                          ? ""
                          : "ks-core: the move of " + from + "/D to " + to +
                                "/D was stopped, and " + to +
                                "/D now holds another item; the moved item could not be put back "
                                "at " +
                                from + "/D and is kept at " + to + "/" + hidden + "\n")
          << where;
      EXPECT_EQ(ks_test::file_text(to + "/D"), "mine") << where;
      EXPECT_EQ(ks_test::list_names(trash.bin), std::vector<std::string>{}) << where;
      if (kind == Kind::MoveSourceTaken) {
        // Kept, and kept known, at every start.
        EXPECT_EQ(state_of(to + "/" + hidden), "new") << where;
        EXPECT_EQ(ks_test::file_text(from + "/D"), "theirs") << where;
        EXPECT_TRUE(ks_test::exists(to + "/" + std::string(ops::hidden::RECORD_NAME))) << where;
        EXPECT_EQ(ks_test::list_names(list.folder).size(), 1u) << where;
      } else {
        EXPECT_EQ(state_of(from + "/D"), "new") << where;
        EXPECT_EQ(ks_test::list_names(to), std::vector<std::string>{"D"}) << where;
        EXPECT_EQ(ks_test::list_names(list.folder), std::vector<std::string>{}) << where;
      }
    }
  }
}

TEST(OpsRecover, AReadyMarkOfAnEarlierItemDoesNotPutALaterPartialOfItsNumberInPlace) {
  // A mark is of the item it was written for: its birth time, or where the
  // file system keeps none, its size and time, tell a later item given the
  // same number apart.
  enum class Stamp { Same, BornLater, NoBirthTimeOtherSize };
  for (Stamp stamp : {Stamp::Same, Stamp::BornLater, Stamp::NoBirthTimeOtherSize}) {
    const std::string where = "case " + std::to_string(static_cast<int>(stamp));
    ks_test::TempDir dir;
    const WorkingList list(dir.at("state/working"));
    make_new(dir.at("to/.D.kspart"));
    const std::string partial = dir.at("to/.D.kspart");
    struct stat st;
    ASSERT_EQ(::lstat(partial.c_str(), &st), 0);
    ops::hidden::Stamp marked = ops::hidden::stamp_of(partial, st.st_ino);
    ASSERT_TRUE(marked.known);
    if (stamp == Stamp::BornLater) {
      ASSERT_NE(marked.born, 0u) << "the test's file system keeps birth times";
      marked.born -= 1000;
    } else if (stamp == Stamp::NoBirthTimeOtherSize) {
      marked = ops::hidden::stamp_of(partial, st.st_ino);
      marked.born = 0;
      marked.size = st.st_size + 1;
      marked.mtime =
          static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull + st.st_mtim.tv_nsec;
    }
    {
      ops::hidden::Record run(dir.at("to"));
      run.note(".D.kspart", st.st_ino);
      run.mark(ops::hidden::READY, ".D.kspart", st.st_ino, "D", marked);
      run.keep(".D.kspart");
    }
    ops::recover_left(nullptr);
    // The earlier item completes; a later partial is only cleared.
    EXPECT_EQ(state_of(dir.at("to/D")), stamp == Stamp::Same ? "new" : "absent") << where;
    EXPECT_EQ(ks_test::list_names(dir.at("to")),
              stamp == Stamp::Same ? std::vector<std::string>{"D"} : std::vector<std::string>{})
        << where;
    EXPECT_EQ(ks_test::list_names(list.folder), std::vector<std::string>{}) << where;
  }
}

TEST(OpsRecover, AFolderThatCannotBeReachedAtStartKeepsItsEntryUntilAStartReachesIt) {
  ks_test::TempDir dir;
  const WorkingList list(dir.at("state/working"));
  leave_noted_partial(dir, "vol/to");
  // The volume is away at one start, back at the next.
  ASSERT_EQ(::rename(dir.at("vol").c_str(), dir.at("away").c_str()), 0);
  ops::recover_left(nullptr);
  EXPECT_EQ(ks_test::list_names(list.folder).size(), 1u);
  ASSERT_EQ(::rename(dir.at("away").c_str(), dir.at("vol").c_str()), 0);
  ops::recover_left(nullptr);
  EXPECT_EQ(ks_test::list_names(dir.at("vol/to")), std::vector<std::string>{});
  EXPECT_EQ(ks_test::list_names(list.folder), std::vector<std::string>{});
}

TEST(OpsRecover, AJournalTooLargeToBeReadIsNeverTakenForEmpty) {
  ks_test::TempDir dir;
  const WorkingList list(dir.at("state/working"));
  leave_noted_partial(dir, "to");
  // Past the bound (sparse: it takes no room).
  const std::string journal = list.folder + "/" + ks_test::list_names(list.folder).at(0);
  ASSERT_EQ(::truncate(journal.c_str(), (off_t{64} << 20) + 1), 0);
  // Neither a live run that ends nor the next start removes it, the record,
  // or what it names.
  {
    ops::hidden::Record live(dir.at("to"));
    ASSERT_EQ(live.claim("E"), ops::hidden::Record::Claim::Ours);
  }
  ops::recover_left(nullptr);
  EXPECT_TRUE(ks_test::exists(dir.at("to/" + std::string(ops::hidden::RECORD_NAME))));
  EXPECT_TRUE(ks_test::exists(dir.at("to/.D.kspart")));
  EXPECT_EQ(ks_test::list_names(list.folder).size(), 1u);
}

TEST(OpsRecover, AnItemAnotherUserOwnsAtOneOfOurHiddenNamesIsLeftAlone) {
  // Noted by its number, or an empty one where an item not yet noted was.
  for (bool noted : {true, false}) {
    ks_test::TempDir dir;
    const WorkingList list(dir.at("state/working"));
    const std::string partial = dir.write("to/.D.kspart", noted ? "theirs" : "");
    struct stat st;
    ASSERT_EQ(::lstat(partial.c_str(), &st), 0);
    // And a partial of ours, which keeps the record.
    const std::string ours = dir.write("to/.E.kspart", "half");
    struct stat own;
    ASSERT_EQ(::lstat(ours.c_str(), &own), 0);
    {
      ops::hidden::Record run(dir.at("to"));
      run.note(".D.kspart", noted ? st.st_ino : 0);
      run.note(".E.kspart", own.st_ino);
      run.keep(".D.kspart");
      run.keep(".E.kspart");
    }
    ASSERT_EQ(::lchown(partial.c_str(), 65534, 65534), 0) << "the tests run as root";
    ops::recover_left(nullptr);
    EXPECT_TRUE(ks_test::exists(partial)) << noted;
    EXPECT_FALSE(ks_test::exists(ours)) << noted;
  }
}

TEST(OpsRecover, AnOldItemSetAsideIsKeptWhenAnotherItemTookTheNameAfterTheKill) {
  // Where no exchange can be had, the old folder is set aside before the new
  // one takes the name; killed in between, with someone's item put at the
  // name before the next start, the new one is undone as ever, and the old
  // one is not replaced by anything of ours: it stays, kept known, and said.
  for (bool move : {false, true}) {
    const std::string where = move ? "moved" : "copied";
    Staged staged;
    ks_test::FakeTrash& trash = staged.trash;
    const std::string &from = staged.from, &to = staged.to;
    const WorkingList& list = staged.list;
    const std::string aside = first_kill_leaving(move, false, from, to, trash, [&] {
      const std::string name = hidden_holding(to, "absent", "old");
      return name.find(".ksbak") != std::string::npos ? name : "";
    });
    ASSERT_NE(aside, "") << where;
    ks_test::write_file(to + "/D", "mine", 0644);
    for (int start = 0; start < 2; ++start) {
      testing::internal::CaptureStderr();
      ops::recover_left(&trash);
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "ks-core: the replace of " + to + "/D was stopped, and " + to +
                    "/D now holds another item; the old item is kept at " + to + "/" + aside + "\n")
          << where;
      EXPECT_EQ(ks_test::file_text(to + "/D"), "mine") << where;
      EXPECT_EQ(state_of(to + "/" + aside), "old") << where;
      EXPECT_EQ(state_of(from + "/D"), "new") << where;
      std::vector<std::string> names = ks_test::list_names(to),
                               kept{"D", std::string(ops::hidden::RECORD_NAME), aside};
      std::sort(names.begin(), names.end());
      std::sort(kept.begin(), kept.end());
      EXPECT_EQ(names, kept) << where;
      EXPECT_EQ(ks_test::list_names(trash.bin), std::vector<std::string>{}) << where;
      EXPECT_EQ(ks_test::list_names(list.folder).size(), 1u) << where;
    }
  }
}

TEST(OpsRecover, AMovedItemWhoseSourceIsNotKnownIsKeptWhenAnotherItemTookTheName) {
  // A move's source, marked ready beside the target, is the only copy: with
  // no path to go back to, it stays hidden and recorded, never taken for a
  // copy's spare new item.
  ks_test::TempDir dir;
  const WorkingList list(dir.at("state/working"));
  const std::string to = dir.at("to"), hidden = to + "/.D.kspart";
  make_new(hidden);
  ks_test::write_file(to + "/D", "mine", 0644);
  struct stat st;
  ASSERT_EQ(::lstat(hidden.c_str(), &st), 0);
  ops::hidden::Stamp came = ops::hidden::stamp_of(hidden, st.st_ino);
  came.source = "";
  {
    ops::hidden::Record run(to);
    run.mark(ops::hidden::MOVED, ".D.kspart", st.st_ino, "D", came);
    run.keep(".D.kspart");
  }
  for (int start = 0; start < 2; ++start) {
    testing::internal::CaptureStderr();
    ops::recover_left(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ks-core: the move to " + to + "/D was stopped, and " + to +
                  "/D now holds another item; the moved item is kept at " + hidden + "\n");
    EXPECT_EQ(state_of(hidden), "new");
    EXPECT_EQ(ks_test::file_text(to + "/D"), "mine");
    EXPECT_EQ(ks_test::list_names(list.folder).size(), 1u);
  }
}

TEST(OpsRecover, APartialOfARunWhoseFoldersFileSystemLostItsLastWritesIsClearedAtTheNextStart) {
  // A file system that dies mid-copy (shut down, or turned read-only after an
  // error) may keep the partial's name and lose what was written to the
  // folder's record: what the next start needs lies elsewhere.
  ks_test::TempDir dir;
  const WorkingList list(dir.at("state/working"));
  leave_noted_partial(dir, "to");
  const std::string record = dir.at("to/" + std::string(ops::hidden::RECORD_NAME));
  for (off_t kept : {off_t{0}, off_t{10}}) {
    if (!ks_test::exists(dir.at("to/.D.kspart"))) leave_noted_partial(dir, "to");
    ASSERT_EQ(::truncate(record.c_str(), kept), 0);
    ops::recover_left(nullptr);
    EXPECT_EQ(ks_test::list_names(dir.at("to")), std::vector<std::string>{}) << kept;
    EXPECT_EQ(ks_test::list_names(list.folder), std::vector<std::string>{}) << kept;
  }
}

TEST(OpsRecover, APartialIsKnownByItsNameWhereAFuseVolumeNumbersItemsAnew) {
  // A FAT volume through FUSE may give a file a new inode number at each
  // fresh look-up, so the number a run noted is not the one the next start
  // sees. A partial (never the only copy of anything) is then known by its
  // name; an old item set aside is not.
  ks_test::LoopMount fs(ks_test::LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(fs);
  ks_test::TempDir dir;
  const WorkingList list(dir.at("state/working"));
  ASSERT_EQ(::mkdir(fs.at("to").c_str(), 0755), 0);
  ks_test::write_file(fs.at("to/.f.bin.kspart"), "half");
  ks_test::write_file(fs.at("to/.g.bin.ksbak"), "old");
  // A move's source waits at a partial's name, where an earlier copy's
  // partial of that name was noted too: the only copy of what was moved.
  ks_test::write_file(fs.at("to/.h.bin.kspart"), "moved");
  struct stat st;
  ASSERT_EQ(::lstat(fs.at("to/.f.bin.kspart").c_str(), &st), 0);
  {
    ops::hidden::Record run(fs.at("to"));
    ASSERT_EQ(run.claim("f.bin"), ops::hidden::Record::Claim::Ours);
    run.note(".f.bin.kspart", st.st_ino + 1000);
    run.mark(ops::hidden::OLD, ".g.bin.ksbak", st.st_ino + 1001, "g.bin");
    run.note(".h.bin.kspart", st.st_ino + 1002);
    run.mark(ops::hidden::MOVED, ".h.bin.kspart", st.st_ino + 1003, "h.bin");
    for (const char* name : {".f.bin.kspart", ".g.bin.ksbak", ".h.bin.kspart"}) run.keep(name);
    run.release("f.bin");
  }
  ops::recover_left(nullptr);
  EXPECT_FALSE(ks_test::exists(fs.at("to/.f.bin.kspart")));
  EXPECT_EQ(ks_test::file_text(fs.at("to/.g.bin.ksbak")), "old");
  EXPECT_EQ(ks_test::file_text(fs.at("to/.h.bin.kspart")), "moved");
}

TEST(OpsRecover, AJournalOfAFolderThatStoodAtThePathBeforeActsOnNothingThere) {
  // The folder a run was killed in was removed and another made at its path
  // (or another volume mounted there): the journal names nothing in it.
  ks_test::TempDir dir;
  const WorkingList list(dir.at("state/working"));
  leave_noted_partial(dir, "to");
  ASSERT_EQ(::rename(dir.at("to").c_str(), dir.at("gone").c_str()), 0);
  dir.write("to/.D.kspart", "another");
  ops::recover_left(nullptr);
  EXPECT_EQ(ks_test::file_text(dir.at("to/.D.kspart")), "another");
  EXPECT_EQ(ks_test::file_text(dir.at("gone/.D.kspart")), "half");
  EXPECT_EQ(ks_test::list_names(list.folder), std::vector<std::string>{});
}

TEST(OpsRecover, AReplaceKilledOnAFuseVolumeThatNumberedItsItemsAnewIsFinishedByWhatTheyWere) {
  // exFAT through FUSE gives an item a new number once the kernel forgets
  // it (memory pressure, a remount): the complete new folder and the old one
  // set aside are known by what they were when they were marked.
  ks_test::LoopMount fs(ks_test::LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(fs);
  ks_test::TempDir dir;
  const WorkingList list(dir.at("state/working"));
  // The Trash on the volume, as a volume's own Trash is.
  ks_test::FakeTrash trash;
  trash.bin = fs.at("bin");
  ASSERT_EQ(::mkdir(trash.bin.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(fs.at("to").c_str(), 0755), 0);
  make_new(fs.at("to/.D.kspart"));
  make_old(fs.at("to/.E.ksbak"));
  make_old(fs.at("to/F"));
  make_new(fs.at("to/.F.kspart"));
  struct stat d, e, f, fold;
  ASSERT_EQ(::lstat(fs.at("to/.D.kspart").c_str(), &d), 0);
  ASSERT_EQ(::lstat(fs.at("to/.E.ksbak").c_str(), &e), 0);
  ASSERT_EQ(::lstat(fs.at("to/.F.kspart").c_str(), &f), 0);
  ASSERT_EQ(::lstat(fs.at("to/F").c_str(), &fold), 0);
  // Killed with D's new folder ready and its name empty, E's old folder set
  // aside and its name empty, and F's new folder ready beside the old one.
  ASSERT_EQ(ks_test::in_child([&] {
              ops::hidden::Record run(fs.at("to"));
              (void)run.claim("D");
              const auto mark = [&](char m, const char* name, const struct stat& st,
                                    const char* target) {
                run.mark(m, name, st.st_ino + 1000, target,
                         ops::hidden::stamp_of(fs.at(std::string("to/") + name), st.st_ino));
              };
              mark(ops::hidden::READY, ".D.kspart", d, "D");
              mark(ops::hidden::OLD, ".E.ksbak", e, "E");
              mark(ops::hidden::READY, ".F.kspart", f, "F");
              // The old F, to lie at the partial's name once the two are
              // exchanged.
              run.mark(ops::hidden::OLD, ".F.kspart", fold.st_ino + 1000, "F",
                       ops::hidden::stamp_of(fs.at("to/F"), fold.st_ino));
              ::_exit(0);
              return true;
            }),
            ks_test::Ended::Killed);
  ops::recover_left(&trash);
  EXPECT_EQ(state_of(fs.at("to/D")), "new");
  EXPECT_EQ(state_of(fs.at("to/E")), "old");
  EXPECT_EQ(state_of(fs.at("to/F")), "new");
  EXPECT_EQ(ks_test::list_names(fs.at("to")), (std::vector<std::string>{"D", "E", "F"}));
  ASSERT_EQ(trash.taken, std::vector<std::string>{fs.at("to/F")});
  EXPECT_EQ(state_of(trash.bin + "/0"), "old");
}
