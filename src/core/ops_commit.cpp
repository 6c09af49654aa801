// The safe commit of one item of a background copy or move: copy into a
// hidden partial beside the target, swap it in through a hidden backup of the
// old target, then delete the source of a move.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ops.hpp"
#include "core/ops_copy.hpp"
#include "core/paths.hpp"

namespace ks_core::ops {

namespace {

bool is_cancelled(const std::atomic<bool>& cancel) {
  return cancel.load(std::memory_order_relaxed);
}

}  // namespace

PartialGuard::~PartialGuard() {
  if (exists(path_)) (void)copy::remove_tree(path_);
}

Status copy_tree(const std::string& src, const std::string& dst, bool preserve,
                 const std::atomic<bool>& cancel, FileIo& io) {
  if (is_cancelled(cancel)) return model::fail(copy::cancelled());
  copy::Copier copier(io, preserve, &cancel);
  return copier.copy(src, dst);
}

Status commit_item(const std::string& src, const std::string& dst, bool move, bool preserve,
                   bool overwrite, const std::atomic<bool>& cancel, FileIo& io) {
  if (is_cancelled(cancel)) return model::fail(copy::cancelled());
  // Swapping an item with itself would end with the backup, the only copy,
  // deleted (and a move would then delete the committed target as well).
  if (copy::same_item(src, dst)) return model::fail(copy::onto_itself());
  const bool existed = exists(dst);
  if (existed && !overwrite) return model::fail(already_exists(dst));
  if (auto outside = check_not_inside(src, dst); !outside) return outside;
  // Replacing a folder that holds the source would delete the source (and any
  // later items of the run beside it) together with the old folder.
  struct stat old_target;
  if (existed && ::lstat(dst.c_str(), &old_target) == 0 && S_ISDIR(old_target.st_mode) &&
      copy::inside_itself(dst, src)) {
    return model::fail(CoreError::io("Cannot replace a folder with an item inside it"));
  }
  if (auto made = copy::make_parents(io, dst); !made) return made;

  const std::string partial = partial_path_ext(dst, ".kspart");
  const std::string backup = partial_path_ext(dst, ".ksbak");
  // A leftover partial or backup being copied out under its real name would
  // be cleared away as stale before (or after) its data was read.
  if (copy::same_item(src, partial) || copy::same_item(src, backup)) {
    return model::fail(CoreError::io("Cannot copy or move an item onto its own hidden copy"));
  }
  if (exists(partial)) (void)copy::remove_tree(partial);  // a stale one from an earlier run
  PartialGuard guard(partial);

  copy::Copier copier(io, preserve, &cancel);
  if (auto copied = copier.copy(src, partial); !copied) return copied;
  if (is_cancelled(cancel)) return model::fail(copy::cancelled());

  // What the commit is about to delete (an old target, the source of a move)
  // goes only once the new data is on disk.
  bool synced = false;
  auto sync_once = [&]() -> Status {
    if (synced) return {};
    synced = true;
    return copy::sync_item(io, partial);
  };
  if (existed || move) {
    if (auto s = sync_once(); !s) return s;
  }

  int rc = io.rename_at(AT_FDCWD, partial.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  int e = rc == 0 ? 0 : errno;
  if (e == EINVAL) {  // no RENAME_NOREPLACE on this file system
    e = EEXIST;
    if (!exists(dst)) {
      rc = io.rename_at(AT_FDCWD, partial.c_str(), AT_FDCWD, dst.c_str(), 0);
      e = rc == 0 ? 0 : errno;
    }
  }
  if (e != 0 && e != EEXIST) return model::fail(model::io_err(e));
  // An item that appeared at the target during the copy is someone else's:
  // it is replaced only when replacing was asked for.
  if (e == EEXIST && !overwrite) return model::fail(already_exists(dst));
  if (e == EEXIST) {
    // Move the old target aside, put the copy in its place, then drop the old one.
    if (auto s = sync_once(); !s) return s;
    if (exists(backup)) (void)copy::remove_tree(backup);
    if (io.rename_at(AT_FDCWD, dst.c_str(), AT_FDCWD, backup.c_str(), 0) != 0) {
      return model::fail(model::io_err(errno));
    }
    if (io.rename_at(AT_FDCWD, partial.c_str(), AT_FDCWD, dst.c_str(), 0) != 0) {
      const int e = errno;
      io.rename_at(AT_FDCWD, backup.c_str(), AT_FDCWD, dst.c_str(), 0);
      return model::fail(model::io_err(e));
    }
    (void)copy::remove_tree(backup);
  }

  if (move) {
    copy::sync_parent(io, dst);
    return delete_path(src);
  }
  return {};
}

}  // namespace ks_core::ops
