#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace ks_core::files {

namespace {

std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

model::Status make_dirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return model::fail(model::io_err(ENOTDIR));
  }
  if (auto up = paths::parent(dir); up && !up->empty() && *up != dir) {
    if (auto r = make_dirs(*up); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return model::fail(model::io_err(errno));
  return {};
}

}  // namespace

namespace {

// The kernel's own rule for links in shared folders (fs.protected_symlinks),
// kept by this walk too, since it reads the links itself: a link in a sticky
// folder that everyone may write to is followed only when it belongs to this
// user or to the folder's owner, so another user cannot plant one that turns
// a save into a write over a file of this user's elsewhere.
bool may_follow(const std::string& link, const struct stat& link_st) {
  struct stat folder {};
  if (::stat(paths::parent(link).value_or(".").c_str(), &folder) != 0) return true;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link_st.st_uid == ::geteuid() || link_st.st_uid == folder.st_uid;
}

}  // namespace

// Where a chain of symbolic links stops being followed (as the kernel's own
// limit for one lookup).
constexpr int kMaxLinks = 40;

model::Result<std::string> settings_target(const std::string& path) {
  std::string at = path;
  for (int depth = 0; depth <= kMaxLinks; ++depth) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // Nothing there yet (or a link that names nothing): the file is made.
      if (errno == ENOENT) return at;
      return model::fail(model::io_err(errno));
    }
    if (!S_ISLNK(st.st_mode)) {
      // Through a link, only a plain file is written over: renaming over a
      // device or a pipe a link names (a settings file pointed at
      // /dev/null to keep it from being saved) would replace that node.
      if (depth > 0 && !S_ISREG(st.st_mode)) {
        return model::fail(model::CoreError::io(text::lossy_utf8(path) + " leads to " +
                                                text::lossy_utf8(at) +
                                                ", which is not a plain file"));
      }
      return at;
    }
    if (!may_follow(at, st)) return model::fail(model::io_err(EACCES));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n < 0) return model::fail(model::io_err(errno));
    if (n == 0 || static_cast<std::size_t>(n) == sizeof target)
      return model::fail(model::io_err(n == 0 ? ENOENT : ENAMETOOLONG));
    // A relative link is read from the folder that holds it.
    at = paths::join(paths::parent(at).value_or(""), std::string_view(target, n));
  }
  return model::fail(model::io_err(ELOOP));
}

namespace {

// Writes `bytes` beside `path` (a name that is not a link) and renames them
// over it. The new file takes the old one's permission bits, so a file the
// user made owner-only stays so.
model::Status replace_whole(const std::string& path, std::string_view bytes) {
  if (auto r = make_dirs(paths::parent(path).value_or("")); !r) return r;
  struct stat old {};
  const bool had = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  // Made no more open than the old file from the start; then given its bits
  // exactly (the mask may have taken some). A file system that keeps no
  // modes of its own refuses that, and the save goes on.
  const mode_t mode = had ? old.st_mode & 0777 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return model::fail(model::io_err(errno));
  auto failed = [&tmp, &fd](int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return model::fail(model::io_err(e));
  };
  if (had) (void)::fchmod(fd, old.st_mode & 07777);
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return failed(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace

model::Status write_atomic(const std::string& path, std::string_view bytes) {
  std::lock_guard lock(save_mutex());
  auto target = settings_target(path);
  if (!target) return model::fail(std::move(target.error()));
  return replace_whole(*target, bytes);
}

Contents read_settings(const std::string& path, std::size_t max_bytes) {
  // A FIFO would block the open until a writer came, and opening a device can
  // do things of its own: only a plain file is opened at all. The open does
  // not wait either, should the name change kind in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const bool absent = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
    return {absent ? Found::Nothing : Found::Damaged, {}};
  }
  if (!S_ISREG(st.st_mode)) return {Found::Nothing, {}};
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return {errno == ENOENT ? Found::Nothing : Found::Damaged, {}};
  if (::fstat(fd.get(), &st) != 0) return {Found::Damaged, {}};
  if (!S_ISREG(st.st_mode)) return {Found::Nothing, {}};
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return {Found::Damaged, {}};
  Contents out{Found::Whole, {}};
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Found::Damaged, {}};
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
    if (out.bytes.size() > max_bytes) return {Found::Damaged, {}};
  }
  return out;
}

std::optional<std::string> read_small(const std::string& path, std::size_t max_bytes) {
  Contents read = read_settings(path, max_bytes);
  if (read.found != Found::Whole) return std::nullopt;
  return std::move(read.bytes);
}

model::Result<std::string> keep_beside(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char date[16] = "";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  const std::string stem = path + ".unreadable-" + date;
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
    // A second name keeps the file where it was until the write replaces it.
    // Where a hard link is refused (a file of another owner under protected
    // hard links, a file system without them) the file is renamed instead,
    // and neither ever replaces what holds the name already.
    if (::link(path.c_str(), name.c_str()) == 0) return name;
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return std::string();
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
      return name;
    if (errno == EEXIST) continue;
    return model::fail(model::io_err(errno));
  }
  return model::fail(model::io_err(EEXIST));
}

void WriteGuard::arm(Found found, Reported reported) {
  std::lock_guard lock(mu_);
  armed_ = found == Found::Damaged;
  reported_ = std::move(reported);
}

model::Status WriteGuard::write(const std::string& path, std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (armed_) {
    // What could not be read is the file a link names, not the link.
    auto target = settings_target(path);
    if (!target) return model::fail(std::move(target.error()));
    auto kept = keep_beside(*target);
    if (!kept) return model::fail(std::move(kept.error()));
    armed_ = false;
    if (!kept->empty() && reported_) reported_(path, *kept);
  }
  return write_atomic(path, bytes);
}

std::string save_error_text(const model::CoreError& error) {
  using Kind = model::CoreError::Kind;
  switch (error.kind) {
    case Kind::NotFound:
      return model::os_error_text(ENOENT);
    case Kind::PermissionDenied:
      return model::os_error_text(EACCES);
    case Kind::ReadOnly:
    case Kind::Io:
      return error.text;
    case Kind::StaleGen:
      break;
  }
  return error.display();
}

model::Status write_settings(WriteGuard* guard, const std::string& path, std::string_view bytes) {
  return guard ? guard->write(path, bytes) : write_atomic(path, bytes);
}

}  // namespace ks_core::files
