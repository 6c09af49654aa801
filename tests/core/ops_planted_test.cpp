// Nothing found in a folder decides what a run or the next start removes or
// renames: a record planted, unpacked, synced or copied in from another folder
// acts on nothing, and only hidden names of the program's own forms, inside
// their own folder, are ever taken for what a stopped run left.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "core/ops_hidden.hpp"
#include "core/ops_recover.hpp"
#include "support/fake_trash.hpp"
#include "support/fs_faults.hpp"
#include "support/temp_dir.hpp"
#include "support/working_list.hpp"

using namespace ks_core;

namespace {

std::atomic<bool> no_cancel{false};

// The first line this program writes in a record of its own.
constexpr std::string_view RECORD_HEAD = "Hidden copies made by Tarvelo; do not edit.\n";

using ks_test::WorkingList;

ino_t ino_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Every item below `root` (its path from there) with its inode and what a
// file holds: the whole tree as a user would miss any of it.
void walk(const std::string& root, const std::string& rel,
          std::map<std::string, std::string>& out) {
  for (const std::string& name : ks_test::list_names(root + rel)) {
    const std::string path = root + rel + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // What a file holds, by a digest: a record of many entries stays short
    // in a failure's message.
    out[rel + "/" + name] =
        std::to_string(st.st_ino) +
        (S_ISDIR(st.st_mode)
             ? " dir"
             : " " + std::to_string(std::hash<std::string>{}(ks_test::file_text(path))));
    if (S_ISDIR(st.st_mode)) walk(root, rel + "/" + name, out);
  }
}
std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> out;
  walk(root, "", out);
  return out;
}

// One entry as a record holds it: "<inode> <name>" and a NUL, or a marked one.
std::string entry(unsigned long long ino, const std::string& name) {
  return std::to_string(ino) + " " + name + std::string(1, '\0');
}
std::string marked(char mark, unsigned long long ino, const std::string& name,
                   const std::string& target) {
  return mark + std::to_string(ino) + " " + name + "/" + target + std::string(1, '\0');
}

// A folder P holding a file, a folder of photos, and X, where the user's
// record sits.
struct Planted {
  ks_test::TempDir dir;
  WorkingList list{dir.at("state/working")};
  ks_test::FakeTrash trash;
  std::string p = dir.at("P"), x = dir.at("P/X");
  Planted() {
    dir.write("P/keep.txt", "keep");
    dir.write("P/photos/p.jpg", "jpeg");
    dir.write("P/X/.notes", "mine");
    dir.write("P/X/visible.txt", "visible");
    dir.write("P/X/.mine.kspart", "not a copy of ours");
    dir.write("src/one.txt", "one");
    dir.mkdir("bin");
    trash.bin = dir.at("bin");
  }
  // One file copied into X, then the program started again.
  void copy_then_start() {
    const auto copied =
        ops::commit_item(dir.at("src/one.txt"), x + "/one.txt", ops::Move::No, ops::Preserve::No,
                         ops::Overwrite::No, no_cancel, ops::system_io(), &trash);
    ASSERT_TRUE(copied.has_value()) << copied.error().display();
    ops::recover_left(&trash);
  }
};

}  // namespace

TEST(OpsPlanted, ARecordFoundInAFolderActsOnNothingAtTheNextStart) {
  Planted t;
  // Entries for numbers around P's inode, named "..", and one naming X
  // itself "."; the visible items and a hidden one that is no form of ours
  // by their own numbers; marked entries that would put things in place or
  // set them aside, for names that lead out of the folder.
  const unsigned long long parent = ino_of(t.p), self = ino_of(t.x);
  std::string record(RECORD_HEAD);
  for (unsigned long long n = parent > 2000 ? parent - 2000 : 1; n < parent + 2000; ++n) {
    record += entry(n, "..");
  }
  record += entry(self, ".");
  record += entry(ino_of(t.x + "/visible.txt"), "visible.txt");
  record += entry(ino_of(t.x + "/.notes"), ".notes");
  record += entry(ino_of(t.x + "/.mine.kspart"), ".mine.kspart");
  record += marked('o', parent, "..", "keep.txt");
  record += marked('r', ino_of(t.x + "/.mine.kspart"), ".mine.kspart", "..");
  record += marked('p', ino_of(t.x + "/visible.txt"), "visible.txt", "visible.txt");
  ks_test::write_file(t.x + "/.tarvelo.ksmade", record, 0600);
  const auto before = tree_of(t.dir.path());

  t.copy_then_start();

  auto after = tree_of(t.dir.path());
  ASSERT_EQ(after.erase("/P/X/one.txt"), 1u);
  EXPECT_EQ(ks_test::file_text(t.x + "/one.txt"), "one");
  // Only what the program itself keeps (its state folder) may differ.
  std::erase_if(after, [](const auto& item) { return item.first.starts_with("/state"); });
  auto expected = before;
  std::erase_if(expected, [](const auto& item) { return item.first.starts_with("/state"); });
  EXPECT_EQ(after, expected);
  EXPECT_EQ(t.trash.taken, std::vector<std::string>{});
}

TEST(OpsPlanted, ARecordCopiedInFromAnotherFolderActsOnNothingThere) {
  // A run killed in A leaves a partial its journal knows; A is then copied
  // to B by hard links (as snapshot backups do), so B holds A's record and
  // the very same partial, and a file is copied into B: the start clears A's
  // partial and nothing in B.
  Planted t;
  t.dir.mkdir("A");
  t.dir.mkdir("B");
  {
    ops::hidden::Record run(t.dir.at("A"));
    ASSERT_EQ(run.claim("D"), ops::hidden::Record::Claim::Ours);
    t.dir.write("A/.D.kspart", "half");
    run.note(".D.kspart", ino_of(t.dir.at("A/.D.kspart")));
    run.keep(".D.kspart");
    run.release("D");
  }
  ASSERT_TRUE(ks_test::exists(t.dir.at("A/.tarvelo.ksmade")));
  for (const char* name : {"/.tarvelo.ksmade", "/.D.kspart"}) {
    ASSERT_EQ(::link((t.dir.at("A") + name).c_str(), (t.dir.at("B") + name).c_str()), 0);
  }
  ASSERT_TRUE(ops::commit_item(t.dir.at("src/one.txt"), t.dir.at("B/one.txt"), ops::Move::No,
                               ops::Preserve::No, ops::Overwrite::No, no_cancel)
                  .has_value());
  const auto b = tree_of(t.dir.at("B"));

  ops::recover_left(&t.trash);

  EXPECT_EQ(ks_test::list_names(t.dir.at("A")), std::vector<std::string>{});
  EXPECT_EQ(tree_of(t.dir.at("B")), b);
  EXPECT_EQ(ks_test::file_text(t.dir.at("B/.D.kspart")), "half");
  EXPECT_EQ(ks_test::list_names(t.list.folder), std::vector<std::string>{});
}

TEST(OpsPlanted, OnlyHiddenNamesOfTheProgramsOwnFormsAreEverTakenForWhatARunMade) {
  struct Case {
    std::string_view name;
    bool ours;
  };
  const Case cases[] = {
      {".D.kspart", true},
      {".D.ksbak", true},
      {".D.kspart~3", true},
      {".D.ksbak~r", true},
      {".a b.txt.kspart", true},
      {".", false},
      {"..", false},
      {"D", false},
      {"D.kspart", false},
      {".kspart", false},
      {"..kspart", false},
      {".notes", false},
      {".D.kspart~", false},
      {".D.kspart~x", false},
      {".D.ksmade", false},
      {".tarvelo.ksmade", false},
      {"../.D.kspart", false},
      {".D.kspart/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops::hidden::own_form(c.name), c.ours) << c.name;
  }
}

TEST(OpsPlanted, AJournalEntryNamingAnythingButAHiddenItemOfOursIsDroppedAsItIsRead) {
  // Even the user's own state folder, should it be edited by hand, cannot
  // make the start act on ".", "..", a visible name or a hidden name of
  // another program.
  Planted t;
  ks_test::write_file(t.x + "/.D.kspart", "ours");
  {
    // A journal of X with one entry of ours, made by a run.
    ops::hidden::Record run(t.x);
    ASSERT_EQ(run.claim("D"), ops::hidden::Record::Claim::Ours);
    run.note(".D.kspart", ino_of(t.x + "/.D.kspart"));
    run.keep(".D.kspart");
    run.release("D");
  }
  const std::vector<std::string> journals = ks_test::list_names(t.list.folder);
  ASSERT_EQ(journals.size(), 1u);
  const std::string journal = t.list.folder + "/" + journals[0];
  std::string text = ks_test::file_text(journal);
  text += entry(ino_of(t.p), "..");
  text += entry(ino_of(t.x), ".");
  text += entry(ino_of(t.x + "/visible.txt"), "visible.txt");
  text += entry(ino_of(t.x + "/.notes"), ".notes");
  text += marked('o', ino_of(t.p), "..", "keep.txt");
  text += marked('r', ino_of(t.x + "/.D.kspart"), ".D.kspart", "..");
  ks_test::write_file(journal, text, 0600);
  // The partial and the record go; nothing else changes.
  auto before = tree_of(t.dir.path());
  ASSERT_EQ(before.erase("/P/X/.D.kspart"), 1u);
  ASSERT_EQ(before.erase("/P/X/.tarvelo.ksmade"), 1u);

  ops::recover_left(&t.trash);

  auto after = tree_of(t.dir.path());
  std::erase_if(before, [](const auto& item) { return item.first.starts_with("/state"); });
  std::erase_if(after, [](const auto& item) { return item.first.starts_with("/state"); });
  EXPECT_EQ(after, before);
}

TEST(OpsPlanted, AKillBetweenTheRemovalsOfARecordAndItsJournalLeavesTheNextStartAbleToFinish) {
  // The last two steps of a replace: the record goes, then the journal. A
  // kill between them leaves a journal that names nothing, which the next
  // start clears; nothing is left in the folder where no start looks.
  Planted t;
  t.dir.write("to/D", "old");
  t.dir.write("from/D", "new");
  const ks_test::Ended ended = ks_test::in_child([&] {
    ops::hidden::after_record_removed = [] { ::_exit(0); };
    return ops::commit_item(t.dir.at("from/D"), t.dir.at("to/D"), ops::Move::No, ops::Preserve::No,
                            ops::Overwrite::Yes, no_cancel)
        .has_value();
  });
  ASSERT_EQ(ended, ks_test::Ended::Killed);
  EXPECT_EQ(ks_test::list_names(t.dir.at("to")), std::vector<std::string>{"D"});
  EXPECT_EQ(ks_test::file_text(t.dir.at("to/D")), "new");
  ASSERT_EQ(ks_test::list_names(t.list.folder).size(), 1u);

  ops::recover_left(&t.trash);

  EXPECT_EQ(ks_test::list_names(t.dir.at("to")), std::vector<std::string>{"D"});
  EXPECT_EQ(ks_test::list_names(t.list.folder), std::vector<std::string>{});
}
