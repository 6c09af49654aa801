// The system's side of the file-system seam: each method is the system call
// it is named after.
#include "core/ops_io.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ks_core::ops {

// Passes each call's arguments straight to Linux and returns its result untouched, so a failure is
// -1 with errno set. Nothing is retried or completed here: short reads, partial writes and EINTR
// are the caller's to handle. `system_io` hands out the one shared instance.
int FileIo::open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  return ::openat(dir_fd, path, flags, mode);
}
ssize_t FileIo::read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }
ssize_t FileIo::write(int fd, const void* buf, std::size_t count) {
  return ::write(fd, buf, count);
}
// Null offsets make the kernel use and advance both descriptors' own positions, so repeated calls
// carry on where the last one stopped.
ssize_t FileIo::copy_file_range(int in_fd, int out_fd, std::size_t count) {
  return ::copy_file_range(in_fd, nullptr, out_fd, nullptr, count, 0);
}
// The ioctl is issued on the destination, hence the order of the parameters.
int FileIo::clone(int dst_fd, int src_fd) { return ::ioctl(dst_fd, FICLONE, src_fd); }
off_t FileIo::seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int FileIo::truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
// Offset 0 with length 0 covers the whole file. This only starts the writing of dirty pages; it
// makes nothing durable, which still takes `fdatasync` or `fsync`.
int FileIo::start_writeback(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
int FileIo::fdatasync(int fd) { return ::fdatasync(fd); }
int FileIo::fsync(int fd) { return ::fsync(fd); }
int FileIo::mkdir_at(int dir_fd, const char* path, mode_t mode) {
  return ::mkdirat(dir_fd, path, mode);
}
int FileIo::mknod_at(int dir_fd, const char* path, mode_t mode, dev_t dev) {
  return ::mknodat(dir_fd, path, mode, dev);
}
int FileIo::link_at(int old_dir, const char* old_path, int new_dir, const char* new_path,
                    int flags) {
  return ::linkat(old_dir, old_path, new_dir, new_path, flags);
}
// With flags 0 an existing target is replaced, as by a plain rename.
int FileIo::rename_at(int old_dir, const char* old_path, int new_dir, const char* new_path,
                      unsigned flags) {
  return ::renameat2(old_dir, old_path, new_dir, new_path, flags);
}
ssize_t FileIo::list_xattrs(int fd, char* names, std::size_t size) {
  return ::flistxattr(fd, names, size);
}
ssize_t FileIo::get_xattr(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int FileIo::set_xattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
int FileIo::remove_xattr(int fd, const char* name) { return ::fremovexattr(fd, name); }

// Built on the first call, so it is ready even during another file's static initialisation;
// callers borrow the reference and must not delete it.
FileIo& system_io() {
  static FileIo io;
  return io;
}
}  // namespace ks_core::ops
