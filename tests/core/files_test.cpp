#include "core/files.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <thread>

#include "support/as_nobody.hpp"
#include "support/fs_faults.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core::files;
using ks_test::TempDir;

namespace {

int count_entries(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      n += std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..";
    ::closedir(d);
  }
  return n;
}

}  // namespace

TEST(Files, WriteAtomicCreatesParentsAndReplacesWhole) {
  TempDir dir;
  const std::string path = dir.at("x/y/settings");
  ASSERT_TRUE(write_atomic(path, "first version, long"));
  ASSERT_TRUE(write_atomic(path, "second"));
  EXPECT_EQ(read_small(path), "second");
  EXPECT_EQ(count_entries(dir.at("x/y")), 1);  // no temporary file left behind
}

TEST(Files, FailedWritesKeepTheOldFile) {
  TempDir dir;
  dir.write("blocker", "I am a file");
  EXPECT_EQ(write_atomic(dir.at("blocker/child"), "x").error().display(),
            "Io: Not a directory (os error 20)");
  dir.mkdir("a-folder");
  EXPECT_FALSE(write_atomic(dir.at("a-folder"), "x"));
  EXPECT_EQ(count_entries(dir.path()), 2);

  const std::string locked = dir.mkdir("locked");
  const std::string file = dir.write("locked/prefs", "old");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  const std::string rc = ks_test::as_nobody([&] {
    auto r = write_atomic(file, "new");
    return !r && r.error().display() == "PermissionDenied" ? "0" : "1";
  });
  EXPECT_EQ(rc, "0");
  EXPECT_EQ(read_small(file), "old");
}

// A settings file the user made owner-only stays so, and one open to all
// keeps what the process's mask would take; a new one gets the usual mode.
TEST(Files, ASaveKeepsTheFilesMode) {
  TempDir dir;
  const std::string file = dir.write("hotlist.json", "[]");
  const mode_t was = ::umask(022);
  for (mode_t mode : {0600, 0640, 0400, 0666}) {
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(write_atomic(file, "[1]"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  ASSERT_TRUE(write_atomic(dir.at("new.json"), "{}"));
  ::umask(was);
  struct stat st {};
  ASSERT_EQ(::stat(dir.at("new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A settings file that is a symbolic link stays one: the file at the end of
// the chain is replaced, by a temporary file in its own folder. One that
// names nothing makes that file; a loop is refused and changes nothing.
// A link that ends on a pipe or a device is not written through (renaming
// over the node would replace it), and a link another user planted in a
// shared sticky folder is not followed; the named items stay as they were.
TEST(Files, ASaveThroughALinkWritesOverNothingButAPlainFileOfItsOwnChain) {
  TempDir dir;
  const std::string fifo = dir.at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string to_fifo = dir.symlink("tabs.json", fifo);
  EXPECT_EQ(write_atomic(to_fifo, "x").error().display(),
            "Io: " + to_fifo + " leads to " + fifo + ", which is not a plain file");
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  const std::string to_dir = dir.symlink("hotlist.json", dir.mkdir("folder"));
  EXPECT_FALSE(write_atomic(to_dir, "x"));
  EXPECT_TRUE(ks_test::list_names(dir.at("folder")).empty());

  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  const std::string shared = dir.mkdir("shared");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chown(shared.c_str(), 65533, 65533), 0);
  const std::string victim = dir.write("victim/.bashrc", "mine");
  const std::string planted = dir.symlink("shared/tabs.json", victim);
  ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
  const std::string mine = dir.symlink("ui-prefs.json", planted);
  EXPECT_EQ(save_error_text(write_atomic(mine, "{}").error()), "Permission denied (os error 13)");
  EXPECT_EQ(ks_test::file_text(victim), "mine");
  // The folder's owner may leave links there, as the kernel allows.
  ASSERT_EQ(::lchown(planted.c_str(), 65533, 65533), 0);
  ASSERT_TRUE(write_atomic(mine, "{}"));
  EXPECT_EQ(ks_test::file_text(victim), "{}");
}

TEST(Files, ASaveThroughALinkReplacesTheFileItNames) {
  TempDir dir;
  const std::string real = dir.write("dotfiles/tarvelo/hotlist.json", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  dir.mkdir("config");
  dir.symlink("dotfiles/current", "tarvelo");  // relative, read from "dotfiles"
  const std::string file = dir.symlink("config/hotlist.json", "../dotfiles/current/hotlist.json");
  ASSERT_TRUE(write_atomic(file, "new"));
  EXPECT_EQ(ks_test::file_text(real), "new");
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ks_test::list_names(dir.at("config")), std::vector<std::string>{"hotlist.json"});
  EXPECT_EQ(ks_test::list_names(dir.at("dotfiles/tarvelo")),
            std::vector<std::string>{"hotlist.json"});

  const std::string dangling = dir.symlink("config/ui-prefs.json", dir.at("made/prefs.json"));
  ASSERT_TRUE(write_atomic(dangling, "{}"));
  EXPECT_EQ(ks_test::file_text(dir.at("made/prefs.json")), "{}");
  ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  dir.symlink("config/a", "b");
  const std::string loop = dir.symlink("config/b", "a");
  EXPECT_EQ(write_atomic(loop, "x").error().display(),
            "Io: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(ks_test::list_names(dir.at("config")).size(), 4u);
}

// On a full file system the save fails with the system's word for it, and
// the old file stands as it was, with nothing left beside it.
TEST(Files, ASaveThatFindsNoRoomKeepsTheOldFile) {
  TempDir dir;
  auto small = ks_test::PlainMount::tmpfs(dir.mkdir("config"), "size=64k");
  KS_NEED_MOUNT(small);
  const std::string file = dir.write("config/hotlist.json", "old");
  ks_test::fill_up(dir.at("config"));
  EXPECT_EQ(write_atomic(file, std::string(8192, 'n')).error().display(),
            "Io: No space left on device (os error 28)");
  EXPECT_EQ(ks_test::file_text(file), "old");
  EXPECT_EQ(ks_test::list_names(dir.at("config")),
            (std::vector<std::string>{"filler", "hotlist.json"}));
}

TEST(Files, ReadSmallRefusesWhatIsNotASmallFile) {
  TempDir dir;
  dir.write("big", std::string(100, 'b'));
  EXPECT_EQ(read_small(dir.at("big"), 100), std::string(100, 'b'));
  EXPECT_EQ(read_small(dir.at("big"), 99), std::nullopt);
  EXPECT_EQ(read_small(dir.path()), std::nullopt);
  EXPECT_EQ(read_small(dir.at("missing")), std::nullopt);
}

// A FIFO, a socket or a device where a settings file should be is read as
// missing at once: opening a FIFO for reading waits for a writer for ever.
TEST(Files, WhatIsNotAPlainFileReadsAsMissingWithoutWaiting) {
  TempDir dir;
  const std::string plain = dir.write("plain", "bytes");
  const std::string fifo = dir.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string sock = dir.at("sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  dir.symlink("to-fifo", fifo);
  dir.symlink("to-plain", plain);
  dir.mkdir("folder");
  const std::vector<std::string> names = {"fifo",      "sock",    "to-fifo", "folder",
                                          "/dev/null", "missing", "plain",   "to-plain"};
  const std::string found = ks_test::in_child_within(std::chrono::seconds(10), [&] {
    std::string out;
    for (const auto& name : names) {
      const auto read = read_small(name.front() == '/' ? name : dir.at(name));
      out += name + "=" + read.value_or("(missing)") + " ";
    }
    return out;
  });
  ::close(fd);
  EXPECT_EQ(found,
            "fifo=(missing) sock=(missing) to-fifo=(missing) folder=(missing) "
            "/dev/null=(missing) missing=(missing) plain=bytes to-plain=bytes ");
}

TEST(Files, AFileThatIsThereButCannotBeReadIsDamaged) {
  TempDir dir;
  EXPECT_EQ(read_settings(dir.write("big", std::string(101, 'b')), 100).found, Found::Damaged);
  const std::string locked = dir.write("locked", "secret");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  EXPECT_EQ(ks_test::as_nobody(
                [&] { return std::to_string(static_cast<int>(read_settings(locked).found)); }),
            std::to_string(static_cast<int>(Found::Damaged)));
}

namespace {

// The name keep_beside gives a file today.
std::string kept_stem(const std::string& path) {
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return path + ".unreadable-" + date;
}

}  // namespace

TEST(Files, KeepBesideNeverReplacesAnEarlierCopy) {
  TempDir dir;
  const std::string file = dir.write("hotlist.json", "[{\"type\":");
  const std::string stem = kept_stem(file);
  ks_test::write_file(stem, "an earlier copy");
  ks_test::write_file(stem + "-2", "another");
  auto kept = keep_beside(file);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, stem + "-3");
  EXPECT_EQ(ks_test::file_text(*kept), "[{\"type\":");
  EXPECT_EQ(ks_test::file_text(stem), "an earlier copy");
  EXPECT_EQ(ks_test::file_text(stem + "-2"), "another");
  EXPECT_EQ(keep_beside(dir.at("gone")), std::string());  // nothing there to keep
}

TEST(Files, AGuardKeepsADamagedFileOnceBeforeTheFirstWrite) {
  TempDir dir;
  const std::string file = dir.write("tabs.json", "{\"left\":[\"/a\"");
  std::vector<std::pair<std::string, std::string>> told;
  WriteGuard guard;
  guard.arm(Found::Damaged, [&](const std::string& path, const std::string& kept) {
    told.emplace_back(path, kept);
  });
  ASSERT_TRUE(guard.write(file, "first"));
  ASSERT_TRUE(guard.write(file, "second"));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], (std::pair<std::string, std::string>{file, kept_stem(file)}));
  EXPECT_EQ(ks_test::file_text(kept_stem(file)), "{\"left\":[\"/a\"");
  EXPECT_EQ(ks_test::file_text(file), "second");
  EXPECT_EQ(ks_test::list_names(dir.path()).size(), 2u);

  // Read whole, or found missing: written over as ever.
  for (Found found : {Found::Whole, Found::Nothing}) {
    WriteGuard plain;
    plain.arm(found, [&](const std::string&, const std::string&) { told.emplace_back(); });
    ASSERT_TRUE(plain.write(file, "third"));
  }
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(ks_test::list_names(dir.path()).size(), 2u);
}

// Two saves at once (the main thread and the folder dialog's) keep the old
// file beside once, and leave one of the two texts whole.
TEST(Files, TwoWritersThroughOneGuardKeepOneCopy) {
  TempDir dir;
  const std::string file = dir.write("tabs.json", "damaged");
  WriteGuard guard;
  int told = 0;
  guard.arm(Found::Damaged, [&](const std::string&, const std::string&) { ++told; });
  const std::string a(4096, 'a'), b(4096, 'b');
  std::thread one([&] { EXPECT_TRUE(guard.write(file, a)); });
  std::thread two([&] { EXPECT_TRUE(guard.write(file, b)); });
  one.join();
  two.join();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(ks_test::file_text(kept_stem(file)), "damaged");
  const std::string left = ks_test::file_text(file);
  EXPECT_TRUE(left == a || left == b);
  EXPECT_EQ(ks_test::list_names(dir.path()).size(), 2u);
}

// A link at the settings name whose file could not be read: that file is
// kept beside where it lies, and replaced there; the link stays.
TEST(Files, AGuardedLinkKeepsTheFileItNamesBesideIt) {
  TempDir dir;
  const std::string target = dir.write("elsewhere/hotlist.json", "not json");
  const std::string file = dir.symlink("hotlist.json", target);
  WriteGuard guard;
  guard.arm(Found::Damaged, {});
  ASSERT_TRUE(guard.write(file, "[]"));
  EXPECT_EQ(ks_test::file_text(kept_stem(target)), "not json");
  EXPECT_EQ(ks_test::file_text(target), "[]");
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ks_test::list_names(dir.path()).size(), 2u);  // the link and "elsewhere"
}

// A damaged file that cannot be kept beside (every name for a copy taken)
// is not written over.
TEST(Files, AGuardThatCannotKeepTheFileWritesNothing) {
  TempDir dir;
  const std::string file = dir.write("ui-prefs.json", "{\"appearance\"");
  const std::string stem = kept_stem(file);
  ks_test::write_file(stem, "");
  for (int n = 2; n < 1000; ++n) ks_test::write_file(stem + "-" + std::to_string(n), "");
  WriteGuard guard;
  guard.arm(Found::Damaged, {});
  auto r = guard.write(file, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: File exists (os error 17)");
  EXPECT_EQ(ks_test::file_text(file), "{\"appearance\"");
  EXPECT_EQ(ks_test::list_names(dir.path()).size(), 1000u);
}
