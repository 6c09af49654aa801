#include "core/ops_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "core/ops.hpp"
#include "core/ops_flush.hpp"
#include "core/ops_spelling.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace ks_core::ops {

// ---- The system's side of the seam ------------------------------------------

int FileIo::open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  return ::openat(dir_fd, path, flags, mode);
}
ssize_t FileIo::read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }
ssize_t FileIo::write(int fd, const void* buf, std::size_t count) {
  return ::write(fd, buf, count);
}
ssize_t FileIo::copy_file_range(int in_fd, int out_fd, std::size_t count) {
  return ::copy_file_range(in_fd, nullptr, out_fd, nullptr, count, 0);
}
int FileIo::clone(int dst_fd, int src_fd) { return ::ioctl(dst_fd, FICLONE, src_fd); }
off_t FileIo::seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int FileIo::truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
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

FileIo& system_io() {
  static FileIo io;
  return io;
}

namespace copy {

namespace {

// Permission bits a copy carries. Set-user-ID and set-group-ID are dropped:
// the copy belongs to whoever makes it, not to the source's owner.
constexpr mode_t kept_bits(mode_t mode) { return mode & 01777; }

// Chunk size between cancel checks inside one file.
constexpr std::size_t CHUNK = 8u << 20;
constexpr std::size_t BUFFER = 1u << 20;
// A length for "up to the end of the file".
constexpr std::uint64_t TO_END = UINT64_MAX;

// Errors that mean "this way of copying does not work here", not "the copy
// failed": the next way is tried.
bool unsupported(int e) {
  return e == EOPNOTSUPP || e == ENOTTY || e == EINVAL || e == EXDEV || e == ENOSYS || e == EBADF ||
         e == EPERM || e == ETXTBSY;
}

// Looks sparse: fewer blocks allocated than its size needs.
bool has_holes(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

void mtime_only(const struct stat& st, timespec out[2]) {
  out[0].tv_sec = 0;
  out[0].tv_nsec = UTIME_OMIT;
  out[1] = st.st_mtim;
}

}  // namespace

std::string display(std::string_view path) { return text::lossy_utf8(path); }

CoreError cancelled() { return CoreError::cancellation(); }

bool same_item(const std::string& src, const std::string& dst) {
  if (paths::same_path(src, dst)) return true;
  struct stat s[2], d[2];
  const bool s_ok[2] = {::lstat(src.c_str(), &s[0]) == 0, ::stat(src.c_str(), &s[1]) == 0};
  const bool d_ok[2] = {::lstat(dst.c_str(), &d[0]) == 0, ::stat(dst.c_str(), &d[1]) == 0};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      if (s_ok[i] && d_ok[j] && same_id(s[i], d[j])) return true;
    }
  }
  return s_ok[0] && d_ok[0] && one_item_spelled_twice(src, dst);
}

CoreError onto_itself() { return CoreError::io("Cannot copy or move an item onto itself"); }

bool inside_itself(const std::string& src, const std::string& dst, Spelling* shared) {
  struct stat st;
  if (::stat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  Spelling own;
  Spelling& spelling = shared ? *shared : own;
  const std::string source = spelling.real(src);
  if (source.empty()) return false;
  // The target itself does not exist yet, and maybe not its parents either:
  // the nearest folder above it that does stands in for it.
  const auto above = paths::parent(dst);
  return above && Destination(spelling, *above).inside(source, st);
}

Status make_parents(FileIo& io, const std::string& path, std::vector<std::string>* made) {
  auto parent = paths::parent(path);
  if (!parent || parent->empty() || *parent == "/") return {};
  auto made_it = [&]() -> Status {
    if (made) made->push_back(*parent);
    return {};
  };
  if (io.mkdir_at(AT_FDCWD, parent->c_str(), 0777) == 0) return made_it();
  int e = errno;
  if (e == ENOENT) {
    if (auto up = make_parents(io, *parent, made); !up) return up;
    if (io.mkdir_at(AT_FDCWD, parent->c_str(), 0777) == 0) return made_it();
    e = errno;
  }
  if (e == EEXIST) {
    struct stat st;
    if (::stat(parent->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return model::fail(model::io_err(ENOTDIR));
  }
  return model::fail(model::io_err(e));
}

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

  CoreError left_elsewhere() const {
    return CoreError::io(display(first_left_) + std::string(LEFT_ELSEWHERE));
  }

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

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file in the same state: its size, its modification and its
// change time (which any write, cut or change of its bits moves on).
bool same_state(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

}  // namespace

void ReadFiles::add(const struct stat& st) {
  if (!reads_.empty() && reads_.back().ino > st.st_ino) sorted_ = false;
  reads_.push_back({st.st_ino, st.st_size, st.st_mtim, st.st_ctim, st.st_nlink});
}

bool ReadFiles::unchanged(const struct stat& now) {
  auto by_ino = [](const Read& a, const Read& b) { return a.ino < b.ino; };
  if (!sorted_) {
    std::sort(reads_.begin(), reads_.end(), by_ino);
    sorted_ = true;
  }
  const Read key{now.st_ino, 0, {}, {}, 0};
  const auto [from, to] = std::equal_range(reads_.begin(), reads_.end(), key, by_ino);
  if (from == to) return false;
  // Read twice (by two of its names): both reads must have seen it so.
  return std::all_of(from, to, [&](const Read& r) {
    return r.size == now.st_size && same_time(r.mtime, now.st_mtim) &&
           (now.st_nlink < r.links || same_time(r.ctime, now.st_ctim));
  });
}

namespace {

Status sync_folder(FileIo& io, const std::string& folder) {
  Fd fd(io.open_at(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (fd.get() < 0 || io.fsync(fd.get()) != 0) return model::fail(model::io_err(errno));
  return {};
}

std::string folder_of(const std::string& path) {
  auto parent = paths::parent(path);
  return parent && !parent->empty() ? *parent : ".";
}

}  // namespace

Status sync_names(FileIo& io, const std::string& path, const std::vector<std::string>& made) {
  // Deepest first: a folder's own name is flushed after what it holds.
  if (auto s = sync_folder(io, folder_of(path)); !s) return s;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (auto s = sync_folder(io, folder_of(*it)); !s) return s;
  }
  return {};
}

// ---- Copier -----------------------------------------------------------------

Copier::Copier(FileIo& io, Preserve preserve, const std::atomic<bool>* cancel, Flusher* flusher)
    : io_(io),
      preserve_(preserve == Preserve::Yes),
      attributes_(io),
      cancel_(cancel),
      flusher_(flusher) {}
Copier::~Copier() = default;

bool Copier::is_cancelled() const {
  return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
}

std::string Copier::entry_path(const std::string& root) const {
  std::string path = root;
  for (std::size_t i = 0; i < from_.depth(); ++i) {
    if (!from_.current(i).empty()) path = paths::join(path, from_.current(i));
  }
  return path;
}

CoreError Copier::changed() const {
  return CoreError::io(display(entry_path(*src_root_)) + " changed while it was copied");
}

Status Copier::copy(const std::string& src, const std::string& dst, unsigned char type) {
  src_root_ = &src;
  dst_root_ = &dst;
  changed_ = {};
  Status status = copy_entry({AT_FDCWD, src.c_str()}, {AT_FDCWD, dst.c_str()}, true, type);
  // Each pass copies one entry of the innermost folder, or leaves that folder
  // when it has none left.
  while (status && !from_.empty()) {
    const char* name;
    unsigned char type;
    if (!from_.next(&name, &type)) {
      status = leave_folder();
    } else if (is_cancelled()) {
      status = model::fail(cancelled());
    } else {
      status = copy_entry({from_.fd(), name}, {to_.fd(), name}, false, type);
    }
  }
  // A failure leaves the folders it was in without their bits: whoever takes
  // the partial copy away can still empty them.
  from_.clear();
  to_.clear();
  meta_.clear();
  return status;
}

Status Copier::copy_entry(Place from, Place to, bool follow, unsigned char type) {
  const int nofollow = follow ? 0 : O_NOFOLLOW;
  struct stat st;
  // A folder or a file named by the listing is opened straight away and
  // checked on its descriptor, which saves a stat per entry; anything else,
  // or a listing that was out of date, takes the stat path.
  if (type == DT_REG || type == DT_DIR) {
    const int flags = type == DT_DIR ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
    Fd fd(io_.open_at(from.dir, from.name, flags | O_CLOEXEC | nofollow, 0));
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return enter_folder(fd.release(), st, to);
      if (S_ISREG(st.st_mode)) return copy_file(fd.get(), st, to);
    } else if (errno != ELOOP && errno != ENOTDIR) {
      return model::fail(model::io_err(errno));
    }
  }
  if (::fstatat(from.dir, from.name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return model::fail(model::io_err(errno));
  }
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR: {
      int fd = io_.open_at(from.dir, from.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow, 0);
      if (fd < 0) return model::fail(model::io_err(errno));
      return enter_folder(fd, st, to);
    }
    case S_IFREG: {
      // O_NONBLOCK: should the file be swapped for a FIFO meanwhile, the open
      // does not hang, and the check below refuses it.
      Fd fd(io_.open_at(from.dir, from.name,
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow, 0));
      if (fd.get() < 0) return model::fail(model::io_err(errno));
      if (::fstat(fd.get(), &st) != 0) return model::fail(model::io_err(errno));
      if (!S_ISREG(st.st_mode)) {
        return model::fail(changed());
      }
      return copy_file(fd.get(), st, to);
    }
    case S_IFLNK:
      return copy_link(from, st, to);
    default:
      return copy_special(st, to);
  }
}

Status Copier::enter_folder(int src_fd, const struct stat& st, Place to) {
  Fd in(src_fd);
  // The copy met its own target inside its source (a bind mount shows the
  // source under another path, or the target was moved in meanwhile): going
  // in would never end.
  if (!to_.empty() && same_id(st, target_)) {
    return model::fail(ops::inside_itself());
  }
  // Owner-only until its entries are written: `leave_folder` opens it.
  if (io_.mkdir_at(to.dir, to.name, 0700) != 0) {
    if (errno == EEXIST) return model::fail(already_exists(entry_path(*dst_root_)));
    return model::fail(model::io_err(errno));
  }
  Fd out(io_.open_at(to.dir, to.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (out.get() < 0) return model::fail(model::io_err(errno));
  if (to_.empty() && ::fstat(out.get(), &target_) != 0) return model::fail(model::io_err(errno));
  if (const int e = from_.push(in.release(), true); e != 0) return model::fail(model::io_err(e));
  (void)to_.push(out.release(), false);  // nothing to list: it cannot fail
  meta_.push_back({st.st_mode, st.st_mtim});
  return {};
}

Status Copier::leave_folder() {
  // The folder above comes back open before this one's descriptors go.
  const folder_stack::FolderStack::Left written = to_.pop();
  Fd out(written.fd);
  const folder_stack::FolderStack::Left read = from_.pop();
  Fd in(read.fd);
  const FolderMeta meta = meta_.back();
  meta_.pop_back();
  if (written.error != 0 || read.error != 0) return model::fail(changed());
  // Its entries are all written: now it may take bits that forbid writing or
  // let others in, then its time, which writing the entries changed.
  if (preserve_) {
    ::fchmod(out.get(), attributes_.carry(in.get(), out.get(), kept_bits(meta.mode), Kind::Folder));
    const timespec times[2] = {{0, UTIME_OMIT}, meta.mtime};
    ::futimens(out.get(), times);
  } else {
    // The bits it would have had, made with 0777 (the set-group-ID bit a
    // folder takes from the one above included).
    struct stat made;
    const mode_t inherited = ::fstat(out.get(), &made) == 0 ? made.st_mode & S_ISGID : 0;
    ::fchmod(out.get(), inherited | attributes_.fresh_folder_bits(out.get()));
  }
  // Its fsync makes the names of its entries durable.
  if (flusher_) flusher_->add(out.release(), Flusher::Kind::Folder);
  return {};
}

Status Copier::copy_file(int src_fd, const struct stat& st, Place to) {
  Fd out(io_.open_at(to.dir, to.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    if (errno == EEXIST) return model::fail(already_exists(entry_path(*dst_root_)));
    return model::fail(model::io_err(errno));
  }
  if (reads_ != nullptr) reads_->add(st);
  Status status = fill_file(src_fd, st, out.get());
  if (status) {
    if (flusher_) {
      flusher_->add(out.release(), Flusher::Kind::File);
    } else if (::close(out.release()) != 0) {
      status = model::fail(model::io_err(errno));
    }
  }
  if (!status) {
    // Never leave a half-written file under the real name.
    out.reset();
    ::unlinkat(to.dir, to.name, 0);
  }
  return status;
}

Status Copier::fill_file(int src_fd, const struct stat& st, int out_fd) {
  Status status = copy_data(src_fd, out_fd, st);
  struct stat after;
  if (status && (::fstat(src_fd, &after) != 0 || !same_state(st, after))) {
    changed_.add(entry_path(*src_root_));
  }
  if (status) {
    // The bits always arrive, now that the data is in; on file systems that
    // have none the change fails quietly, as a plain copy there would.
    const mode_t bits = kept_bits(st.st_mode);
    ::fchmod(out_fd, preserve_ ? attributes_.carry(src_fd, out_fd, bits, Kind::File)
                               : attributes_.without(src_fd, bits));
    if (preserve_) {
      timespec times[2];
      mtime_only(st, times);
      ::futimens(out_fd, times);
    }
  }
  return status;
}

Result<int> Copier::copy_unnamed(const std::string& src, const std::string& dst, int dir,
                                 bool unlooked) {
  src_root_ = &src;
  dst_root_ = &dst;
  changed_ = {};
  // O_NONBLOCK: a FIFO put there since the listing is opened without waiting
  // for a writer, and then left to the copy of special files.
  Fd in(io_.open_at(AT_FDCWD, src.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (unlooked ? O_NOFOLLOW : 0), 0));
  // Unlooked, whatever the source is now (a link, a socket, gone) is left to
  // the way that looks first, and tells what it finds.
  if (in.get() < 0 && unlooked) return NOT_A_FILE;
  struct stat st;
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return model::fail(model::io_err(errno));
  if (!S_ISREG(st.st_mode)) return NOT_A_FILE;
  // Owner-only as a named partial is; not O_EXCL, which would forbid the link.
  Fd out(io_.open_at(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return NO_UNNAMED;
    return model::fail(model::io_err(errno));
  }
  if (reads_ != nullptr) reads_->add(st);
  if (auto filled = fill_file(in.get(), st, out.get()); !filled) {
    return model::fail(filled.error());
  }
  return out.release();
}

int link_unnamed(FileIo& io, int fd, int dir, const char* name) {
  // From the descriptor itself where the kernel lets the file's opener link
  // it (Linux 6.10 on, or a process that may read every folder): no walk
  // through /proc. Elsewhere that is refused as ENOENT, and the link goes
  // through /proc from then on.
  static std::atomic<bool> by_descriptor{true};
  if (by_descriptor.load(std::memory_order_relaxed)) {
    if (io.link_at(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return errno;
  }
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (io.link_at(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW) != 0) return errno;
  // ENOENT was the refusal, not a folder gone.
  by_descriptor.store(false, std::memory_order_relaxed);
  return 0;
}

Status Copier::copy_data(int in_fd, int out_fd, const struct stat& st) {
  if (st.st_size == 0) return read_write(in_fd, out_fd, TO_END);  // proc-like files report 0
  if (try_clone_) {
    if (io_.clone(out_fd, in_fd) == 0) return {};
    if (unsupported(errno)) try_clone_ = false;
  }
  if (has_holes(st)) return copy_sparse(in_fd, out_fd);
  return copy_range(in_fd, out_fd, TO_END);
}

Status Copier::copy_sparse(int in_fd, int out_fd) {
  // Copies each stretch of data between two holes to the same offset; what
  // lies between stays unwritten, so it is a hole in the copy too.
  off_t at = 0;
  for (;;) {
    const off_t data = io_.seek(in_fd, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data after `at`
      // No hole-finding here: everything from `at` on is data.
      if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
        return copy_range(in_fd, out_fd, TO_END);
      }
      return model::fail(model::io_err(errno));
    }
    const off_t hole = io_.seek(in_fd, data, SEEK_HOLE);
    if (hole < 0 || io_.seek(in_fd, data, SEEK_SET) < 0 || io_.seek(out_fd, data, SEEK_SET) < 0) {
      return model::fail(model::io_err(errno));
    }
    if (auto s = copy_range(in_fd, out_fd, static_cast<std::uint64_t>(hole - data)); !s) return s;
    at = hole;
  }
  // A hole at the end is the copy's length, not written data.
  const off_t size = io_.seek(in_fd, 0, SEEK_END);
  if (size < 0) return model::fail(model::io_err(errno));
  if (size > at && io_.truncate(out_fd, size) != 0) return model::fail(model::io_err(errno));
  return {};
}

Status Copier::copy_range(int in_fd, int out_fd, std::uint64_t length) {
  std::uint64_t left = length;
  if (try_range_) {
    bool any = false;
    while (left > 0) {
      if (is_cancelled()) return model::fail(cancelled());
      ssize_t n = io_.copy_file_range(in_fd, out_fd, std::min<std::uint64_t>(CHUNK, left));
      if (n > 0) {
        any = true;
        if (length != TO_END) left -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) {
        if (any) return {};
        break;  // some file systems answer 0 without copying: read instead
      }
      if (errno == EINTR) continue;
      if (!unsupported(errno)) return model::fail(model::io_err(errno));
      if (!any && errno != EBADF) try_range_ = false;
      break;  // go on from the current offsets with read and write
    }
    if (left == 0) return {};
  }
  return read_write(in_fd, out_fd, left);
}

Status Copier::read_write(int in_fd, int out_fd, std::uint64_t length) {
  if (!buffer_) buffer_ = std::make_unique<char[]>(BUFFER);
  std::uint64_t left = length;
  while (left > 0) {
    if (is_cancelled()) return model::fail(cancelled());
    ssize_t n = io_.read(in_fd, buffer_.get(), std::min<std::uint64_t>(BUFFER, left));
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return model::fail(model::io_err(errno));
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = io_.write(out_fd, buffer_.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return model::fail(model::io_err(errno));
      }
      if (w == 0) return model::fail(model::io_err(EIO));
      done += w;
    }
    if (length != TO_END) left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Status Copier::copy_link(Place from, const struct stat& st, Place to) {
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
  ssize_t n = ::readlinkat(from.dir, from.name, target.data(), target.size());
  if (n < 0) return model::fail(model::io_err(errno));
  if (static_cast<std::size_t>(n) >= target.size()) {
    return model::fail(changed());
  }
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), to.dir, to.name) != 0) {
    if (errno == EEXIST) return model::fail(already_exists(entry_path(*dst_root_)));
    return model::fail(model::io_err(errno));
  }
  if (preserve_) {
    timespec times[2];
    mtime_only(st, times);
    ::utimensat(to.dir, to.name, times, AT_SYMLINK_NOFOLLOW);
  }
  return {};
}

Status Copier::copy_special(const struct stat& st, Place to) {
  // A FIFO, socket or device is made anew with the same type and device
  // number; opening one to read it could block or have side effects.
  const mode_t type = st.st_mode & S_IFMT;
  if (io_.mknod_at(to.dir, to.name, type | 0600, st.st_rdev) != 0) {
    const int e = errno;
    if (e == EEXIST) return model::fail(already_exists(entry_path(*dst_root_)));
    const char* what = type == S_IFIFO ? "named pipe" : type == S_IFSOCK ? "socket" : "device file";
    return model::fail(CoreError::io("Cannot copy the " + std::string(what) + " " +
                                     display(entry_path(*src_root_)) + ": " +
                                     model::os_error_text(e)));
  }
  ::fchmodat(to.dir, to.name, kept_bits(st.st_mode), 0);
  if (preserve_) {
    timespec times[2];
    mtime_only(st, times);
    ::utimensat(to.dir, to.name, times, AT_SYMLINK_NOFOLLOW);
  }
  return {};
}

}  // namespace copy
}  // namespace ks_core::ops
