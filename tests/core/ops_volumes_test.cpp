// Copies and moves on file systems unlike the one the tests run on (exFAT
// through FUSE, case-folding ext4), each mounted by its test itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "core/workspace.hpp"
#include "support/fake_trash.hpp"
#include "support/fs_faults.hpp"
#include "support/job_fixtures.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;
using ks_test::LoopMount;

namespace {

std::atomic<bool> no_cancel{false};

std::string error_of(const model::Status& s) { return s ? "no error" : s.error().display(); }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// exFAT stores names as UTF-16: a hidden name cut inside a character is
// refused ("Invalid or incomplete multibyte or wide character").
TEST(OpsVolumes, ANameOf255BytesCommitsOnExFat) {
  LoopMount fs(LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(fs);
  const std::string name = "x" + repeat("\u00e9", 127);
  const std::string target = fs.at(name);
  ks_test::TempDir src;
  const std::string file = src.write("f/" + name, "new");
  const std::string tree = src.mkdir("t/" + name);
  src.write("t/" + name + "/in", "new");
  struct Case {
    const char* what;
    std::string source;
    std::string old;    // what is at the target first: "", "file" or "tree"
    std::string check;  // a file of the new item, below the target
  };
  const Case cases[] = {
      {"a file to a free name", file, "", ""},
      {"a file over a file", file, "file", ""},
      {"a folder to a free name", tree, "", "/in"},
      {"a folder over a folder", tree, "tree", "/in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ks_test::remove_tree(target);
    if (c.old == "file") ks_test::write_file(target, "old");
    if (c.old == "tree") {
      ::mkdir(target.c_str(), 0755);
      ks_test::write_file(target + "/old", "old");
    }
    const auto done =
        ops::commit_item(c.source, target, ops::Move::No, ops::Preserve::No,
                         c.old.empty() ? ops::Overwrite::No : ops::Overwrite::Yes, no_cancel);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(ks_test::file_text(target + c.check), "new");
    EXPECT_EQ(ks_test::list_names(fs.path()), std::vector<std::string>{name});
  }
}

namespace {

// Every path below `root`, hidden ones too, sorted.
std::vector<std::string> tree_of(const std::string& root, const std::string& below = "") {
  std::vector<std::string> out;
  for (const std::string& name : ks_test::list_names(below.empty() ? root : root + "/" + below)) {
    const std::string rel = below.empty() ? name : below + "/" + name;
    out.push_back(rel);
    struct stat st;
    if (::lstat((root + "/" + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      for (auto& inner : tree_of(root, rel)) out.push_back(std::move(inner));
    }
  }
  return out;
}

// `root` on a file system that ignores case holds one folder `a/d` (with a
// file and a subfolder), which `A/D` also names. Putting it inside itself or
// onto itself is refused whichever spelling each side uses, and nothing is
// touched.
void refuses_one_folder_under_two_spellings(const std::string& root, const std::string& bin) {
  for (const char* folder : {"/a", "/a/d", "/a/d/sub", "/b"})
    ::mkdir((root + folder).c_str(), 0755);
  ks_test::write_file(root + "/a/d/f", "data");
  ks_test::write_file(root + "/b/F", "other");
  const std::vector<std::string> before = tree_of(root);
  ks_test::FakeTrash trash;
  trash.bin = bin;
  const std::string inside = "Io: Cannot put a folder inside itself";
  const std::string onto = "Io: Cannot copy or move an item onto itself";
  auto commit = [&](const char* src, const char* dst, ops::Move move, ops::Overwrite overwrite) {
    return ops::commit_item(root + src, root + dst, move, ops::Preserve::Yes, overwrite, no_cancel,
                            ops::system_io(), &trash);
  };
  auto workspace = [&](const std::string& left) {
    auto made = workspace::Workspace::create(std::make_shared<ks_test::DiskSource>(), left, left);
    if (!made) throw std::runtime_error(made.error().display());
    return std::move(*made);
  };
  struct Case {
    const char* what;
    std::function<model::Status()> run;
    std::string error;
  };
  const Case cases[] = {
      {"copy into itself",
       [&] { return commit("/a/d", "/A/D/sub/d", ops::Move::No, ops::Overwrite::No); }, inside},
      {"copy into itself, the other way",
       [&] { return commit("/A/D", "/a/d/sub/D", ops::Move::No, ops::Overwrite::No); }, inside},
      {"move into itself",
       [&] { return commit("/a/d", "/A/D/sub/d", ops::Move::Yes, ops::Overwrite::No); }, inside},
      {"move into a folder still to be made inside itself",
       [&] { return commit("/a/d", "/A/d/new/d", ops::Move::Yes, ops::Overwrite::No); }, inside},
      {"synchronous move into itself",
       [&] { return ops::move_path(root + "/a/d", root + "/A/D/sub/d"); }, inside},
      {"move onto itself with overwrite",
       [&] { return commit("/a/d", "/A/d", ops::Move::Yes, ops::Overwrite::Yes); }, onto},
      {"copy onto itself with overwrite",
       [&] { return commit("/a/d", "/A/D", ops::Move::No, ops::Overwrite::Yes); }, onto},
      {"plan into itself",
       [&]() -> model::Status {
         auto ws = workspace(root + "/a");
         auto plan = ws.plan_transfer(workspace::Side::Left, ws.left.gen, root + "/A/D/sub", "d");
         if (!plan) return model::fail(plan.error());
         return {};
       },
       inside},
      {"import into itself",
       [&]() -> model::Status {
         auto ws = workspace(root + "/a/d/sub");
         auto done = ws.import_paths(workspace::Side::Left, ws.left.gen, {root + "/A/D"});
         if (!done) return model::fail(done.error());
         return {};
       },
       inside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.run()), c.error);
    EXPECT_EQ(tree_of(root), before);
    EXPECT_TRUE(trash.taken.empty());
  }
  // A name taken in another spelling is taken.
  auto ws = workspace(root + "/b");
  auto plan = ws.plan_transfer(workspace::Side::Left, ws.left.gen, root + "/A/d", "F");
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_TRUE(plan->at(0).exists);
}

}  // namespace

TEST(OpsVolumes, OneFolderUnderTwoSpellingsIsOneFolderOnExFat) {
  LoopMount fs(LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(fs);
  ::mkdir(fs.at("root").c_str(), 0755);
  ::mkdir(fs.at("bin").c_str(), 0755);
  refuses_one_folder_under_two_spellings(fs.at("root"), fs.at("bin"));
}

TEST(OpsVolumes, OneFolderUnderTwoSpellingsIsOneFolderOnCaseFoldingExt4) {
  LoopMount fs(LoopMount::Kind::CaseFoldingExt4);
  KS_NEED_MOUNT(fs);
  const std::string root = fs.casefold_dir("root");
  ASSERT_FALSE(root.empty()) << "cannot make a case-folding folder";
  ::mkdir(fs.at("bin").c_str(), 0755);
  refuses_one_folder_under_two_spellings(root, fs.at("bin"));
}

// A bind mount shows a folder under a second path that no link or ".." leads
// to; only the inode tells that it is the same folder. The tmpfs holds few
// inodes, so a copy that went on into itself would soon end, with a full disk.
TEST(OpsVolumes, AFolderShownAgainByABindMountIsNotPutInsideItself) {
  ks_test::TempDir t;
  const std::string root = t.mkdir("fs");
  auto small = ks_test::PlainMount::tmpfs(root, "size=4m,nr_inodes=400");
  KS_NEED_MOUNT(small);
  ks_test::write_file(t.mkdir("fs/src/d") + "/f", "data");
  const std::string view = t.mkdir("fs/view");
  auto shown = ks_test::PlainMount::bind(t.at("fs/src/d"), view);
  KS_NEED_MOUNT(shown);
  const std::vector<std::string> before = tree_of(root);
  const std::string inside = "Io: Cannot put a folder inside itself";
  const std::string src = t.at("fs/src/d");

  EXPECT_EQ(error_of(ops::check_not_inside(src, view + "/d")), inside);
  EXPECT_EQ(error_of(ops::commit_item(src, view + "/d", ops::Move::No, ops::Preserve::No,
                                      ops::Overwrite::No, no_cancel)),
            inside);
  EXPECT_EQ(tree_of(root), before);
  // The copy itself stops where it meets its own target in its source.
  EXPECT_EQ(error_of(ops::copy_tree(src, view + "/copy", ops::Preserve::No, no_cancel)), inside);
}

namespace {

// A tmpfs mounted at `folder`, holding `f` ("on the stick").
ks_test::PlainMount stick_at(const std::string& folder) {
  ::mkdir(folder.c_str(), 0755);
  auto m = ks_test::PlainMount::tmpfs(folder, "size=1m");
  if (m.mounted()) ks_test::write_file(folder + "/f", "on the stick");
  return m;
}

}  // namespace

// A mount point cannot be renamed; copying it and deleting the source would
// empty the mounted volume, so a move of one is refused before anything is
// touched, as `mv` refuses it.
TEST(OpsVolumes, AMountPointIsNotMoved) {
  ks_test::TempDir t;
  auto stick = stick_at(t.mkdir("src") + "/usb");
  KS_NEED_MOUNT(stick);
  t.mkdir("dst");
  const std::string refused = "Io: Cannot move " + t.at("src/usb") + ": it is a mount point";
  EXPECT_EQ(error_of(ops::commit_item(t.at("src/usb"), t.at("dst/usb"), ops::Move::Yes,
                                      ops::Preserve::Yes, ops::Overwrite::No, no_cancel)),
            refused);
  EXPECT_EQ(error_of(ops::move_path(t.at("src/usb"), t.at("dst/usb"))), refused);
  EXPECT_EQ(ks_test::file_text(t.at("src/usb/f")), "on the stick");
  EXPECT_TRUE(ks_test::list_names(t.at("dst")).empty());
  // A copy of it is a copy of what it holds.
  EXPECT_EQ(error_of(ops::copy_path(t.at("src/usb"), t.at("dst/usb"))), "no error");
  EXPECT_EQ(ks_test::file_text(t.at("dst/usb/f")), "on the stick");
}

// Deleting what a move copied away, or the folder an overwrite replaced,
// stays on their own file system: a volume mounted inside is left whole, with
// the folders that hold it, and the commit says so.
TEST(OpsVolumes, NoDeleteOfAMovedOrReplacedFolderCrossesAMountPoint) {
  ks_test::TempDir t;
  ks_test::write_file(t.mkdir("src/tree/sub") + "/b", "b");
  ks_test::write_file(t.at("src/tree/a"), "a");
  auto stick = stick_at(t.at("src/tree/usb"));
  KS_NEED_MOUNT(stick);
  t.mkdir("dst");

  // A move to another file system copies, then deletes the source.
  ks_test::FaultyFs elsewhere;
  elsewhere.elsewhere = true;
  EXPECT_EQ(
      error_of(ops::commit_item(t.at("src/tree"), t.at("dst/tree"), ops::Move::Yes,
                                ops::Preserve::Yes, ops::Overwrite::No, no_cancel, elsewhere)),
      "Io: " + t.at("src/tree/usb") + " lies on another file system: it was left where it was");
  EXPECT_EQ(tree_of(t.at("src")), (std::vector<std::string>{"tree", "tree/usb", "tree/usb/f"}));
  EXPECT_EQ(tree_of(t.at("dst")),
            (std::vector<std::string>{"tree", "tree/a", "tree/sub", "tree/sub/b", "tree/usb",
                                      "tree/usb/f"}));

  // The old folder of an overwrite, where no Trash takes it: set aside, then
  // deleted (no exchange of names here), or exchanged, then deleted.
  ks_test::write_file(t.mkdir("new") + "/n", "new");
  struct Case {
    const char* what;
    bool exchange;
    const char* hidden;
  };
  for (const Case& c :
       {Case{"set aside", false, ".tree.ksbak"}, Case{"exchanged", true, ".tree.kspart"}}) {
    SCOPED_TRACE(c.what);
    ks_test::remove_tree(t.at("dst"));
    ks_test::write_file(t.mkdir("dst/tree") + "/old", "old");
    auto old_stick = stick_at(t.at("dst/tree/usb"));
    KS_NEED_MOUNT(old_stick);
    ks_test::FaultyFs fs;
    fs.exchange = c.exchange;
    const std::string left = t.at("dst/") + c.hidden + "/usb";
    EXPECT_EQ(error_of(ops::commit_item(t.at("new"), t.at("dst/tree"), ops::Move::No,
                                        ops::Preserve::No, ops::Overwrite::Yes, no_cancel, fs)),
              "Io: " + left + " lies on another file system: it was left where it was");
    old_stick.moved_to(left);
    EXPECT_EQ(ks_test::file_text(t.at("dst/tree/n")), "new");
    EXPECT_EQ(ks_test::file_text(left + "/f"), "on the stick");
  }
}
