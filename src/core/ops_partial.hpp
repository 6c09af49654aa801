// The two pieces of a commit that watch its hidden partial: `NotingIo`
// notes the partial in its folder's journal the moment the copy makes it,
// and `MadePartial` takes it away on every way out unless it was put in
// place or is to be kept. Both belong to one run on one thread. Internal to
// the ops module.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "core/ops_copy.hpp"
#include "core/ops_hidden.hpp"
#include "core/ops_io.hpp"
#include "core/ops_remove.hpp"
#include "core/paths.hpp"

namespace ks_core::ops {

namespace partial_detail {
inline std::string name_of(const std::string& path) { return paths::file_name(path).value_or(""); }
}  // namespace partial_detail

// Forwards every call to the run's file-system seam, and notes the hidden
// partial in its folder's journal the moment the copy creates it, before a
// byte of data is written, so that a partial left by a kill is known as ours.
class NotingIo final : public FileIo {
 public:
  explicit NotingIo(FileIo& inner) : inner_(inner) {}
  // The partial of the next item, and the record of its folder.
  void watch(std::string partial, hidden::Record& record) {
    partial_ = std::move(partial);
    name_ = partial_detail::name_of(partial_);
    record_ = &record;
    made_ = false;
  }
  // The next rename that cannot refuse to replace may hold `path` with an
  // empty placeholder for the target `target`: it is marked in the record
  // before it is made and once it is, so the next start clears it.
  void landing(std::string path, std::string target, hidden::Record& record) {
    landing_ = std::move(path);
    landing_target_ = std::move(target);
    landing_record_ = &record;
  }
  void landed() { landing_.clear(); }
  bool made() const { return made_; }
  // The device and inode of the partial it saw made.
  const struct stat& made_id() const { return made_id_; }

  int open_at(int dir_fd, const char* path, int flags, mode_t mode) override {
    const bool holder = (flags & O_CREAT) && (flags & O_EXCL) && is_landing(dir_fd, path);
    if (holder) held(0);
    if ((flags & O_CREAT) && is_partial(dir_fd, path)) about_to_make();
    const int fd = inner_.open_at(dir_fd, path, flags, mode);
    struct stat st;
    if (fd >= 0 && (flags & O_CREAT) && is_partial(dir_fd, path) && ::fstat(fd, &st) == 0) {
      noted(st);
    }
    if (fd >= 0 && holder && ::fstat(fd, &st) == 0) held(st.st_ino);
    return fd;
  }
  int mkdir_at(int dir_fd, const char* path, mode_t mode) override {
    const bool holder = is_landing(dir_fd, path);
    if (holder) held(0);
    if (is_partial(dir_fd, path)) about_to_make();
    const int rc = inner_.mkdir_at(dir_fd, path, mode);
    struct stat st;
    if (rc == 0 && is_partial(dir_fd, path) && ::lstat(partial_.c_str(), &st) == 0) noted(st);
    if (rc == 0 && holder && ::lstat(path, &st) == 0) held(st.st_ino);
    return rc;
  }
  int mknod_at(int dir_fd, const char* path, mode_t mode, dev_t dev) override {
    if (is_partial(dir_fd, path)) about_to_make();
    const int rc = inner_.mknod_at(dir_fd, path, mode, dev);
    struct stat st;
    if (rc == 0 && is_partial(dir_fd, path) && ::lstat(partial_.c_str(), &st) == 0) noted(st);
    return rc;
  }
  ssize_t read(int fd, void* buf, std::size_t count) override {
    return inner_.read(fd, buf, count);
  }
  ssize_t write(int fd, const void* buf, std::size_t count) override {
    return inner_.write(fd, buf, count);
  }
  ssize_t copy_file_range(int in_fd, int out_fd, std::size_t count) override {
    return inner_.copy_file_range(in_fd, out_fd, count);
  }
  int clone(int dst_fd, int src_fd) override { return inner_.clone(dst_fd, src_fd); }
  off_t seek(int fd, off_t offset, int whence) override { return inner_.seek(fd, offset, whence); }
  int truncate(int fd, off_t length) override { return inner_.truncate(fd, length); }
  int start_writeback(int fd) override { return inner_.start_writeback(fd); }
  int fdatasync(int fd) override { return inner_.fdatasync(fd); }
  int fsync(int fd) override { return inner_.fsync(fd); }
  int link_at(int old_dir, const char* old_path, int new_dir, const char* new_path,
              int flags) override {
    return inner_.link_at(old_dir, old_path, new_dir, new_path, flags);
  }
  int rename_at(int old_dir, const char* old_path, int new_dir, const char* new_path,
                unsigned flags) override {
    return inner_.rename_at(old_dir, old_path, new_dir, new_path, flags);
  }
  ssize_t list_xattrs(int fd, char* names, std::size_t size) override {
    return inner_.list_xattrs(fd, names, size);
  }
  ssize_t get_xattr(int fd, const char* name, void* value, std::size_t size) override {
    return inner_.get_xattr(fd, name, value, size);
  }
  int set_xattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    return inner_.set_xattr(fd, name, value, size, flags);
  }
  int remove_xattr(int fd, const char* name) override { return inner_.remove_xattr(fd, name); }

 private:
  bool is_partial(int dir_fd, const char* path) const {
    return dir_fd == AT_FDCWD && partial_ == path;
  }
  bool is_landing(int dir_fd, const char* path) const {
    return dir_fd == AT_FDCWD && !landing_.empty() && landing_ == path;
  }
  void held(ino_t ino) {
    landing_record_->mark(hidden::PLACEHOLDER, partial_detail::name_of(landing_), ino,
                          landing_target_);
  }
  // An entry of no inode: a partial a kill leaves between its making and
  // its entry is still known as ours (while it is empty) at the next start.
  void about_to_make() {
    if (!made_) record_->note(name_, 0);
  }
  void noted(const struct stat& st) {
    made_ = true;
    made_id_ = st;
    record_->note(name_, st.st_ino);
  }

  FileIo& inner_;
  std::string partial_;
  std::string name_;
  hidden::Record* record_ = nullptr;
  std::string landing_;
  std::string landing_target_;
  hidden::Record* landing_record_ = nullptr;
  bool made_ = false;
  struct stat made_id_ {};
};

// True when `path` names the item whose lstat was `id`.
inline bool holds(const std::string& path, const struct stat& id) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && copy::same_id(st, id);
}

// Removes the partial this copy made on every way out, unless it was put in
// place or is to be kept; never anything else that came to lie at its name.
class MadePartial {
 public:
  // `path` is the partial's path, which the caller may still choose. `dir`,
  // when not -1, is its folder as opened before the copy: the partial is
  // taken from there, even where that folder was moved away meanwhile.
  MadePartial(const NotingIo& io, const std::string& path, hidden::Record& record, int dir = -1)
      : io_(io), path_(path), record_(record), dir_(dir) {}
  ~MadePartial() {
    if (!io_.made() || done_) return;
    (void)take_away();
  }
  // True when the folder opened as `dir` is no longer at the partial's
  // folder path: moved away, or replaced.
  bool folder_moved() const {
    struct stat then, now;
    const std::string folder = paths::parent(path_).value_or(".");
    return dir_ >= 0 && ::fstat(dir_, &then) == 0 &&
           (::stat(folder.empty() ? "." : folder.c_str(), &now) != 0 || !copy::same_id(then, now));
  }
  // Removes the partial now (the old item, after an exchange), from its
  // folder's descriptor where it is there, else by its path. A folder moved
  // away keeps no record of it either.
  Status take_away() {
    done_ = true;
    const std::string name = partial_detail::name_of(path_);
    const struct stat& id = swapped_ ? old_ : io_.made_id();
    struct stat st;
    Status removed;
    if (dir_ >= 0 && ::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        copy::same_id(st, id)) {
      found_ = true;
      removed = copy::remove_tree_at(dir_, name);
    } else if (holds(path_, id)) {
      found_ = true;
      removed = copy::remove_tree(path_);
    }
    record_.settle(name);
    if (folder_moved()) record_.close(dir_);
    return removed;
  }
  // True once `take_away` found the partial (or the old item) to remove.
  bool found() const { return found_; }
  // An exchange left the old target at the partial's name.
  void swapped(const struct stat& old) {
    swapped_ = true;
    old_ = old;
  }
  MadePartial(const MadePartial&) = delete;
  MadePartial& operator=(const MadePartial&) = delete;
  void placed() {
    done_ = true;
    record_.settle(partial_detail::name_of(path_));
  }
  void kept() {
    done_ = true;
    record_.keep(partial_detail::name_of(path_));
  }
  // Deletes the old item an exchange left at the partial's name; what
  // cannot be deleted stays, recorded.
  Status remove_old() {
    done_ = true;
    if (holds(path_, old_)) {
      if (auto removed = copy::remove_tree(path_); !removed && exists(path_)) {
        record_.keep(partial_detail::name_of(path_));
        return removed;
      }
    }
    record_.settle(partial_detail::name_of(path_));
    return {};
  }

 private:
  const NotingIo& io_;
  const std::string& path_;
  hidden::Record& record_;
  int dir_;
  bool done_ = false;
  bool swapped_ = false;
  bool found_ = false;
  struct stat old_ {};
};

}  // namespace ks_core::ops
