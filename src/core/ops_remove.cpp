// The removal of an item and everything inside it, never following a link
// and never leaving its file system.
#include "core/ops_remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/folder_stack.hpp"
#include "core/ops_copy.hpp"
#include "core/ops_identity.hpp"
#include "core/paths.hpp"

namespace ks_core::ops::copy {

namespace {

using folder_stack::FolderStack;

// A folder of the process's own user whose bits forbid taking entries out of
// it (or reading it) is given its owner's rights back.
bool unlock_folder(int dir, const char* name, const struct stat& st, Unlock unlock) {
  if (unlock != Unlock::Own || st.st_uid != ::geteuid() || (st.st_mode & 0700) == 0700) {
    return false;
  }
  return ::fchmodat(dir, name, (st.st_mode & 07777) | 0700, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens the folder `name` in `dir` to empty it, never through a link.
int open_to_empty(int dir, const char* name, Unlock unlock, int* error) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  struct stat st;
  if (unlock == Unlock::Own && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    unlock_folder(dir, name, st, unlock);
  }
  const int fd = ::openat(dir, name, flags);
  if (fd < 0) *error = errno;
  return fd;
}

// The device of the folder open at `fd`, and whether it is the root of a
// mount (a bind mount of a folder of the same file system has the same
// device, so only this tells).
struct Where {
  dev_t dev = 0;
  bool mount_root = false;
};
std::optional<Where> where_is(int fd) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &sx) == 0) {
    return Where{makedev(sx.stx_dev_major, sx.stx_dev_minor),
                 (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                     (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0};
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Where{st.st_dev, false};
}

// One removal of a folder tree: what a folder's listing named is taken out,
// files and links at once, folders by entering them, until the folder `name`
// in `dir` is gone. A folder of another file system met inside (a mount
// point) is left, with the folders that hold it, and named in the answer.
class TreeRemoval {
 public:
  TreeRemoval(int dir, const char* name, Unlock unlock, ReadFiles* reads)
      : dir_(dir), name_(name), unlock_(unlock), reads_(reads) {}

  Status run() {
    int e = 0;
    const int top = open_to_empty(dir_, name_, unlock_, &e);
    if (top < 0) return model::fail(model::io_err(e));
    const auto here = where_is(top);
    top_dev_ = here ? here->dev : 0;
    if ((e = enter(top)) != 0) return model::fail(model::io_err(e));
    for (;;) {
      const char* n;
      unsigned char type;
      if (stack_.next(&n, &type)) {
        if (auto s = take_out(n, type); !s) return s;
        continue;
      }
      // Entries removed while a folder is read may make the reader skip
      // others, and new ones may come: read again until a listing finds
      // nothing left but what stays.
      if (stack_.listed_any() && levels_.back().progressed) {
        levels_.back().progressed = false;
        if ((e = stack_.relist()) != 0) return model::fail(model::io_err(e));
        continue;
      }
      const bool keeps = levels_.back().keeps;
      levels_.pop_back();
      const folder_stack::FolderStack::Left left = stack_.pop();
      ::close(left.fd);
      if (left.error != 0) return model::fail(model::io_err(left.error));
      if (keeps) {
        // It still holds what lies elsewhere, or a file that changed after it
        // was read, and so does every folder above.
        if (stack_.empty()) return first_left_.empty() ? Status{} : model::fail(left_elsewhere());
        levels_.back().keeps = true;
        continue;
      }
      const int parent = stack_.empty() ? dir_ : stack_.fd();
      const char* own = stack_.empty() ? name_ : stack_.current(stack_.depth() - 1).data();
      if (::unlinkat(parent, own, AT_REMOVEDIR) != 0 && (errno != ENOENT || stack_.empty())) {
        return model::fail(model::io_err(errno));
      }
      if (stack_.empty()) return {};
    }
  }

 private:
  struct Level {
    bool progressed = false;  // something was taken out since its last listing
    bool keeps = false;       // something below it stays
  };

  int enter(int fd) {
    const int e = stack_.push(fd, true);
    if (e == 0) levels_.push_back({});
    return e;
  }

  Status take_out(const char* n, unsigned char type) {
    struct stat st;
    if (reads_ != nullptr && type != DT_DIR &&
        ::fstatat(stack_.fd(), n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        !reads_->unchanged(st)) {
      levels_.back().keeps = true;
      reads_->keep(listed_path(), st);
      return {};
    }
    const bool maybe_dir = type == DT_DIR || type == DT_UNKNOWN;
    int e = maybe_dir ? EISDIR : (::unlinkat(stack_.fd(), n, 0) == 0 ? 0 : errno);
    if (e == EISDIR) {
      const int fd = open_to_empty(stack_.fd(), n, unlock_, &e);
      if (fd >= 0) {
        if (elsewhere(fd)) {
          ::close(fd);
          return stays();
        }
        levels_.back().progressed = true;
        if ((e = enter(fd)) != 0) return model::fail(model::io_err(e));
        return {};
      }
      if (e == ENOTDIR || e == ELOOP) {  // not a folder after all
        e = ::unlinkat(stack_.fd(), n, 0) == 0 ? 0 : errno;
      }
    }
    // A file mounted over another one cannot be unlinked either.
    if (e == EBUSY) return stays();
    if (e != 0 && e != ENOENT) return model::fail(model::io_err(e));  // ENOENT: gone meanwhile
    levels_.back().progressed = true;
    return {};
  }

  bool elsewhere(int fd) const {
    const auto here = where_is(fd);
    return here && (here->dev != top_dev_ || here->mount_root);
  }

  // The entry just listed stays where it is.
  Status stays() {
    levels_.back().keeps = true;
    if (first_left_.empty()) first_left_ = listed_path();
    return {};
  }

  std::string listed_path() const {
    std::string path = name_;
    for (std::size_t i = 0; i < stack_.depth(); ++i) path = paths::join(path, stack_.current(i));
    return path;
  }

  CoreError left_elsewhere() const { return CoreError::left_elsewhere(display(first_left_)); }

  int dir_;
  const char* name_;
  Unlock unlock_;
  ReadFiles* reads_;
  dev_t top_dev_ = 0;
  FolderStack stack_;
  std::vector<Level> levels_;  // one per folder of `stack_`
  std::string first_left_;
};

Status remove_at(int dir, const char* name, Unlock unlock, ReadFiles* reads) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return model::fail(model::io_err(errno));
  if (S_ISDIR(st.st_mode)) return TreeRemoval(dir, name, unlock, reads).run();
  if (reads != nullptr && S_ISREG(st.st_mode) && !reads->unchanged(st)) {
    reads->keep(name, st);
    return {};
  }
  if (::unlinkat(dir, name, 0) != 0) return model::fail(model::io_err(errno));
  return {};
}

}  // namespace

Status remove_tree(const std::string& path, Unlock unlock, ReadFiles* reads) {
  return remove_at(AT_FDCWD, path.c_str(), unlock, reads);
}

Status remove_tree_at(int dir, const std::string& name, Unlock unlock) {
  return remove_at(dir, name.c_str(), unlock, nullptr);
}

}  // namespace ks_core::ops::copy
