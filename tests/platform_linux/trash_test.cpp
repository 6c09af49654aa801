/*
 * Sends files, links and folders to the home Trash and checks the item under files/ and, in
 * several tests, the .trashinfo under info/ that says where it came from. The URI answered by
 * trash() leads to the item, and its last part names the info file. The last test reaches the
 * Trash through an overwriting commit_item and is given no URI, so it searches for the item by
 * content.
 */
#include "platform_linux/trash.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "core/ops.hpp"
#include "platform_linux/fixture.hpp"
#include "platform_linux/gio_util.hpp"

using ks_platform_linux::trash::LinuxTrash;

namespace {

std::string trash_home() { return std::string(g_get_user_data_dir()) + "/Trash"; }

// The trashed item's path, checked to lie in the test's own home Trash.
std::string trashed_path(const std::string& uri) {
  // A URI that gives no path becomes "", which the callers' checks then reject. Where the path
  // lies is not compared here; the first test does that itself.
  auto path = ks_platform_linux::gio::path_from_file_uri(uri);
  return path.value_or("");
}

}  // namespace

TEST(LinuxTrash, MovesItemAndWritesItsInfoFile) {
  ks_test::TempDir dir;
  ks_test::write_file(dir.at("report.txt"), "data");
  auto uri = LinuxTrash().trash(dir.at("report.txt"));
  ASSERT_TRUE(uri) << uri.error().display();
  EXPECT_TRUE(uri->starts_with("file:///"));
  const std::string where = trashed_path(*uri);
  ASSERT_TRUE(where.starts_with(trash_home() + "/files/")) << where;
  EXPECT_FALSE(ks_test::exists(dir.at("report.txt")));
  EXPECT_EQ(ks_test::file_text(where), "data");
  // The entry's name need not be the file's own when that was taken, so the info file is looked up
  // by where the item went.
  const std::string entry = where.substr(where.rfind('/') + 1);
  auto info = ks_test::file_text(trash_home() + "/info/" + entry + ".trashinfo");
  ASSERT_NE(info, "") << "no info file";
  EXPECT_NE(info.find("Path=" + dir.path() + "/report.txt"), std::string::npos) << info;
}

TEST(LinuxTrash, SameNameTwiceGetsTwoPlacesAndRawBytesSurvive) {
  ks_test::TempDir dir;
  LinuxTrash trash;
  // The byte 0xff is not valid UTF-8, so the item is found again only if its name is kept as
  // bytes, through the URI and back.
  const std::string name = "twin\xff.tar.gz";
  ks_test::write_file(dir.at(name), "one");
  auto first = trash.trash(dir.at(name));
  ks_test::write_file(dir.at(name), "two");
  auto second = trash.trash(dir.at(name));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(ks_test::file_text(trashed_path(*first)), "one");
  EXPECT_EQ(ks_test::file_text(trashed_path(*second)), "two");
}

TEST(LinuxTrash, LinkGoesItselfAndItsTargetStays) {
  ks_test::TempDir dir;
  ks_test::write_file(dir.at("target"), "keep");
  ASSERT_EQ(::symlink("target", (dir.at("link")).c_str()), 0);
  auto uri = LinuxTrash().trash(dir.at("link"));
  ASSERT_TRUE(uri) << uri.error().display();
  EXPECT_FALSE(ks_test::exists(dir.at("link")));
  EXPECT_EQ(ks_test::file_text(dir.at("target")), "keep");
  struct stat st;
  // lstat looks at the link itself; its relative target is no longer beside it in the Trash.
  ASSERT_EQ(::lstat(trashed_path(*uri).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(LinuxTrash, FolderMovesWithItsContents) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("box")).c_str(), 0755), 0);
  ks_test::write_file(dir.at("box/inner"), "x");
  auto uri = LinuxTrash().trash(dir.at("box"));
  ASSERT_TRUE(uri);
  EXPECT_EQ(ks_test::file_text(trashed_path(*uri) + "/inner"), "x");
}

TEST(LinuxTrash, AnOldFolderSetAsideUnderAHiddenNameGoesInUnderItsOwnNameAndPlace) {
  // A replace moved the old folder "proj" to ".proj.kspart" before it goes;
  // in the Trash it is "proj", to be put back at "proj". A second one takes
  // the next free name.
  ks_test::TempDir dir;
  LinuxTrash trash;
  std::vector<std::string> entries;
  for (const char* text : {"one", "two"}) {
    // Succeeds the second time only because the first pass moved the folder away. "proj" itself is
    // never created: it only gives trash_as the name and the origin.
    ASSERT_EQ(::mkdir(dir.at(".proj.kspart").c_str(), 0755), 0);
    ks_test::write_file(dir.at(".proj.kspart/inner"), text);
    auto uri = trash.trash_as(dir.at(".proj.kspart"), dir.at("proj"));
    ASSERT_TRUE(uri) << uri.error().display();
    const std::string where = trashed_path(*uri);
    EXPECT_EQ(ks_test::file_text(where + "/inner"), text);
    const std::string entry = where.substr(where.rfind('/') + 1);
    entries.push_back(entry);
    const auto info = ks_test::file_text(trash_home() + "/info/" + entry + ".trashinfo");
    // The line break is part of the match: without it "/proj" would also match a longer name.
    EXPECT_NE(info.find("Path=" + dir.path() + "/proj\n"), std::string::npos) << info;
    EXPECT_FALSE(ks_test::exists(trash_home() + "/info/.proj.kspart.trashinfo"));
  }
  // Only the start is compared, as the form of the second free name is left open.
  EXPECT_EQ(entries[0].substr(0, 4), "proj");
  EXPECT_EQ(entries[1].substr(0, 4), "proj");
  EXPECT_NE(entries[0], entries[1]);
}

TEST(LinuxTrash, MissingPathIsAnErrorAndTouchesNothing) {
  ks_test::TempDir dir;
  auto got = LinuxTrash().trash(dir.at("absent"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ks_core::model::CoreError::Kind::Io);
  EXPECT_FALSE(got.error().text.empty());
}

TEST(LinuxTrash, AFolderReplacedByAnOverwriteLandsInTheTrashWithItsInfoFile) {
  ks_test::TempDir dir;
  dir.write("src/a", "new");
  dir.write("dst/a", "old");
  dir.write("dst/extra_only_in_target.txt", "keep");
  LinuxTrash trash;
  std::atomic<bool> no_cancel{false};
  // Source and target are both folders with an "a"; the old target is replaced whole, not merged
  // into, so its extra file goes with it.
  ASSERT_TRUE(ks_core::ops::commit_item(dir.at("src"), dir.at("dst"), ks_core::ops::Move::No,
                                        ks_core::ops::Preserve::Yes, ks_core::ops::Overwrite::Yes,
                                        no_cancel, ks_core::ops::system_io(), &trash));
  EXPECT_EQ(ks_test::file_text(dir.at("dst/a")), "new");
  EXPECT_FALSE(ks_test::exists(dir.at("dst/extra_only_in_target.txt")));
  // The old folder is in the Trash under its own name, and its info file
  // says where it came from, so it can be put back.
  std::string entry;
  for (const std::string& name : ks_test::list_names(trash_home() + "/files")) {
    if (ks_test::file_text(trash_home() + "/files/" + name + "/extra_only_in_target.txt") ==
        "keep") {
      entry = name;
    }
  }
  // Fails too when nothing was found, as entry is then empty.
  ASSERT_TRUE(entry.starts_with("dst")) << entry;
  const std::string info = ks_test::file_text(trash_home() + "/info/" + entry + ".trashinfo");
  EXPECT_NE(info.find("Path=" + dir.at("dst") + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
}
