/*
 * Keeps the state of a depth-first walk, with each level's listing packed into one string. push
 * can read that listing and makes the folder innermost, next steps through it, and pop goes back
 * up; next, fd and pop need a stack that is not empty. One read buffer serves every level, since a
 * listing is finished before another starts.
 */
#include "core/folder_stack.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ks_core::folder_stack {

namespace {

constexpr std::size_t LISTING_BUFFER = 32u << 10;

bool is_dot_or_dot_dot(const char* n) {
  return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

}  // namespace

FolderStack::~FolderStack() { clear(); }

void FolderStack::clear() {
  for (Level& level : levels_) {
    if (level.fd >= 0) ::close(level.fd);
  }
  levels_.clear();
}

int FolderStack::list(Level& level) {
  level.names.clear();
  level.next = 0;
  level.current = std::string::npos;
  if (buffer_.empty()) buffer_.resize(LISTING_BUFFER);
  // Back to the start, since relist reads a descriptor that an earlier listing has already read to
  // its end.
  if (::lseek(level.fd, 0, SEEK_SET) < 0) return errno;
  for (;;) {
    const ssize_t n = ::getdents64(level.fd, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t off = 0; off < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.data() + off);
      off += entry->d_reclen;
      if (is_dot_or_dot_dot(entry->d_name)) continue;
      // The type byte may itself be 0 (DT_UNKNOWN), so a reader must step over it and look for the
      // NUL only from the name on.
      level.names.push_back(static_cast<char>(entry->d_type));
      level.names.append(entry->d_name);
      level.names.push_back('\0');
    }
  }
}

int FolderStack::push(int fd, bool list_it) {
  Level level;
  level.fd = fd;
  if (list_it) {
    // Listing comes before the parent is touched, so a failure leaves the levels as they were.
    if (const int e = list(level); e != 0) {
      ::close(fd);
      return e;
    }
  }
  if (levels_.size() > OPEN_LEVELS) {
    // Deep down, the folder being left waits closed, remembered by its
    // identity; one whose identity cannot be read simply stays open.
    Level& parent = levels_.back();
    struct stat st;
    if (parent.fd >= 0 && ::fstat(parent.fd, &st) == 0) {
      parent.dev = st.st_dev;
      parent.ino = st.st_ino;
      ::close(parent.fd);
      parent.fd = -1;
    }
  }
  levels_.push_back(std::move(level));
  return 0;
}

FolderStack::Left FolderStack::pop() {
  Left out{levels_.back().fd, 0};
  levels_.pop_back();
  if (levels_.empty() || levels_.back().fd >= 0) return out;
  Level& parent = levels_.back();
  const int fd = ::openat(out.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  struct stat st;
  // A subfolder moved elsewhere during the walk has another ".."; going on there would put later
  // names in the wrong folder.
  if (::fstat(fd, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino) {
    ::close(fd);
    out.error = ESTALE;
    return out;
  }
  parent.fd = fd;
  return out;
}

bool FolderStack::next(const char** name, unsigned char* type) {
  Level& level = levels_.back();
  if (level.next >= level.names.size()) return false;
  *type = static_cast<unsigned char>(level.names[level.next]);
  level.current = level.next + 1;
  *name = level.names.c_str() + level.current;
  // With the type byte at index 0, the name "ab" gives current 1 and next 1 + 2 + 1 = 4, the
  // following type byte.
  level.next = level.current + std::strlen(*name) + 1;
  return true;
}

std::string_view FolderStack::current(std::size_t level) const {
  const Level& l = levels_[level];
  if (l.current == std::string::npos) return {};
  return std::string_view(l.names.c_str() + l.current);
}

int FolderStack::relist() { return list(levels_.back()); }

}  // namespace ks_core::folder_stack
