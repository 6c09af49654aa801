#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "core/ops.hpp"
#include "support/fs_fixture.hpp"

using namespace ks_core;
using ks_test::exists_nofollow;
using ks_test::read_file;
using ks_test::write_file;

namespace {

std::string link_target(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "<not a link>" : std::string(buf, static_cast<std::size_t>(n));
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

TEST(OpsPlace, CreateDirRefusesAnythingAtThePathAlsoADanglingLink) {
  ks_test::ScratchDir dir;
  write_file(dir / "file", "x");
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  for (const char* taken : {"file", "dangling"}) {
    EXPECT_EQ(ops::create_dir(dir / taken).error().display(), "Io: That name already exists");
  }
  EXPECT_FALSE(exists_nofollow(dir / "nowhere"));
  EXPECT_EQ(ops::create_dir(dir / "missing/child").error(), model::CoreError::not_found());
  ASSERT_TRUE(ops::create_dir(dir / "new"));
  EXPECT_TRUE(S_ISDIR(mode_of(dir / "new")));
}

TEST(OpsPlace, DeleteRemovesLinksNeverTheirTargets) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "keep").c_str(), 0755), 0);
  write_file(dir / "keep/precious", "data");
  ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "tree/sub").c_str(), 0755), 0);
  write_file(dir / "tree/sub/f", "x");
  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "tree/sub/to_keep").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "top_link").c_str()), 0);

  ASSERT_TRUE(ops::delete_path(dir / "top_link"));
  EXPECT_FALSE(exists_nofollow(dir / "top_link"));
  ASSERT_TRUE(ops::delete_path(dir / "tree"));
  EXPECT_FALSE(exists_nofollow(dir / "tree"));
  EXPECT_EQ(read_file(dir / "keep/precious"), "data");
  EXPECT_EQ(ops::delete_path(dir / "tree").error(), model::CoreError::not_found());
}

TEST(OpsPlace, RenameRefusesAnExistingTargetAndKeepsBoth) {
  ks_test::ScratchDir dir;
  write_file(dir / "a", "A");
  write_file(dir / "b\xFE", "B");
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  auto r = ops::rename_path(dir / "a", dir / "b\xFE");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: " + dir.path() + "/b\uFFFD already exists");
  EXPECT_FALSE(ops::rename_path(dir / "a", dir / "dangling"));
  EXPECT_EQ(read_file(dir / "a"), "A");
  EXPECT_EQ(read_file(dir / "b\xFE"), "B");
  EXPECT_EQ(link_target(dir / "dangling"), dir / "nowhere");
}

TEST(OpsPlace, RenameChangesOnlyTheLetterCaseAndHandlesRawBytes) {
  ks_test::ScratchDir dir;
  write_file(dir / "report", "R");
  ASSERT_TRUE(ops::rename_path(dir / "report", dir / "Report"));
  EXPECT_FALSE(exists_nofollow(dir / "report"));
  EXPECT_EQ(read_file(dir / "Report"), "R");
  ASSERT_TRUE(ops::rename_path(dir / "Report", dir / "r\xFF\xC3"));
  EXPECT_EQ(read_file(dir / "r\xFF\xC3"), "R");
}

TEST(OpsPlace, CopyRefusesAnExistingTargetAndNeverWritesThroughALink) {
  ks_test::ScratchDir dir;
  write_file(dir / "src", "new");
  write_file(dir / "old", "old");
  ASSERT_EQ(::symlink((dir / "pointee").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_EQ(ops::copy_path(dir / "src", dir / "old").error().display(),
            "Io: " + (dir / "old") + " already exists");
  EXPECT_EQ(read_file(dir / "old"), "old");
  EXPECT_FALSE(ops::copy_path(dir / "src", dir / "dangling"));
  EXPECT_FALSE(exists_nofollow(dir / "pointee"));
}

TEST(OpsPlace, MoveOntoItselfIsRefusedAndDeletesNothing) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  write_file(dir / "folder/f", "data");
  ASSERT_EQ(::link((dir / "folder/f").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "folder").c_str(), (dir / "via").c_str()), 0);
  struct Case {
    std::string src, dst;
  };
  for (const auto& c : {Case{dir / "folder", dir / "folder/"}, Case{dir / "folder/f", dir / "hard"},
                        Case{dir / "folder/f", dir / "via/f"}}) {
    auto r = ops::move_path(c.src, c.dst);
    ASSERT_FALSE(r) << c.dst;
    EXPECT_EQ(r.error().display(), "Io: Cannot copy or move an item onto itself");
  }
  EXPECT_EQ(read_file(dir / "folder/f"), "data");
  EXPECT_EQ(read_file(dir / "hard"), "data");
}

TEST(OpsPlace, MoveRenamesWithinAVolumeAndKeepsALinkAsALink) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
  ASSERT_TRUE(ops::move_path(dir / "link", dir / "moved"));
  EXPECT_EQ(link_target(dir / "moved"), "target");
  EXPECT_FALSE(exists_nofollow(dir / "link"));
}

TEST(OpsPlace, CopyPutsAFolderIntoItselfNever) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "alias").c_str()), 0);
  EXPECT_EQ(ops::copy_path(dir / "a", dir / "alias/inner").error().display(),
            "Io: Cannot put a folder inside itself");
  EXPECT_EQ(ops::move_path(dir / "a", dir / "a/b/c").error().display(),
            "Io: Cannot put a folder inside itself");
  EXPECT_FALSE(exists_nofollow(dir / "a/inner"));
}

TEST(OpsPlace, CopiedFoldersKeepLinksAsLinksAlsoALoop) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "src/sub").c_str(), 0755), 0);
  write_file(dir / "src/sub/f", "file");
  ASSERT_EQ(::symlink("..", (dir / "src/sub/up").c_str()), 0);  // a loop
  ASSERT_EQ(::symlink("f", (dir / "src/sub/to_f").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere/at/all", (dir / "src/dangling").c_str()), 0);
  ASSERT_TRUE(ops::copy_path(dir / "src", dir / "dst"));
  EXPECT_EQ(link_target(dir / "dst/sub/up"), "..");
  EXPECT_EQ(link_target(dir / "dst/sub/to_f"), "f");
  EXPECT_EQ(link_target(dir / "dst/dangling"), "/nowhere/at/all");
  EXPECT_EQ(read_file(dir / "dst/sub/f"), "file");
}

TEST(OpsPlace, ALinkInTheSourcePositionIsFollowed) {
  ks_test::ScratchDir dir;
  write_file(dir / "real", "content");
  ::chmod((dir / "real").c_str(), 0640);
  ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
  ASSERT_TRUE(ops::copy_preserving(dir / "link", dir / "copy"));
  EXPECT_EQ(read_file(dir / "copy"), "content");
  EXPECT_TRUE(S_ISREG(mode_of(dir / "copy")));
  // The bits of the file, not the link's own 0777.
  EXPECT_EQ(mode_of(dir / "copy") & 07777, 0640u);

  ASSERT_EQ(::symlink("loop_b", (dir / "loop_a").c_str()), 0);
  ASSERT_EQ(::symlink("loop_a", (dir / "loop_b").c_str()), 0);
  auto r = ops::copy_path(dir / "loop_a", dir / "loop_copy");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("os error 40"), std::string::npos) << r.error().display();
}

TEST(OpsPlace, SpecialFilesAreRecreatedNotRead) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "src/pipe").c_str(), 0640), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir / "src/sock";
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A FIFO with no writer would block a reader for ever: a copy that opened
  // it would never return.
  ASSERT_TRUE(ops::copy_preserving(dir / "src", dir / "dst"));
  EXPECT_TRUE(S_ISFIFO(mode_of(dir / "dst/pipe")));
  EXPECT_EQ(mode_of(dir / "dst/pipe") & 0777, 0640u);
  EXPECT_TRUE(S_ISSOCK(mode_of(dir / "dst/sock")));
  ASSERT_TRUE(ops::copy_path(dir / "src/pipe", dir / "lone_pipe"));
  EXPECT_TRUE(S_ISFIFO(mode_of(dir / "lone_pipe")));
  ::close(sock);
}

TEST(OpsPlace, ADeviceFileIsRecreatedOrRefusedClearly) {
  ks_test::ScratchDir dir;
  auto r = ops::copy_path("/dev/null", dir / "null");
  if (r) {
    EXPECT_TRUE(S_ISCHR(mode_of(dir / "null")));
  } else {
    EXPECT_EQ(r.error().display().rfind("Io: Cannot copy the device file /dev/null: ", 0), 0u)
        << r.error().display();
    EXPECT_FALSE(exists_nofollow(dir / "null"));
  }
}

TEST(OpsPlace, PreserveKeepsBitsAndTimesAlsoOfReadOnlyFilesAndFolders) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0750), 0);
  write_file(dir / "src/ro", "r");
  ::chmod((dir / "src/ro").c_str(), 0444);
  const timespec old_time[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/ro").c_str(), old_time, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src").c_str(), old_time, 0), 0);
  ASSERT_TRUE(ops::copy_preserving(dir / "src", dir / "dst"));
  struct stat f, d;
  ASSERT_EQ(::stat((dir / "dst/ro").c_str(), &f), 0);
  ASSERT_EQ(::stat((dir / "dst").c_str(), &d), 0);
  EXPECT_EQ(f.st_mode & 07777, 0444u);
  EXPECT_EQ(f.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(f.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(d.st_mode & 07777, 0750u);
  EXPECT_EQ(d.st_mtim.tv_sec, 1000000000);

  // Without preserve the bits still arrive, the time does not.
  ASSERT_TRUE(ops::copy_path(dir / "src/ro", dir / "plain"));
  ASSERT_EQ(::stat((dir / "plain").c_str(), &f), 0);
  EXPECT_EQ(f.st_mode & 07777, 0444u);
  EXPECT_NE(f.st_mtim.tv_sec, 1000000000);
}

TEST(OpsPlace, CopyOfAFileCreatesMissingParents) {
  ks_test::ScratchDir dir;
  write_file(dir / "f", "x");
  ASSERT_TRUE(ops::copy_path(dir / "f", dir / "a/b/f"));
  EXPECT_EQ(read_file(dir / "a/b/f"), "x");
}

TEST(OpsPlace, AnUnreadableEntryEndsTheCopyAsNobody) {
  ks_test::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
  write_file(dir / "src/secret", "s");
  ::chmod((dir / "src/secret").c_str(), 0);
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0777), 0);
  ::chmod((dir / "out").c_str(), 0777);
  const std::string src = dir / "src", dst = dir / "out/copy";
  int rc = ks_test::run_as_nobody([&] {
    auto r = ops::copy_path(src, dst);
    if (r) return 1;
    if (r.error() != model::CoreError::permission_denied()) return 2;
    if (exists_nofollow(dst + "/secret")) return 3;  // no half file left
    if (!exists_nofollow(dst)) return 4;             // what was copied stays
    return 0;
  });
  EXPECT_EQ(rc, 0);
}
