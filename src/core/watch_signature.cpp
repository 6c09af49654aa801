#include "core/watch_signature.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/paths.hpp"

namespace ks_core::watch {

namespace {

// splitmix64's finaliser: a bijection that spreads every input bit.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

SigEntry make_entry(std::string_view name, const struct stat* st) {
  SigEntry e;
  e.name = name_hash(name);
  char kind = '?';
  std::uint64_t size = 0;
  std::uint64_t secs = 0;
  if (st != nullptr) {
    kind = S_ISLNK(st->st_mode) ? 'l' : S_ISDIR(st->st_mode) ? 'd' : 'f';
    size = static_cast<std::uint64_t>(st->st_size);
    secs = st->st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st->st_mtim.tv_sec) : 0;
  }
  e.line = mix(mix(mix(e.name ^ static_cast<unsigned char>(kind)) ^ size) ^ secs);
  return e;
}

// The entry `name` of the open folder `dirfd`.
SigEntry read_entry(int dirfd, const char* name) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return make_entry(name, nullptr);
  return make_entry(name, &st);
}

// The entries of `sig` whose name hashes to `name`.
template <typename Sig>
auto entries_named(Sig& sig, std::uint64_t name) {
  return std::equal_range(sig.begin(), sig.end(), SigEntry{name, 0},
                          [](const SigEntry& a, const SigEntry& b) { return a.name < b.name; });
}

bool is_dot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace

std::uint64_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

std::optional<SigEntry> entry_now(const std::string& folder, const std::string& name) {
  const std::string path = paths::join(folder, name);
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone, or there but not readable; a folder that cannot be searched
    // lists its names with unknown metadata.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return make_entry(name, nullptr);
  }
  return make_entry(name, &st);
}

bool holds(const Signature& sig, std::uint64_t name, const std::optional<SigEntry>& entry) {
  auto [lo, hi] = entries_named(sig, name);
  if (!entry) return lo == hi;
  return std::any_of(lo, hi, [&](const SigEntry& e) { return e.line == entry->line; });
}

void patch(Signature& sig, const std::string& folder, const std::string& name) {
  const std::uint64_t h = name_hash(name);
  auto [lo, hi] = entries_named(sig, h);
  // Two names of one hash cannot be told apart here: both make way for the
  // one seen now, and the next whole reading puts the other back.
  auto at = sig.erase(lo, hi);
  if (auto now = entry_now(folder, name)) sig.insert(at, *now);
}

SigScan::SigScan(const std::string& folder) { dir_ = ::opendir(folder.c_str()); }

SigScan::~SigScan() {
  if (dir_ != nullptr) ::closedir(dir_);
}

bool SigScan::step(std::size_t entries) {
  if (dir_ == nullptr) return true;
  const int dfd = ::dirfd(dir_);
  for (std::size_t i = 0; i < entries; ++i) {
    const dirent* ent = ::readdir(dir_);
    if (ent == nullptr) {
      ::closedir(dir_);
      dir_ = nullptr;
      return true;
    }
    if (is_dot(ent->d_name)) continue;
    sig_.push_back(read_entry(dfd, ent->d_name));
  }
  return false;
}

Signature SigScan::take() {
  std::sort(sig_.begin(), sig_.end());
  return std::move(sig_);
}

Signature dir_signature(const std::string& folder) {
  SigScan scan(folder);
  while (!scan.step(4096)) {
  }
  return scan.take();
}

std::optional<Stamp> stamp_of(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  Stamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.links = st.st_nlink;
  s.mode = st.st_mode;
  s.size = st.st_size;
  return s;
}

}  // namespace ks_core::watch
