// The synchronous operations: make folder, delete, rename, copy and move.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "core/ops_copy.hpp"
#include "core/ops_flush.hpp"

namespace ks_core::ops {

namespace {

// Renames without ever replacing what is at `to`. File systems that cannot
// promise that fall back to a plain rename after the caller's existence check.
int rename_noreplace(FileIo& io, const std::string& from, const std::string& to) {
  if (io.rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL || exists(to)) return -1;
  return io.rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);
}

}  // namespace

Status create_dir(const std::string& path) {
  if (exists(path)) return model::fail(name_exists());
  if (::mkdir(path.c_str(), 0777) != 0) {
    if (errno == EEXIST) return model::fail(name_exists());
    return model::fail(model::io_err(errno));
  }
  return {};
}

Status delete_path(const std::string& path) { return copy::remove_tree(path, copy::Unlock::No); }

Status rename_path(const std::string& from, const std::string& to) {
  if (exists(to)) return model::fail(already_exists(to));
  if (rename_noreplace(system_io(), from, to) != 0) {
    if (errno == EEXIST) return model::fail(already_exists(to));
    return model::fail(model::io_err(errno));
  }
  return {};
}

Status place(const std::string& src, const std::string& dst, Move move, Preserve preserve,
             FileIo& io) {
  if (copy::same_item(src, dst)) return model::fail(copy::onto_itself());
  if (exists(dst)) return model::fail(already_exists(dst));
  if (auto outside = check_not_inside(src, dst); !outside) return outside;
  if (move == Move::Yes) {
    if (rename_noreplace(io, src, dst) == 0) return {};
    if (errno == EEXIST) return model::fail(already_exists(dst));
    // Any other refusal (typically another volume): copy, then delete.
  }
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) return model::fail(model::io_err(errno));
  std::vector<std::string> made;
  if (!S_ISDIR(st.st_mode)) {
    if (auto parents = copy::make_parents(io, dst, &made); !parents) return parents;
  }
  // The copy of a move, and its name in the other volume's folder, must be
  // on disk before the only other copy goes.
  copy::Flusher flusher(io);
  copy::Copier copier(io, preserve == Preserve::Yes, nullptr,
                      move == Move::Yes ? &flusher : nullptr);
  if (auto copied = copier.copy(src, dst); !copied) return copied;
  if (move == Move::Yes) {
    if (auto flushed = flusher.wait(); !flushed) return flushed;
    if (auto synced = copy::sync_names(io, dst, made); !synced) return synced;
    return delete_path(src);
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
