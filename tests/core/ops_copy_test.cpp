// The copy layer under both copies (the synchronous `place` and the
// background `commit_item`): sparse files, folders whose bits forbid writing,
// nobody else reaching a tree while it is copied, and trees deeper than any
// stack or descriptor limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "support/as_nobody.hpp"
#include "support/deep_chain.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

std::atomic<bool> no_cancel{false};

constexpr off_t MiB = 1 << 20;
constexpr off_t SECOND_STRETCH = 8 * MiB;

// 16 MiB with two 4 KiB stretches of data, at 1 MiB and 8 MiB: holes before,
// between and after them.
std::string sparse_file(const ks_test::TempDir& dir, const char* name) {
  const std::string path = dir.at(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  const std::string a(4096, 'a'), b(4096, 'b');
  EXPECT_EQ(::pwrite(fd, a.data(), a.size(), 1 * MiB), 4096);
  EXPECT_EQ(::pwrite(fd, b.data(), b.size(), SECOND_STRETCH), 4096);
  EXPECT_EQ(::ftruncate(fd, 16 * MiB), 0);
  ::close(fd);
  return path;
}

std::uint64_t allocated(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : ~0ull;
}

// Copies without a clone, as on ext4 or across file systems.
struct NoClone : ops::FileIo {
  int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
};

// And without copy_file_range: read and write only.
struct ReadWriteOnly : NoClone {
  ssize_t copy_file_range(int, int, std::size_t) override { return errno = EXDEV, -1; }
};

// Fails once the copy has reached the second stretch of data of the fixture.
struct FailsLate : NoClone {
  enum class At { Write, Seek, Length } at;
  explicit FailsLate(At a) : at(a) {}
  bool late(int fd) const { return ::lseek(fd, 0, SEEK_CUR) >= SECOND_STRETCH; }
  ssize_t copy_file_range(int in, int out, std::size_t n) override {
    if (at == At::Write && late(out)) return errno = ENOSPC, -1;
    return NoClone::copy_file_range(in, out, n);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    if (at == At::Seek && whence == SEEK_HOLE && offset >= SECOND_STRETCH) return errno = EIO, -1;
    return NoClone::seek(fd, offset, whence);
  }
  int truncate(int fd, off_t length) override {
    if (at == At::Length) return errno = EFBIG, -1;
    return NoClone::truncate(fd, length);
  }
};

TEST(OpsCopy, SparseFilesKeepTheirHolesInEveryCopy) {
  ks_test::TempDir dir;
  const std::string src = sparse_file(dir, "disk.img");
  ASSERT_LT(allocated(src), 1u * MiB) << "this file system fills holes itself";
  const std::string bytes = ks_test::file_text(src);
  NoClone kernel;
  ReadWriteOnly plain;
  struct Case {
    const char* name;
    ops::FileIo& io;
    bool background;
  } cases[] = {
      {"place-kernel", kernel, false},
      {"place-read-write", plain, false},
      {"commit-kernel", kernel, true},
      {"commit-read-write", plain, true},
  };
  for (const Case& c : cases) {
    const std::string dst = dir.at(c.name);
    auto r = c.background ? ops::commit_item(src, dst, ops::Move::No, ops::Preserve::Yes,
                                             ops::Overwrite::No, no_cancel, c.io)
                          : ops::place(src, dst, ops::Move::No, ops::Preserve::Yes, c.io);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    EXPECT_LT(allocated(dst), 1u * MiB) << c.name;
    EXPECT_TRUE(ks_test::file_text(dst) == bytes) << c.name << ": the bytes differ";
  }
}

TEST(OpsCopy, AFailureInASparseFileLeavesNothingUnderTheRealName) {
  ks_test::TempDir dir;
  const std::string src = sparse_file(dir, "disk.img");
  struct Case {
    FailsLate::At at;
    const char* error;
  } cases[] = {
      {FailsLate::At::Write, "Io: No space left on device (os error 28)"},
      {FailsLate::At::Seek, "Io: Input/output error (os error 5)"},
      {FailsLate::At::Length, "Io: File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    FailsLate io(c.at);
    const std::string error = c.error;
    // A new name through the synchronous copy.
    auto r = ops::place(src, dir.at("new.img"), ops::Move::No, ops::Preserve::No, io);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error().display(), error);
    EXPECT_FALSE(ks_test::exists(dir.at("new.img"))) << error;
    // An old target replaced in the background.
    dir.write("old.img", "old");
    r = ops::commit_item(src, dir.at("old.img"), ops::Move::No, ops::Preserve::No,
                         ops::Overwrite::Yes, no_cancel, io);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error().display(), error);
    EXPECT_EQ(ks_test::file_text(dir.at("old.img")), "old") << error;
    EXPECT_FALSE(ks_test::exists(dir.at(".old.img.kspart"))) << error;
  }
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OpsCopy, AFolderWhoseBitsForbidWritingIsCopiedWholeAsNobody) {
  ks_test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.write("ro/sub/inner", "inner");
  dir.write("ro/top", "top");
  const timespec old_time[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, dir.at("ro/sub").c_str(), old_time, 0);
  ::utimensat(AT_FDCWD, dir.at("ro").c_str(), old_time, 0);
  ::chmod(dir.at("ro/sub").c_str(), 0555);
  ::chmod(dir.at("ro").c_str(), 0555);
  dir.mkdir("out");
  ::chmod(dir.at("out").c_str(), 0777);
  const std::string d = dir.path();
  const std::string rc = ks_test::as_nobody([&] {
    std::string bad;
    auto check = [&](const std::string& copy, const char* what) {
      struct stat st;
      if (ks_test::file_text(copy + "/sub/inner") != "inner" ||
          ks_test::file_text(copy + "/top") != "top") {
        bad += std::string(what) + ": entries missing; ";
      }
      if (mode_of(copy) != 0555 || mode_of(copy + "/sub") != 0555)
        bad += std::string(what) + ": bits; ";
      if (::stat(copy.c_str(), &st) != 0 || st.st_mtim.tv_sec != 1000000000) {
        bad += std::string(what) + ": time; ";
      }
    };
    auto r = ops::copy_preserving(d + "/ro", d + "/out/placed");
    if (!r) return "place: " + r.error().display();
    check(d + "/out/placed", "place");
    r = ops::commit_item(d + "/ro", d + "/out/committed", ops::Move::No, ops::Preserve::Yes,
                         ops::Overwrite::No, no_cancel);
    if (!r) return "commit: " + r.error().display();
    check(d + "/out/committed", "commit");
    return bad.empty() ? std::string("0") : bad;
  });
  EXPECT_EQ(rc, "0");
}

TEST(OpsCopy, APartialCopyOfReadOnlyFoldersIsTakenAwayTheUsersOwnIsNot) {
  // The copy of a read-only folder carries its bits; the program takes away
  // the partial copies it made, but a delete keeps what the user locked.
  ks_test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.mkdir("out");
  ::chmod(dir.at("out").c_str(), 0777);
  const std::string d = dir.path();
  const std::string rc = ks_test::as_nobody([&] {
    for (const char* name : {"/out/.x.kspart", "/out/mine"}) {
      const std::string top = d + name;
      if (::mkdir(top.c_str(), 0755) != 0 || ::mkdir((top + "/ro").c_str(), 0755) != 0)
        return "mkdir";
      ks_test::write_file(top + "/ro/f", "f");
      ::chmod((top + "/ro").c_str(), 0555);
    }
    { ops::PartialGuard guard(d + "/out/.x.kspart"); }
    if (ks_test::exists(d + "/out/.x.kspart")) return "the partial stayed";
    auto r = ops::delete_path(d + "/out/mine");
    if (r || r.error() != model::CoreError::permission_denied()) return "the delete went through";
    if (ks_test::file_text(d + "/out/mine/ro/f") != "f") return "the locked file went";
    return "0";
  });
  EXPECT_EQ(rc, "0");
}

// Stops at the start of every file's data, with the copy's folders as they
// are, to see who could reach what is being copied. `partial` is the top of
// the copy; nobody else may open anything below it, and neither the file
// being written nor a folder that holds it may let anyone else in.
struct PeeksAtEachFile : NoClone {
  std::string partial;
  std::string leaks;
  int peeks = 0;
  ino_t last = 0;

  ssize_t copy_file_range(int in, int out, std::size_t n) override {
    struct stat st;
    if (::fstat(out, &st) == 0 && st.st_ino != last) {
      last = st.st_ino;
      peek(out);
    }
    return NoClone::copy_file_range(in, out, n);
  }
  void peek(int out) {
    ++peeks;
    char link[PATH_MAX] = {};
    const std::string fd_path = "/proc/self/fd/" + std::to_string(out);
    if (::readlink(fd_path.c_str(), link, sizeof link - 1) <= 0) return void(leaks += "no path; ");
    for (std::string at = link; at.size() >= partial.size(); at = at.substr(0, at.rfind('/'))) {
      if (mode_of(at) & 077) leaks += "." + at.substr(partial.size()) + " is open to others; ";
    }
    if (!ks_test::can_drop_rights()) return;
    std::vector<std::string> items{partial};
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!is_folder(items[i])) continue;
      for (const std::string& name : ks_test::list_names(items[i]))
        items.push_back(items[i] + "/" + name);
    }
    leaks += ks_test::as_nobody([&] {
      std::string seen;
      for (const std::string& item : items) {
        const int fd = ::open(item.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) seen += "nobody opened ." + item.substr(partial.size()) + "; ";
        if (fd >= 0) ::close(fd);
      }
      return seen;
    });
  }
  static bool is_folder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

TEST(OpsCopy, NobodyElseReachesATreeWhileItIsCopied) {
  const mode_t old_umask = ::umask(022);
  ks_test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.write("private/diary.txt", "dear diary");
  dir.write("private/notes/todo.txt", "todo");
  dir.write("private/big.bin", std::string(1 << 16, 'b'));
  ::chmod(dir.at("private").c_str(), 0700);
  const std::string src = dir.at("private");
  dir.mkdir("out");
  struct Case {
    const char* name;
    bool background;
    ops::Preserve preserve;
  };
  for (const Case c :
       {Case{"commit, kept", true, ops::Preserve::Yes}, Case{"commit", true, ops::Preserve::No},
        Case{"place, kept", false, ops::Preserve::Yes}, Case{"place", false, ops::Preserve::No}}) {
    const std::string dst = dir.at("out/") + c.name;
    PeeksAtEachFile io;
    // Both copies write into the same hidden partial.
    io.partial = dir.at(std::string("out/.") + c.name + ".kspart");
    auto r = c.background ? ops::commit_item(src, dst, ops::Move::No, c.preserve,
                                             ops::Overwrite::No, no_cancel, io)
                          : ops::place(src, dst, ops::Move::No, c.preserve, io);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    EXPECT_EQ(io.peeks, 3) << c.name;
    EXPECT_EQ(io.leaks, "") << c.name;
    // Once complete, each item has its final bits: the source's, or for the
    // folders of a plain copy those of a new folder.
    EXPECT_EQ(mode_of(dst), c.preserve == ops::Preserve::Yes ? 0700u : 0755u) << c.name;
    EXPECT_EQ(mode_of(dst + "/notes"), 0755u) << c.name;
    EXPECT_EQ(mode_of(dst + "/diary.txt"), 0644u) << c.name;
    EXPECT_EQ(ks_test::file_text(dst + "/notes/todo.txt"), "todo") << c.name;
  }
  ::umask(old_umask);
}

// Runs `body` in a child on a thread with a small stack, under a small limit
// of open files; answers its text or how it died, and how much more memory
// the child held at its peak than when it began.
std::string in_tight_child(const std::function<std::string()>& body, long* grown_kib) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    struct rlimit files {
      512, 512
    };
    ::setrlimit(RLIMIT_NOFILE, &files);
    struct rusage before;
    ::getrusage(RUSAGE_SELF, &before);
    struct Run {
      const std::function<std::string()>* body;
      std::string answer;
    } run{&body, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 << 10);
    pthread_t thread;
    pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* r = static_cast<Run*>(p);
          r->answer = (*r->body)();
          return nullptr;
        },
        &run);
    pthread_join(thread, nullptr);
    struct rusage after;
    ::getrusage(RUSAGE_SELF, &after);
    const std::string out = std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + run.answer;
    if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child died";
  const auto space = out.find(' ');
  *grown_kib = std::stol(out.substr(0, space));
  return out.substr(space + 1);
}

TEST(OpsCopy, ATreeDeeperThanTheStackAndTheOpenFilesCopiesAndGoes) {
  constexpr int DEPTH = 1000;
  ks_test::TempDir dir;
  const std::string src = dir.mkdir("src"), a = dir.at("a"), b = dir.at("b");
  ks_test::make_chain(src, DEPTH);
  long grown_kib = 0;
  const std::string rc = in_tight_child(
      [&]() -> std::string {
        if (auto r = ops::copy_preserving(src, a); !r) return "place: " + r.error().display();
        if (ks_test::chain_depth(a, DEPTH) != DEPTH) return "place: levels missing";
        auto r = ops::commit_item(a, b, ops::Move::No, ops::Preserve::Yes, ops::Overwrite::No,
                                  no_cancel);
        if (!r) return "commit: " + r.error().display();
        if (ks_test::chain_depth(b, DEPTH) != DEPTH) return "commit: levels missing";
        for (const std::string& copy : {a, b}) {
          if (auto gone = ops::delete_path(copy); !gone) return "delete: " + gone.error().display();
          if (ks_test::exists(copy)) return "delete: the tree stayed";
        }
        return "0";
      },
      &grown_kib);
  (void)ops::delete_path(a);  // whatever a failed run left
  (void)ops::delete_path(b);
  (void)ops::delete_path(src);
  EXPECT_EQ(rc, "0");
  // A path and a listing buffer per level would be some hundred MiB here.
  EXPECT_LT(grown_kib, 16 * 1024) << "memory grew with the square of the depth";
}

}  // namespace
