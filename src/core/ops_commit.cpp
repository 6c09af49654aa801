// The safe commit of one item of a background copy or move: copy into a
// hidden partial beside the target and flush it, put it in place (swapped
// with an old target in one step where the file system can, else through a
// hidden backup of it), then delete the old target or the source of a move.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "core/ops_copy.hpp"
#include "core/ops_flush.hpp"
#include "core/paths.hpp"

namespace ks_core::ops {

namespace {

bool is_cancelled(const std::atomic<bool>& cancel) {
  return cancel.load(std::memory_order_relaxed);
}

// Puts the flushed partial (the guard's path) in the place of the item at
// `dst`, and deletes that old item once the change of names is on disk.
// Where the file system can exchange two names in one step, the target is
// never missing, not even for an instant; elsewhere the old item is first
// renamed to `backup`. On every failure the old item is kept: at `dst` when
// nothing was changed yet, else under its hidden name.
Status swap_into_place(FileIo& io, PartialGuard& guard, const std::string& dst,
                       const std::string& backup, const std::vector<std::string>& made) {
  const std::string partial = guard.path();
  if (exists(backup)) (void)copy::remove_tree(backup);  // a stale one from an earlier run
  if (io.rename_at(AT_FDCWD, partial.c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE) == 0) {
    // The old item now lies at the partial's name.
    if (auto synced = copy::sync_names(io, dst, made); !synced) {
      guard.release();
      return synced;
    }
    (void)copy::remove_tree(partial);
    return {};
  }
  const int e = errno;
  if (e == ENOENT && !exists(dst)) {
    // The old item went away meanwhile: nothing left to swap with.
    if (io.rename_at(AT_FDCWD, partial.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
      return model::fail(model::io_err(errno));
    }
    return copy::sync_names(io, dst, made);
  }
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return model::fail(model::io_err(e));

  // No exchange here: move the old item aside, put the copy in its place.
  if (io.rename_at(AT_FDCWD, dst.c_str(), AT_FDCWD, backup.c_str(), 0) != 0) {
    return model::fail(model::io_err(errno));
  }
  if (io.rename_at(AT_FDCWD, partial.c_str(), AT_FDCWD, dst.c_str(), 0) != 0) {
    const int failed = errno;
    io.rename_at(AT_FDCWD, backup.c_str(), AT_FDCWD, dst.c_str(), 0);
    return model::fail(model::io_err(failed));
  }
  if (auto synced = copy::sync_names(io, dst, made); !synced) return synced;  // backup kept
  (void)copy::remove_tree(backup);
  return {};
}

}  // namespace

PartialGuard::~PartialGuard() {
  if (!path_.empty() && exists(path_)) (void)copy::remove_tree(path_);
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
  std::vector<std::string> made;
  if (auto parents = copy::make_parents(io, dst, &made); !parents) return parents;

  const std::string partial = partial_path_ext(dst, ".kspart");
  const std::string backup = partial_path_ext(dst, ".ksbak");
  // A leftover partial or backup being copied out under its real name would
  // be cleared away as stale before (or after) its data was read.
  if (copy::same_item(src, partial) || copy::same_item(src, backup)) {
    return model::fail(CoreError::io("Cannot copy or move an item onto its own hidden copy"));
  }
  if (exists(partial)) (void)copy::remove_tree(partial);  // a stale one from an earlier run
  PartialGuard guard(partial);

  // What the commit may delete (an old target, the source of a move) goes
  // only once the new data is on disk: then every file and folder the copy
  // writes is flushed, and only those. A plain copy to a free name deletes
  // nothing and is not flushed. With overwrite on, a target that appears
  // during the copy is replaced, so that copy is flushed too.
  const bool durable = existed || move || overwrite;
  {
    copy::Flusher flusher(io);
    copy::Copier copier(io, preserve, &cancel, durable ? &flusher : nullptr);
    if (auto copied = copier.copy(src, partial); !copied) return copied;
    if (auto flushed = flusher.wait(); !flushed) return flushed;
  }
  if (is_cancelled(cancel)) return model::fail(copy::cancelled());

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
    if (auto swapped = swap_into_place(io, guard, dst, backup, made); !swapped) return swapped;
  } else if (durable) {
    if (auto synced = copy::sync_names(io, dst, made); !synced) return synced;
  }

  if (move) return delete_path(src);
  return {};
}

}  // namespace ks_core::ops
