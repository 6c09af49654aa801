// Copies and moves on file systems unlike the one the tests run on (exFAT
// through FUSE, case-folding ext4), each mounted by its test itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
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

// A folder that holds a mount point is never renamed away with the volume
// inside (into the Trash, to a hidden name, to another folder), nor copied
// and deleted, nor deleted: each way is refused before anything is touched,
// naming the mount, wherever the commit would have gone on by another step.
TEST(OpsVolumes, AFolderThatHoldsAMountIsNeitherMovedNorReplacedNorDeleted) {
  ks_test::TempDir t;
  ks_test::write_file(t.mkdir("src/proj") + "/a", "a");
  auto stick = stick_at(t.at("src/proj/usb"));
  KS_NEED_MOUNT(stick);
  ks_test::write_file(t.mkdir("dst/proj") + "/old", "old");
  auto old_stick = stick_at(t.at("dst/proj/usb2"));
  KS_NEED_MOUNT(old_stick);
  ks_test::write_file(t.mkdir("new/proj") + "/n", "new");
  ks_test::write_file(t.at("new/file"), "file");
  // A target on a file system of its own: no rename reaches it from here.
  const std::string volume = t.mkdir("vol");
  auto other = ks_test::PlainMount::tmpfs(volume, "size=1m");
  KS_NEED_MOUNT(other);
  ks_test::write_file(t.mkdir("vol/proj") + "/old", "old");
  auto inner = stick_at(t.at("vol/proj/usb3"));
  KS_NEED_MOUNT(inner);
  t.mkdir("bin");
  const std::vector<std::string> before = tree_of(t.path());

  ks_test::FakeTrash trash;
  trash.bin = t.at("bin");
  ks_test::FaultyFs no_exchange;
  no_exchange.exchange = false;
  ks_test::FaultyFs elsewhere;
  elsewhere.elsewhere = true;
  auto commit = [&](const char* src, const char* dst, ops::Move move, ops::Overwrite overwrite,
                    ops::FileIo& io, platform::Trash* bin) {
    return ops::commit_item(t.at(src), t.at(dst), move, ops::Preserve::No, overwrite, no_cancel, io,
                            bin);
  };
  const auto yes = ops::Overwrite::Yes;
  const std::string replaced = "Io: Cannot replace " + t.at("dst/proj") + ": " +
                               t.at("dst/proj/usb2") + " is mounted inside it";
  const std::string moved =
      "Io: Cannot move " + t.at("src/proj") + ": " + t.at("src/proj/usb") + " is mounted inside it";
  struct Case {
    const char* what;
    std::function<model::Status()> run;
    std::string error;
  };
  const Case cases[] = {
      {"replaced by a copy, the old one to the Trash",
       [&] { return commit("new/proj", "dst/proj", ops::Move::No, yes, ops::system_io(), &trash); },
       replaced},
      {"replaced by a copy, the names exchanged",
       [&] {
         return commit("new/proj", "dst/proj", ops::Move::No, yes, ops::system_io(), nullptr);
       },
       replaced},
      {"replaced by a copy, the old one set aside",
       [&] { return commit("new/proj", "dst/proj", ops::Move::No, yes, no_exchange, nullptr); },
       replaced},
      {"replaced by a file",
       [&] {
         return commit("new/file", "dst/proj", ops::Move::No, yes, ops::system_io(), nullptr);
       },
       replaced},
      {"replaced by a move, the old one to the Trash",
       [&] {
         return commit("new/proj", "dst/proj", ops::Move::Yes, yes, ops::system_io(), &trash);
       },
       replaced},
      {"replaced by a move, the old one set aside",
       [&] { return commit("new/proj", "dst/proj", ops::Move::Yes, yes, no_exchange, nullptr); },
       replaced},
      {"replaced on a file system of its own",
       [&] { return commit("new/proj", "vol/proj", ops::Move::No, yes, ops::system_io(), &trash); },
       "Io: Cannot replace " + t.at("vol/proj") + ": " + t.at("vol/proj/usb3") +
           " is mounted inside it"},
      {"moved by a rename",
       [&] {
         return commit("src/proj", "dst/moved", ops::Move::Yes, ops::Overwrite::No,
                       ops::system_io(), nullptr);
       },
       moved},
      {"moved by a copy and a delete",
       [&] {
         return commit("src/proj", "dst/moved", ops::Move::Yes, ops::Overwrite::No, elsewhere,
                       nullptr);
       },
       moved},
      {"moved as a later item of a run, renamed without a look at the target",
       [&]() -> model::Status {
         ops::Committer run({ops::Move::Yes, ops::Preserve::No, nullptr, nullptr, nullptr});
         if (auto first = run.commit(t.at("new/file"), t.at("dst/file"), ops::Overwrite::No);
             !first) {
           return first;
         }
         auto second = run.commit(t.at("src/proj"), t.at("dst/moved"), ops::Overwrite::No);
         // The file went, as it should: it comes back for the next case.
         (void)run.finish();
         ::rename(t.at("dst/file").c_str(), t.at("new/file").c_str());
         return second;
       },
       moved},
      {"moved synchronously", [&] { return ops::move_path(t.at("src/proj"), t.at("dst/moved")); },
       moved},
      {"deleted", [&] { return ops::delete_path(t.at("src/proj")); },
       "Io: Cannot delete " + t.at("src/proj") + ": " + t.at("src/proj/usb") +
           " is mounted inside it"},
      {"the mount point itself deleted", [&] { return ops::delete_path(t.at("src/proj/usb")); },
       "Io: Cannot delete " + t.at("src/proj/usb") + ": it is a mount point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.run()), c.error);
    EXPECT_EQ(tree_of(t.path()), before);
    EXPECT_TRUE(trash.taken.empty());
  }
}

// A volume mounted inside a folder after the commit looked at the mount
// table is still never deleted through it: removing the moved source or the
// replaced old folder stays on its own file system, and the error says
// where the volume now is.
TEST(OpsVolumes, AVolumeMountedDuringACommitIsLeftWhereTheErrorSays) {
  ks_test::TempDir t;
  ks_test::write_file(t.mkdir("src/tree/sub") + "/b", "b");
  t.mkdir("src/tree/usb");
  t.mkdir("dst");
  ks_test::write_file(t.mkdir("new") + "/n", "new");

  // Mounts a stick on the folder `at` (there from the start) at the first
  // step of the commit that goes through the seam: after its look at the
  // mount table, before anything is copied or renamed.
  struct MountingFs : ks_test::FaultyFs {
    std::string at;
    std::optional<ks_test::PlainMount> stick;
    void mount() {
      if (!stick) stick.emplace(stick_at(at));
    }
    int open_at(int dir_fd, const char* path, int flags, mode_t mode) override {
      mount();
      return FaultyFs::open_at(dir_fd, path, flags, mode);
    }
    int mkdir_at(int dir_fd, const char* path, mode_t mode) override {
      mount();
      return FaultyFs::mkdir_at(dir_fd, path, mode);
    }
    int rename_at(int old_dir, const char* from, int new_dir, const char* to,
                  unsigned flags) override {
      mount();
      return FaultyFs::rename_at(old_dir, from, new_dir, to, flags);
    }
  };

  // A move to another file system copies, then deletes the source: the
  // volume stays in the source, where it was.
  {
    MountingFs fs;
    fs.elsewhere = true;
    fs.at = t.at("src/tree/usb");
    EXPECT_EQ(
        error_of(ops::commit_item(t.at("src/tree"), t.at("dst/tree"), ops::Move::Yes,
                                  ops::Preserve::Yes, ops::Overwrite::No, no_cancel, fs)),
        "Io: " + t.at("src/tree/usb") + " lies on another file system: it was left where it was");
    ASSERT_TRUE(fs.stick);
    KS_NEED_MOUNT(*fs.stick);
    EXPECT_EQ(tree_of(t.at("src")), (std::vector<std::string>{"tree", "tree/usb", "tree/usb/f"}));
    EXPECT_EQ(tree_of(t.at("dst")), (std::vector<std::string>{"tree", "tree/sub", "tree/sub/b",
                                                              "tree/usb", "tree/usb/f"}));
  }

  // The old folder of an overwrite, where no Trash takes it: exchanged with
  // the copy, or set aside first, then deleted: the volume went with it.
  struct Case {
    const char* what;
    bool exchange;
    const char* hidden;
  };
  for (const Case& c :
       {Case{"exchanged", true, ".tree.kspart"}, Case{"set aside", false, ".tree.ksbak"}}) {
    SCOPED_TRACE(c.what);
    ks_test::remove_tree(t.at("dst"));
    ks_test::write_file(t.mkdir("dst/tree") + "/old", "old");
    t.mkdir("dst/tree/usb");
    MountingFs fs;
    fs.exchange = c.exchange;
    fs.at = t.at("dst/tree/usb");
    const std::string hidden = t.at("dst/") + c.hidden;
    EXPECT_EQ(error_of(ops::commit_item(t.at("new"), t.at("dst/tree"), ops::Move::No,
                                        ops::Preserve::No, ops::Overwrite::Yes, no_cancel, fs)),
              "Io: " + t.at("dst/tree") + " is in place, but the old one could not be deleted (" +
                  hidden + "/usb lies on another file system); what is left of it is at " + hidden);
    ASSERT_TRUE(fs.stick);
    KS_NEED_MOUNT(*fs.stick);
    fs.stick->moved_to(hidden + "/usb");
    EXPECT_EQ(ks_test::file_text(t.at("dst/tree/n")), "new");
    EXPECT_EQ(ks_test::file_text(hidden + "/usb/f"), "on the stick");
  }
}
