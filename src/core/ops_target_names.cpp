#include "core/ops_target_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace ks_core::ops {

namespace {

// Fewer names than this are looked up one by one: reading the folder would
// cost more than their looks.
constexpr std::size_t FEW_NAMES = 16;

// File systems whose look-up of a name finds only what their listing shows
// under that very name (case folding aside, which a folder's flag tells).
bool exact_names(long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

TargetNames::TargetNames(int dir, std::size_t asked) {
  if (dir < 0 || asked < FEW_NAMES) return;
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct statfs fs {};
  int flags = 0;
  // A folder that folds case answers to names it does not list.
  if (::fstatfs(fd, &fs) != 0 || !exact_names(static_cast<long>(fs.f_type)) ||
      (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0)) {
    ::close(fd);
    return;
  }
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return;
  }
  // Past this many entries the listing costs more than the looks it spares.
  const std::size_t most = asked * 4 + 4096;
  bool whole = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(folder);
    if (e == nullptr) {
      // A listing cut short by an error may miss any name.
      whole = errno == 0;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (names_.size() == most) {
      whole = false;
      break;
    }
    names_.emplace(name);
  }
  ::closedir(folder);
  listed_ = whole;
  if (!listed_) names_.clear();
}

}  // namespace ks_core::ops
