#include "core/ops_hidden.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/paths.hpp"

namespace ks_core::ops::hidden {

namespace {

// The first line of every record. Nothing but this program writes it.
constexpr std::string_view MAGIC = "Hidden copies made by Tarvelo; do not edit.\n";
// A record larger than this is not read (it is not one of ours).
constexpr off_t MAX_RECORD = 64 << 20;

// The hidden items some run of this process is working on, by full path.
std::mutex claims_mu;
std::set<std::string>& claims() {
  static std::set<std::string> paths;
  return paths;
}

bool claimed_elsewhere(const std::string& path) {
  std::lock_guard lock(claims_mu);
  return claims().contains(path);
}

std::string entry_of(ino_t ino, std::string_view name) {
  return std::to_string(static_cast<unsigned long long>(ino)) + " " + std::string(name);
}

struct Entry {
  ino_t ino;
  std::string name;
};

// The entries of the record at `path`, or nothing when it is missing, not a
// regular file, too large, or not one of ours.
std::vector<Entry> read_record(const std::string& path) {
  std::vector<Entry> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_RECORD) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  if (!std::string_view(text).starts_with(MAGIC)) return out;
  // Entries: decimal inode number, a space, the name, a NUL. Anything else
  // (a torn last write) is skipped.
  std::size_t at = MAGIC.size();
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) break;
    std::string_view entry(text.data() + at, end - at);
    at = end + 1;
    const std::size_t space = entry.find(' ');
    if (space == 0 || space == std::string_view::npos || space + 1 >= entry.size()) continue;
    unsigned long long ino = 0;
    bool digits = true;
    for (char c : entry.substr(0, space)) {
      if (c < '0' || c > '9') digits = false;
      ino = ino * 10 + static_cast<unsigned>(c - '0');
    }
    std::string_view name = entry.substr(space + 1);
    if (!digits || name.find('/') != std::string_view::npos) continue;
    out.push_back({static_cast<ino_t>(ino), std::string(name)});
  }
  return out;
}

}  // namespace

Record::Record(std::string folder) : folder_(std::move(folder)) {}

Record::~Record() { close(); }

std::string Record::path_of(std::string_view name) const { return paths::join(folder_, name); }

bool Record::open_for_notes() {
  if (fd_ >= 0) return true;
  if (unusable_) return false;
  // O_NONBLOCK: a FIFO of that name is refused at once instead of waiting.
  fd_ = ::open(path_of(RECORD_NAME).c_str(),
               O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size == 0 &&
        ::write(fd_, MAGIC.data(), MAGIC.size()) == static_cast<ssize_t>(MAGIC.size())) {
      return true;
    }
    std::string head(MAGIC.size(), '\0');
    if (st.st_size > 0 &&
        ::pread(fd_, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
        head == MAGIC) {
      return true;
    }
  }
  // Taken by something that is not ours: nothing is noted, so nothing made
  // in this folder will later be taken for a leftover.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unusable_ = true;
  return false;
}

void Record::note(const std::string& name, ino_t ino) {
  {
    std::lock_guard lock(claims_mu);
    claims().insert(path_of(name));
  }
  claimed_[name].push_back(ino);
  gone_.erase(entry_of(ino, name));
  if (!open_for_notes()) return;
  std::string entry = entry_of(ino, name);
  entry.push_back('\0');
  // One write per entry: O_APPEND keeps entries of concurrent writers whole.
  (void)!::write(fd_, entry.data(), entry.size());
}

void Record::settle(const std::string& name) {
  auto it = claimed_.find(name);
  if (it == claimed_.end()) return;
  for (ino_t ino : it->second) gone_.insert(entry_of(ino, name));
  keep(name);
}

void Record::keep(const std::string& name) {
  if (claimed_.erase(name) == 0) return;
  std::lock_guard lock(claims_mu);
  claims().erase(path_of(name));
}

bool Record::leftover(const std::string& name, const struct stat& st) {
  const std::string path = path_of(name);
  if (claimed_.contains(name) || claimed_elsewhere(path)) return false;
  for (const Entry& e : read_record(path_of(RECORD_NAME))) {
    if (e.name == name && e.ino == st.st_ino) return true;
  }
  return false;
}

void Record::close() {
  {
    std::lock_guard lock(claims_mu);
    for (const auto& [name, inos] : claimed_) claims().erase(path_of(name));
  }
  claimed_.clear();
  if (fd_ < 0) return;
  const std::string record = path_of(RECORD_NAME);
  bool left = false;
  for (const Entry& e : read_record(record)) {
    if (gone_.contains(entry_of(e.ino, e.name))) continue;
    const std::string path = path_of(e.name);
    struct stat st;
    if (claimed_elsewhere(path) || (::lstat(path.c_str(), &st) == 0 && st.st_ino == e.ino)) {
      left = true;
      break;
    }
  }
  struct stat ours, there;
  if (!left && ::fstat(fd_, &ours) == 0 && ::lstat(record.c_str(), &there) == 0 &&
      ours.st_ino == there.st_ino && ours.st_dev == there.st_dev) {
    ::unlink(record.c_str());
  }
  ::close(fd_);
  fd_ = -1;
  gone_.clear();
}

}  // namespace ks_core::ops::hidden
