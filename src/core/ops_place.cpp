// The synchronous operations: make folder, delete, rename, and the copy and
// move through the commit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/mount_points.hpp"
#include "core/ops.hpp"
#include "core/ops_copy.hpp"
#include "core/ops_remove.hpp"
#include "core/ops_rename.hpp"

namespace ks_core::ops {

Status create_dir(const std::string& path) {
  if (exists(path)) return model::fail(name_exists());
  if (::mkdir(path.c_str(), 0777) != 0) {
    if (errno == EEXIST) return model::fail(name_exists());
    return model::fail(model::io_err(errno));
  }
  return {};
}

Status delete_path(const std::string& path, const mount_points::MountPoints* mounts) {
  // A folder that holds a mount point is refused before anything goes, so
  // no volume is emptied through a folder that happens to hold its mount.
  const auto now = mounts ? std::optional<mount_points::MountPoints>()
                          : std::optional(mount_points::MountPoints::read());
  if (auto kept = check_holds_no_mount(path, MountAct::Delete, mounts ? *mounts : *now); !kept) {
    return kept;
  }
  return copy::remove_tree(path, copy::Unlock::No);
}

Status rename_path(const std::string& from, const std::string& to) {
  if (exists(to)) return model::fail(already_exists(to));
  if (const int e = copy::rename_noreplace(system_io(), from, to); e != 0) {
    if (e == EEXIST) return model::fail(already_exists(to));
    return model::fail(model::io_err(e));
  }
  return {};
}

Status copy_path(const std::string& src, const std::string& dst) {
  return place(src, dst, Move::No, Preserve::No);
}

Status copy_preserving(const std::string& src, const std::string& dst) {
  return place(src, dst, Move::No, Preserve::Yes);
}

Status move_path(const std::string& src, const std::string& dst) {
  return place(src, dst, Move::Yes, Preserve::Yes);
}

void keep_meta(const std::string& src, const std::string& dst) {
  // The metadata of what was copied, so a link in the source position gives
  // its target's bits, not the link's own 0777.
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) return;
  ::fchmodat(AT_FDCWD, dst.c_str(), st.st_mode & 01777, AT_SYMLINK_NOFOLLOW);
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace ks_core::ops
