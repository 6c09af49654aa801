// The file-system seam of the copy layer. Every call that moves file data or
// commits an item (open, read, write, clone, copy_file_range, seek, truncate,
// start of writeback, fdatasync, fsync, mkdir, mknod, link, rename, and the
// extended attributes that carry ACLs) goes through a `FileIo`, so a test can
// make one of them fail with ENOSPC or EIO, refuse what a file system does not
// hold, or raise a cancel flag part-way through a file, without a real full
// disk. Each method mirrors the system call it is named after: it answers -1
// (or a negative count) and sets errno on failure.
//
// `system_io()` is the real thing; a test derives from `FileIo` and overrides
// only what it wants to break. An implementation must be safe to call from the
// transfer thread and the command thread at once (the system one keeps no
// state); the flush calls come from several threads of one copy at once.
// The commit wraps the seam it is given (`NotingIo`, ops_partial.hpp) and
// forwards each method by name: a method added here must be forwarded there
// too, or a broken seam would be passed by.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace ks_core::ops {

class FileIo {
 public:
  virtual ~FileIo() = default;
  virtual int open_at(int dir_fd, const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buf, std::size_t count);
  virtual ssize_t write(int fd, const void* buf, std::size_t count);
  // copy_file_range from the current offsets of both descriptors.
  virtual ssize_t copy_file_range(int in_fd, int out_fd, std::size_t count);
  // ioctl FICLONE: `dst_fd` becomes a copy-on-write clone of `src_fd`.
  virtual int clone(int dst_fd, int src_fd);
  // lseek; `whence` may be SEEK_DATA or SEEK_HOLE, which find the data of a
  // sparse file between its holes.
  virtual off_t seek(int fd, off_t offset, int whence);
  // ftruncate: a file made longer ends in a hole.
  virtual int truncate(int fd, off_t length);
  // sync_file_range(SYNC_FILE_RANGE_WRITE) of the whole file: starts writing
  // its data back and returns without waiting. A hint: it makes nothing
  // durable, and a write it started that fails is reported by the file's
  // next fdatasync.
  virtual int start_writeback(int fd);
  virtual int fdatasync(int fd);
  virtual int fsync(int fd);
  virtual int mkdir_at(int dir_fd, const char* path, mode_t mode);
  // mknodat: a FIFO, socket or device file made anew.
  virtual int mknod_at(int dir_fd, const char* path, mode_t mode, dev_t dev);
  // linkat: a second name for the same item.
  virtual int link_at(int old_dir, const char* old_path, int new_dir, const char* new_path,
                      int flags);
  // renameat2; `flags` may hold RENAME_NOREPLACE or RENAME_EXCHANGE.
  virtual int rename_at(int old_dir, const char* old_path, int new_dir, const char* new_path,
                        unsigned flags);
  // flistxattr, fgetxattr, fsetxattr, fremovexattr. POSIX ACLs are the
  // attributes "system.posix_acl_access" and "system.posix_acl_default".
  virtual ssize_t list_xattrs(int fd, char* names, std::size_t size);
  virtual ssize_t get_xattr(int fd, const char* name, void* value, std::size_t size);
  virtual int set_xattr(int fd, const char* name, const void* value, std::size_t size, int flags);
  virtual int remove_xattr(int fd, const char* name);
};

FileIo& system_io();

}  // namespace ks_core::ops
