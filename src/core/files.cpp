#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/paths.hpp"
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

model::Status write_atomic(const std::string& path, std::string_view bytes) {
  std::lock_guard lock(save_mutex());
  const auto dir = paths::parent(path).value_or("");
  if (auto r = make_dirs(dir); !r) return r;
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return model::fail(model::io_err(errno));
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return model::fail(model::io_err(e));
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return model::fail(model::io_err(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return model::fail(model::io_err(e));
  }
  return {};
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
    auto kept = keep_beside(path);
    if (!kept) return model::fail(std::move(kept.error()));
    armed_ = false;
    if (!kept->empty() && reported_) reported_(path, *kept);
  }
  return write_atomic(path, bytes);
}

model::Status write_settings(WriteGuard* guard, const std::string& path, std::string_view bytes) {
  return guard ? guard->write(path, bytes) : write_atomic(path, bytes);
}

}  // namespace ks_core::files
