// A file-system seam that breaks things on purpose, for the commit tests: a
// file system that cannot exchange two names, rename a folder over a folder,
// lengthen a file or find its holes, or holds no extended attributes,
// renames that cross a volume, slow writes, and a process that dies (as by
// SIGKILL: nothing is cleaned up) right before its n-th step, with a way to
// run work in such a child.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/ops_io.hpp"

namespace ks_test {

// True for the hidden partial and backup names of the commit (also their
// alternates, which end in "~" and a number).
inline bool hidden_name(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (const auto tilde = name.rfind('~');
      tilde != std::string_view::npos && tilde + 1 < name.size() &&
      name.find_first_not_of("0123456789", tilde + 1) == std::string_view::npos) {
    name = name.substr(0, tilde);
  }
  return name.starts_with('.') && (name.ends_with(".kspart") || name.ends_with(".ksbak"));
}

// True when a rename from `from` to `to` stands for one between two volumes
// in the seams below: every rename but the commit's own, which stay in the
// target's folder (the target to its own hidden name, a hidden name to the
// target, and the two exchanged).
inline bool crosses_volume(std::string_view from, std::string_view to) {
  if (hidden_name(from)) return false;
  if (!hidden_name(to)) return true;
  const auto from_slash = from.rfind('/'), to_slash = to.rfind('/');
  const std::string_view from_folder = from.substr(0, from_slash + 1);
  const std::string own = "." + std::string(from.substr(from_slash + 1)) + ".";
  return from_folder != to.substr(0, to_slash + 1) || !to.substr(to_slash + 1).starts_with(own);
}

struct FaultyFs : ks_core::ops::FileIo {
  // False: renameat2(RENAME_EXCHANGE) is refused, as on NFS, CIFS, FAT, FUSE.
  bool exchange = true;
  // False: renameat2(RENAME_NOREPLACE) is refused, as on exFAT through FUSE.
  bool noreplace = true;
  // False: hard links are refused, as on FAT and exFAT.
  bool links = true;
  // False: no unnamed file (O_TMPFILE) can be made, as on FAT, exFAT, NFS,
  // CIFS and most FUSE file systems.
  bool unnamed = true;
  // False: no folder is renamed over another one, not even an empty one
  // (EPERM), as on FAT through FUSE.
  bool folder_over_folder = true;
  // False: truncating never makes a file longer (EPERM), as on FAT through
  // FUSE.
  bool lengthen = true;
  // False: SEEK_DATA and SEEK_HOLE find no hole, every file being data from
  // its start to its end, as on FUSE file systems that answer no SEEK_HOLE
  // (bindfs).
  bool holes = true;
  // True: every rename other than the commit's own crosses a volume (see
  // `crosses_volume`), so a move has to copy, then delete.
  bool elsewhere = false;
  // False: no extended attribute (so no ACL) can be set, as on FAT, exFAT,
  // many FUSE and network file systems.
  bool xattrs = true;
  // The step the process ends at; -1: never. A step is a call that creates
  // (a named or an unnamed file), writes, renames, sets or removes an
  // attribute, or flushes.
  int die_at = -1;
  // True: the process ends right after that step, not right before it.
  bool die_after = false;
  std::atomic<int> steps{0};

  int step() {
    const int n = steps.fetch_add(1);
    if (n == die_at && !die_after) _exit(0);
    return n;
  }
  template <class R>
  R after(int n, R result) {
    if (n == die_at && die_after) _exit(0);
    return result;
  }
  int open_at(int dir_fd, const char* path, int flags, mode_t mode) override {
    const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
    if (tmpfile && !unnamed) return errno = EOPNOTSUPP, -1;
    if (!(flags & O_CREAT) && !tmpfile) return FileIo::open_at(dir_fd, path, flags, mode);
    const int n = step();
    return after(n, FileIo::open_at(dir_fd, path, flags, mode));
  }
  ssize_t write(int fd, const void* buf, std::size_t count) override {
    const int n = step();
    return after(n, FileIo::write(fd, buf, count));
  }
  ssize_t copy_file_range(int in_fd, int out_fd, std::size_t count) override {
    const int n = step();
    return after(n, FileIo::copy_file_range(in_fd, out_fd, count));
  }
  int clone(int dst_fd, int src_fd) override {
    const int n = step();
    return after(n, FileIo::clone(dst_fd, src_fd));
  }
  int fdatasync(int fd) override {
    const int n = step();
    return after(n, FileIo::fdatasync(fd));
  }
  int fsync(int fd) override {
    const int n = step();
    return after(n, FileIo::fsync(fd));
  }
  int mkdir_at(int dir_fd, const char* path, mode_t mode) override {
    const int n = step();
    return after(n, FileIo::mkdir_at(dir_fd, path, mode));
  }
  int mknod_at(int dir_fd, const char* path, mode_t mode, dev_t dev) override {
    const int n = step();
    return after(n, FileIo::mknod_at(dir_fd, path, mode, dev));
  }
  int link_at(int old_dir, const char* from, int new_dir, const char* to, int flags) override {
    if (!links) return errno = EPERM, -1;
    const int n = step();
    return after(n, FileIo::link_at(old_dir, from, new_dir, to, flags));
  }
  int rename_at(int old_dir, const char* from, int new_dir, const char* to,
                unsigned flags) override {
    if (!exchange && (flags & RENAME_EXCHANGE)) return errno = EINVAL, -1;
    if (!noreplace && (flags & RENAME_NOREPLACE)) return errno = EINVAL, -1;
    if (elsewhere && crosses_volume(from, to)) return errno = EXDEV, -1;
    struct stat at_from, at_to;
    if (!folder_over_folder && !(flags & RENAME_NOREPLACE) &&
        ::fstatat(old_dir, from, &at_from, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(new_dir, to, &at_to, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(at_from.st_mode) &&
        S_ISDIR(at_to.st_mode)) {
      return errno = EPERM, -1;
    }
    const int n = step();
    return after(n, FileIo::rename_at(old_dir, from, new_dir, to, flags));
  }
  int truncate(int fd, off_t length) override {
    struct stat st;
    if (!lengthen && ::fstat(fd, &st) == 0 && length > st.st_size) return errno = EPERM, -1;
    const int n = step();
    return after(n, FileIo::truncate(fd, length));
  }
  off_t seek(int fd, off_t offset, int whence) override {
    if (holes || (whence != SEEK_DATA && whence != SEEK_HOLE))
      return FileIo::seek(fd, offset, whence);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (offset >= st.st_size) return errno = ENXIO, -1;
    return FileIo::seek(fd, whence == SEEK_DATA ? offset : st.st_size, SEEK_SET);
  }
  int set_xattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    if (!xattrs) return errno = EOPNOTSUPP, -1;
    const int n = step();
    return after(n, FileIo::set_xattr(fd, name, value, size, flags));
  }
  int remove_xattr(int fd, const char* name) override {
    if (!xattrs) return errno = EOPNOTSUPP, -1;
    const int n = step();
    return after(n, FileIo::remove_xattr(fd, name));
  }
};

// Copies by reading and writing (no clone, no kernel copy), each write
// waiting `pause` first, and a move always copies (its renames cross a
// volume): two commits that start close together are sure to overlap.
struct SlowWrites : FaultyFs {
  std::chrono::milliseconds pause{0};
  // When set, every write also waits for as long as this path exists, so a
  // test decides when a writer may go on.
  std::string hold;
  explicit SlowWrites(std::chrono::milliseconds p) : pause(p) { elsewhere = true; }
  int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
  ssize_t copy_file_range(int, int, std::size_t) override { return errno = EXDEV, -1; }
  ssize_t write(int fd, const void* buf, std::size_t count) override {
    std::this_thread::sleep_for(pause);
    while (!hold.empty() && ::access(hold.c_str(), F_OK) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return FaultyFs::write(fd, buf, count);
  }
};

enum class Ended { Killed, Finished, Failed };

// Runs `work` in a child process and tells how it ended: killed at the
// seam's chosen step, or through with `work` answering true or false.
inline Ended in_child(const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return Ended::Failed;
  if (pid == 0) _exit(work() ? 3 : 4);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return Ended::Failed;
  if (WEXITSTATUS(status) == 0) return Ended::Killed;
  return WEXITSTATUS(status) == 3 ? Ended::Finished : Ended::Failed;
}

// The exit status of a child that mounts a tmpfs of `size` (as mount takes
// it, "1m") on `folder`, in a mount namespace of its own that only it and
// its children see, and then runs `work`; CANNOT_MOUNT where this system
// lets it mount nothing.
inline constexpr int CANNOT_MOUNT = 77;
inline int on_small_tmpfs(const std::string& folder, const char* size,
                          const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const std::string options = std::string("size=") + size;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      _exit(CANNOT_MOUNT);
    }
    _exit(work());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Writes "filler" in `folder` until its file system has no room left.
inline void fill_up(const std::string& folder) {
  const int fd =
      ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string block(4096, 'f');
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n <= 0 && errno != EINTR) break;
  }
  ::close(fd);
}

}  // namespace ks_test
