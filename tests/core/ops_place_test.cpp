/*
 * Exercises creating, deleting, renaming, copying and moving items on a real file system, with the
 * weight on what these operations must refuse and leave untouched. Each test builds its own
 * temporary folder, so nothing carries over from one to the next, then runs the operation and
 * looks at both its result and the disk, since an error alone does not prove that nothing was
 * changed. Links are inspected without following them, through the two helpers below. The last two
 * tests run the operation as another user, because permission bits do not stop root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "core/ops.hpp"
#include "support/as_nobody.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

// The text in angle brackets makes a failed comparison say that the item was no link, instead of
// showing an empty string.
std::string link_target(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink writes no terminating NUL, so the string has to be built from the returned length.
  return n < 0 ? "<not a link>" : std::string(buf, static_cast<std::size_t>(n));
}

// lstat describes a link itself, not its target. The 0 for a missing item matches none of the
// S_IS... tests, so such a check fails as it should.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

TEST(OpsPlace, CreateDirRefusesAnythingAtThePathAlsoADanglingLink) {
  ks_test::TempDir dir;
  dir.write("file", "x");
  // An existence check that follows links would take this name for free.
  ASSERT_EQ(::symlink((dir.at("nowhere")).c_str(), (dir.at("dangling")).c_str()), 0);
  for (const char* taken : {"file", "dangling"}) {
    EXPECT_EQ(ops::create_dir(dir.at(taken)).error().display(), "Io: That name already exists");
  }
  EXPECT_FALSE(ks_test::exists(dir.at("nowhere")));
  // A missing parent is an error here; create_dir does not make it, while copying a file does.
  EXPECT_EQ(ops::create_dir(dir.at("missing/child")).error(), model::CoreError::not_found());
  ASSERT_TRUE(ops::create_dir(dir.at("new")));
  EXPECT_TRUE(S_ISDIR(mode_of(dir.at("new"))));
}

TEST(OpsPlace, DeleteRemovesLinksNeverTheirTargets) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("keep")).c_str(), 0755), 0);
  dir.write("keep/precious", "data");
  ASSERT_EQ(::mkdir((dir.at("tree")).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir.at("tree/sub")).c_str(), 0755), 0);
  dir.write("tree/sub/f", "x");
  // One link lies deep inside the deleted tree and one is deleted directly, so both ways of
  // reaching "keep" are covered.
  ASSERT_EQ(::symlink((dir.at("keep")).c_str(), (dir.at("tree/sub/to_keep")).c_str()), 0);
  ASSERT_EQ(::symlink((dir.at("keep")).c_str(), (dir.at("top_link")).c_str()), 0);

  ASSERT_TRUE(ops::delete_path(dir.at("top_link")));
  EXPECT_FALSE(ks_test::exists(dir.at("top_link")));
  ASSERT_TRUE(ops::delete_path(dir.at("tree")));
  EXPECT_FALSE(ks_test::exists(dir.at("tree")));
  EXPECT_EQ(ks_test::file_text(dir.at("keep/precious")), "data");
  EXPECT_EQ(ops::delete_path(dir.at("tree")).error(), model::CoreError::not_found());
}

TEST(OpsPlace, RenameRefusesAnExistingTargetAndKeepsBoth) {
  ks_test::TempDir dir;
  dir.write("a", "A");
  // The byte FE cannot occur in UTF-8: the name on disk keeps it, while the message shows U+FFFD
  // in its place.
  dir.write("b\xFE", "B");
  ASSERT_EQ(::symlink((dir.at("nowhere")).c_str(), (dir.at("dangling")).c_str()), 0);
  auto r = ops::rename_path(dir.at("a"), dir.at("b\xFE"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: " + dir.path() + "/b\uFFFD already exists");
  // A plain rename(2) would silently replace the dangling link, as it does any existing file.
  EXPECT_FALSE(ops::rename_path(dir.at("a"), dir.at("dangling")));
  EXPECT_EQ(ks_test::file_text(dir.at("a")), "A");
  EXPECT_EQ(ks_test::file_text(dir.at("b\xFE")), "B");
  EXPECT_EQ(link_target(dir.at("dangling")), dir.at("nowhere"));
}

TEST(OpsPlace, RenameChangesOnlyTheLetterCaseAndHandlesRawBytes) {
  ks_test::TempDir dir;
  dir.write("report", "R");
  ASSERT_TRUE(ops::rename_path(dir.at("report"), dir.at("Report")));
  // This holds only where the temporary folder's file system tells upper from lower case;
  // elsewhere the old spelling would still find the file.
  EXPECT_FALSE(ks_test::exists(dir.at("report")));
  EXPECT_EQ(ks_test::file_text(dir.at("Report")), "R");
  // FF is never valid in UTF-8 and C3 is a lead byte with nothing after it, so the name must pass
  // through as bytes.
  ASSERT_TRUE(ops::rename_path(dir.at("Report"), dir.at("r\xFF\xC3")));
  EXPECT_EQ(ks_test::file_text(dir.at("r\xFF\xC3")), "R");
}

TEST(OpsPlace, CopyRefusesAnExistingTargetAndNeverWritesThroughALink) {
  ks_test::TempDir dir;
  dir.write("src", "new");
  dir.write("old", "old");
  ASSERT_EQ(::symlink((dir.at("pointee")).c_str(), (dir.at("dangling")).c_str()), 0);
  EXPECT_EQ(ops::copy_path(dir.at("src"), dir.at("old")).error().display(),
            "Io: " + (dir.at("old")) + " already exists");
  EXPECT_EQ(ks_test::file_text(dir.at("old")), "old");
  EXPECT_FALSE(ops::copy_path(dir.at("src"), dir.at("dangling")));
  // Opening the link for writing with O_CREAT would have created this file.
  EXPECT_FALSE(ks_test::exists(dir.at("pointee")));
}

TEST(OpsPlace, MoveOntoItselfIsRefusedAndDeletesNothing) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("folder")).c_str(), 0755), 0);
  dir.write("folder/f", "data");
  // Both names now share one inode. rename(2) between two such names reports success and does
  // nothing, so the refusal needs a check of its own.
  ASSERT_EQ(::link((dir.at("folder/f")).c_str(), (dir.at("hard")).c_str()), 0);
  ASSERT_EQ(::symlink((dir.at("folder")).c_str(), (dir.at("via")).c_str()), 0);
  struct Case {
    std::string src, dst;
  };
  // Three spellings of the same item that comparing the path strings would miss: a trailing slash,
  // a second hard link, and a way through a linked folder.
  for (const auto& c :
       {Case{dir.at("folder"), dir.at("folder/")}, Case{dir.at("folder/f"), dir.at("hard")},
        Case{dir.at("folder/f"), dir.at("via/f")}}) {
    auto r = ops::move_path(c.src, c.dst);
    ASSERT_FALSE(r) << c.dst;
    EXPECT_EQ(r.error().display(), "Io: Cannot copy or move an item onto itself");
  }
  EXPECT_EQ(ks_test::file_text(dir.at("folder/f")), "data");
  EXPECT_EQ(ks_test::file_text(dir.at("hard")), "data");
}

TEST(OpsPlace, MoveRenamesWithinAVolumeAndKeepsALinkAsALink) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("target")).c_str(), 0755), 0);
  // The target is relative, so the later comparison also shows that its text was kept and not
  // resolved to a full path.
  ASSERT_EQ(::symlink("target", (dir.at("link")).c_str()), 0);
  ASSERT_TRUE(ops::move_path(dir.at("link"), dir.at("moved")));
  EXPECT_EQ(link_target(dir.at("moved")), "target");
  EXPECT_FALSE(ks_test::exists(dir.at("link")));
}

TEST(OpsPlace, CopyPutsAFolderIntoItselfNever) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("a")).c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir.at("a")).c_str(), (dir.at("alias")).c_str()), 0);
  // "alias/inner" really lies at "a/inner", which shows only once the link is resolved; the text
  // of the two paths shares no prefix beyond the temporary folder.
  EXPECT_EQ(ops::copy_path(dir.at("a"), dir.at("alias/inner")).error().display(),
            "Io: Cannot put a folder inside itself");
  // Here "a/b" does not exist yet, so the check has to work for a target whose parent is missing.
  EXPECT_EQ(ops::move_path(dir.at("a"), dir.at("a/b/c")).error().display(),
            "Io: Cannot put a folder inside itself");
  EXPECT_FALSE(ks_test::exists(dir.at("a/inner")));
}

TEST(OpsPlace, CopiedFoldersKeepLinksAsLinksAlsoALoop) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("src")).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir.at("src/sub")).c_str(), 0755), 0);
  dir.write("src/sub/f", "file");
  // Followed, this would lead from src/sub back to src, and a copy would descend without end.
  ASSERT_EQ(::symlink("..", (dir.at("src/sub/up")).c_str()), 0);  // a loop
  ASSERT_EQ(::symlink("f", (dir.at("src/sub/to_f")).c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere/at/all", (dir.at("src/dangling")).c_str()), 0);
  ASSERT_TRUE(ops::copy_path(dir.at("src"), dir.at("dst")));
  EXPECT_EQ(link_target(dir.at("dst/sub/up")), "..");
  EXPECT_EQ(link_target(dir.at("dst/sub/to_f")), "f");
  EXPECT_EQ(link_target(dir.at("dst/dangling")), "/nowhere/at/all");
  EXPECT_EQ(ks_test::file_text(dir.at("dst/sub/f")), "file");
}

// Copying follows a link given as the source itself, unlike links met inside a copied folder,
// which stay links.
TEST(OpsPlace, ALinkInTheSourcePositionIsFollowed) {
  ks_test::TempDir dir;
  dir.write("real", "content");
  ::chmod((dir.at("real")).c_str(), 0640);
  ASSERT_EQ(::symlink("real", (dir.at("link")).c_str()), 0);
  ASSERT_TRUE(ops::copy_preserving(dir.at("link"), dir.at("copy")));
  EXPECT_EQ(ks_test::file_text(dir.at("copy")), "content");
  EXPECT_TRUE(S_ISREG(mode_of(dir.at("copy"))));
  // The bits of the file, not the link's own 0777.
  EXPECT_EQ(mode_of(dir.at("copy")) & 07777, 0640u);

  // The two links name each other, so following either one fails with ELOOP, which is error 40 on
  // Linux.
  ASSERT_EQ(::symlink("loop_b", (dir.at("loop_a")).c_str()), 0);
  ASSERT_EQ(::symlink("loop_a", (dir.at("loop_b")).c_str()), 0);
  auto r = ops::copy_path(dir.at("loop_a"), dir.at("loop_copy"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("os error 40"), std::string::npos) << r.error().display();
}

TEST(OpsPlace, SpecialFilesAreRecreatedNotRead) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("src")).c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir.at("src/pipe")).c_str(), 0640), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir.at("src/sock");
  // Strictly less, so that one byte stays free for the NUL. string::copy writes none; the zeroed
  // address supplies it.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A FIFO with no writer would block a reader for ever: a copy that opened
  // it would never return.
  ASSERT_TRUE(ops::copy_preserving(dir.at("src"), dir.at("dst")));
  EXPECT_TRUE(S_ISFIFO(mode_of(dir.at("dst/pipe"))));
  // mkfifo applies the umask: with the usual 022, 0640 stays 0640.
  EXPECT_EQ(mode_of(dir.at("dst/pipe")) & 0777, 0640u);
  EXPECT_TRUE(S_ISSOCK(mode_of(dir.at("dst/sock"))));
  // The same holds for a FIFO that is the source itself, and without preserving.
  ASSERT_TRUE(ops::copy_path(dir.at("src/pipe"), dir.at("lone_pipe")));
  EXPECT_TRUE(S_ISFIFO(mode_of(dir.at("lone_pipe"))));
  ::close(sock);
}

TEST(OpsPlace, ADeviceFileIsRecreatedOrRefusedClearly) {
  ks_test::TempDir dir;
  // Making a device node takes a privilege the test may lack, so both outcomes are accepted, but
  // neither may leave an ordinary file.
  auto r = ops::copy_path("/dev/null", dir.at("null"));
  if (r) {
    EXPECT_TRUE(S_ISCHR(mode_of(dir.at("null"))));
  } else {
    // rfind with position 0 tests for a prefix; the system's reason that follows is left open.
    EXPECT_EQ(r.error().display().rfind("Io: Cannot copy the device file /dev/null: ", 0), 0u)
        << r.error().display();
    EXPECT_FALSE(ks_test::exists(dir.at("null")));
  }
}

TEST(OpsPlace, PreserveKeepsBitsAndTimesAlsoOfReadOnlyFilesAndFolders) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkdir((dir.at("src")).c_str(), 0750), 0);
  dir.write("src/ro", "r");
  ::chmod((dir.at("src/ro")).c_str(), 0444);
  // The first entry leaves the access time alone; the second sets the modification time, down to
  // the nanosecond.
  const timespec old_time[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.at("src/ro")).c_str(), old_time, 0), 0);
  // Must come after the file is written, since adding an entry renews the folder's time. For the
  // same reason a copy can set its folder's time only once the entries are in.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.at("src")).c_str(), old_time, 0), 0);
  ASSERT_TRUE(ops::copy_preserving(dir.at("src"), dir.at("dst")));
  struct stat f, d;
  ASSERT_EQ(::stat((dir.at("dst/ro")).c_str(), &f), 0);
  ASSERT_EQ(::stat((dir.at("dst")).c_str(), &d), 0);
  EXPECT_EQ(f.st_mode & 07777, 0444u);
  EXPECT_EQ(f.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(f.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(d.st_mode & 07777, 0750u);
  EXPECT_EQ(d.st_mtim.tv_sec, 1000000000);

  // Without preserve the bits still arrive, the time does not.
  ASSERT_TRUE(ops::copy_path(dir.at("src/ro"), dir.at("plain")));
  ASSERT_EQ(::stat((dir.at("plain")).c_str(), &f), 0);
  EXPECT_EQ(f.st_mode & 07777, 0444u);
  EXPECT_NE(f.st_mtim.tv_sec, 1000000000);
}

TEST(OpsPlace, CopyOfAFileCreatesMissingParents) {
  ks_test::TempDir dir;
  dir.write("f", "x");
  ASSERT_TRUE(ops::copy_path(dir.at("f"), dir.at("a/b/f")));
  EXPECT_EQ(ks_test::file_text(dir.at("a/b/f")), "x");
}

TEST(OpsPlace, AnUnreadableEntryEndsTheCopyAsNobody) {
  ks_test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // the dropped child must reach the fixture
  ASSERT_EQ(::mkdir((dir.at("src")).c_str(), 0755), 0);
  dir.write("src/secret", "s");
  ::chmod((dir.at("src/secret")).c_str(), 0);
  // mkdir applies the umask, so 0777 could arrive as 0755; the chmod after it gives the other user
  // write access for certain.
  ASSERT_EQ(::mkdir((dir.at("out")).c_str(), 0777), 0);
  ::chmod((dir.at("out")).c_str(), 0777);
  const std::string src = dir.at("src"), dst = dir.at("out/copy");
  // Each number names the check that failed, so the comparison at the end tells which one it was.
  const std::string rc = ks_test::as_nobody([&] {
    auto r = ops::copy_path(src, dst);
    if (r) return "1";
    if (r.error() != model::CoreError::permission_denied()) return "2";
    // Nothing of the tree under its real name, and no partial left.
    if (ks_test::exists(dst)) return "3";
    // Cuts the last name off the target: for "out/copy" it looks for "out/.copy.kspart".
    if (ks_test::exists(dst.substr(0, dst.rfind('/')) + "/.copy.kspart")) return "4";
    return "0";
  });
  EXPECT_EQ(rc, "0");
}

TEST(OpsPlace, ADeleteThatIsRefusedPartWayKeepsWhatItCouldNotRemove) {
  // The locked folder is the test user's own: only another user is refused.
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  ks_test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // Removing a name takes write permission on the folder holding it. "tree" is opened to everyone,
  // so the refusal has to come from "locked" below it.
  dir.mkdir("tree");
  ::chmod(dir.at("tree").c_str(), 0777);
  dir.mkdir("tree/locked");
  dir.write("tree/locked/inner", "keep");
  const std::string tree = dir.at("tree");
  const std::string rc = ks_test::as_nobody([&] {
    auto r = ops::delete_path(tree);
    // A delete that reports success counts as a failure too.
    if (r || r.error() != model::CoreError::permission_denied()) return "1";
    return "0";
  });
  EXPECT_EQ(rc, "0");
  EXPECT_EQ(ks_test::file_text(dir.at("tree/locked/inner")), "keep");
}
