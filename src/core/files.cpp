#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::optional<std::string> read_small(const std::string& path, std::size_t max_bytes) {
  // A FIFO would block the open until a writer came, and opening a device can
  // do things of its own: only a plain file is opened at all. The open does
  // not wait either, should the name change kind in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > max_bytes) {
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return std::nullopt;
  }
  return out;
}

}  // namespace ks_core::files
