#include "core/ops_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/ops.hpp"
#include "core/ops_flush.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace ks_core::ops::copy {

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

CoreError refused(int e, std::string_view verb, std::string_view item, std::string_view folder) {
  if (e != EPERM && e != EINVAL && e != EOPNOTSUPP && e != ENOSYS) return model::io_err(e);
  return CoreError::io("Could not " + std::string(verb) + " " + display(item) + " into " +
                       display(folder) + ": " + model::os_error_text(e));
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

CoreError Copier::refused(int e) const {
  auto folder = paths::parent(*dst_root_);
  return copy::refused(e, "copy", entry_path(*src_root_),
                       folder && !folder->empty() ? *folder : std::string("."));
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
      return model::fail(refused(errno));
    }
  }
  if (::fstatat(from.dir, from.name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return model::fail(refused(errno));
  }
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR: {
      int fd = io_.open_at(from.dir, from.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow, 0);
      if (fd < 0) return model::fail(refused(errno));
      return enter_folder(fd, st, to);
    }
    case S_IFREG: {
      // O_NONBLOCK: should the file be swapped for a FIFO meanwhile, the open
      // does not hang, and the check below refuses it.
      Fd fd(io_.open_at(from.dir, from.name,
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow, 0));
      if (fd.get() < 0) return model::fail(refused(errno));
      if (::fstat(fd.get(), &st) != 0) return model::fail(refused(errno));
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
    return model::fail(refused(errno));
  }
  Fd out(io_.open_at(to.dir, to.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (out.get() < 0) return model::fail(refused(errno));
  if (to_.empty() && ::fstat(out.get(), &target_) != 0) return model::fail(refused(errno));
  if (const int e = from_.push(in.release(), true); e != 0) return model::fail(refused(e));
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
    return model::fail(refused(errno));
  }
  if (reads_ != nullptr) reads_->add(st);
  Status status = fill_file(src_fd, st, out.get());
  if (status) {
    if (flusher_) {
      flusher_->add(out.release(), Flusher::Kind::File);
    } else if (::close(out.release()) != 0) {
      status = model::fail(refused(errno));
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
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return model::fail(refused(errno));
  if (!S_ISREG(st.st_mode)) return NOT_A_FILE;
  // Owner-only as a named partial is; not O_EXCL, which would forbid the link.
  Fd out(io_.open_at(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return NO_UNNAMED;
    return model::fail(refused(errno));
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
  if (has_holes(st)) return copy_sparse(in_fd, out_fd, st);
  return copy_range(in_fd, out_fd, TO_END);
}

Status Copier::copy_sparse(int in_fd, int out_fd, const struct stat& st) {
  // Copies each stretch of data between two holes to the same offset; what
  // lies between stays unwritten, so it is a hole in the copy too.
  off_t at = 0;
  for (;;) {
    const off_t data = io_.seek(in_fd, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data after `at`
      // No hole-finding here: the holes show only as blocks of zeros.
      if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP))
        return copy_zeros_as_holes(in_fd, out_fd, st);
      return model::fail(refused(errno));
    }
    const off_t hole = io_.seek(in_fd, data, SEEK_HOLE);
    if (hole < 0) return model::fail(refused(errno));
    // The whole file one stretch of data, although it holds fewer blocks
    // than its size needs: the file system tells no holes (FUSE ones that
    // answer no SEEK_HOLE), so its blocks of zeros are taken for them.
    if (at == 0 && data == 0 && hole >= st.st_size) return copy_zeros_as_holes(in_fd, out_fd, st);
    if (io_.seek(in_fd, data, SEEK_SET) < 0 || io_.seek(out_fd, data, SEEK_SET) < 0) {
      return model::fail(refused(errno));
    }
    if (auto s = copy_range(in_fd, out_fd, static_cast<std::uint64_t>(hole - data)); !s) return s;
    at = hole;
  }
  // A hole at the end is the copy's length, not written data.
  const off_t size = io_.seek(in_fd, 0, SEEK_END);
  if (size < 0) return model::fail(refused(errno));
  return lengthen(out_fd, at, size);
}

Status Copier::copy_zeros_as_holes(int in_fd, int out_fd, const struct stat& st) {
  if (!buffer_) buffer_ = std::make_unique<char[]>(BUFFER);
  // The source's own block: what its file system allocates or leaves out.
  const std::size_t block =
      st.st_blksize >= 512 && static_cast<std::size_t>(st.st_blksize) <= BUFFER
          ? static_cast<std::size_t>(st.st_blksize)
          : 4096;
  char* const buf = buffer_.get();
  // Looking for its data moved the source's offset.
  if (io_.seek(in_fd, 0, SEEK_SET) < 0) return model::fail(refused(errno));
  off_t read_to = 0;     // the source's offset
  off_t written_to = 0;  // the end of what is written: the target's offset
  for (;;) {
    if (is_cancelled()) return model::fail(cancelled());
    // Whole blocks only, so that each block is judged whole.
    const ssize_t n = io_.read(in_fd, buf, BUFFER - BUFFER % block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return model::fail(refused(errno));
    }
    // Runs of data blocks are written at once; a run of zero blocks is
    // skipped over in the target, where it stays a hole.
    for (std::size_t from = 0; from < static_cast<std::size_t>(n);) {
      const std::size_t len = std::min(block, static_cast<std::size_t>(n) - from);
      const bool zeros = buf[from] == 0 && std::memcmp(buf + from, buf + from + 1, len - 1) == 0;
      std::size_t to = from + len;
      while (to < static_cast<std::size_t>(n)) {
        const std::size_t next = std::min(block, static_cast<std::size_t>(n) - to);
        const bool next_zeros = buf[to] == 0 && std::memcmp(buf + to, buf + to + 1, next - 1) == 0;
        if (next_zeros != zeros) break;
        to += next;
      }
      const off_t at = read_to + static_cast<off_t>(from);
      if (!zeros) {
        if (at != written_to && io_.seek(out_fd, at, SEEK_SET) < 0) {
          return model::fail(refused(errno));
        }
        if (auto w = write_all(out_fd, buf + from, to - from); !w) return w;
        written_to = at + static_cast<off_t>(to - from);
      }
      from = to;
    }
    read_to += n;
  }
  return lengthen(out_fd, written_to, read_to);
}

Status Copier::lengthen(int out_fd, off_t end, off_t size) {
  if (size <= end) return {};
  if (io_.truncate(out_fd, size) == 0) return {};
  const int e = errno;
  // Some file systems make no file longer this way (FAT through FUSE): the
  // zeros are written instead.
  if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return model::fail(refused(e));
  if (!buffer_) buffer_ = std::make_unique<char[]>(BUFFER);
  std::memset(buffer_.get(), 0, BUFFER);
  if (io_.seek(out_fd, end, SEEK_SET) < 0) return model::fail(refused(errno));
  for (off_t at = end; at < size;) {
    if (is_cancelled()) return model::fail(cancelled());
    const std::size_t n = static_cast<std::size_t>(std::min<off_t>(size - at, BUFFER));
    if (auto w = write_all(out_fd, buffer_.get(), n); !w) return w;
    at += static_cast<off_t>(n);
  }
  return {};
}

Status Copier::write_all(int out_fd, const char* data, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t w = io_.write(out_fd, data + done, count - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return model::fail(refused(errno));
    }
    if (w == 0) return model::fail(refused(EIO));
    done += static_cast<std::size_t>(w);
  }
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
      if (!unsupported(errno)) return model::fail(refused(errno));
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
      return model::fail(refused(errno));
    }
    if (auto w = write_all(out_fd, buffer_.get(), static_cast<std::size_t>(n)); !w) return w;
    if (length != TO_END) left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Status Copier::copy_link(Place from, const struct stat& st, Place to) {
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
  ssize_t n = ::readlinkat(from.dir, from.name, target.data(), target.size());
  if (n < 0) return model::fail(refused(errno));
  if (static_cast<std::size_t>(n) >= target.size()) {
    return model::fail(changed());
  }
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), to.dir, to.name) != 0) {
    if (errno == EEXIST) return model::fail(already_exists(entry_path(*dst_root_)));
    return model::fail(refused(errno));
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

}  // namespace ks_core::ops::copy
