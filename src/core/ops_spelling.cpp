#include "core/ops_spelling.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace ks_core::ops {

namespace {

std::string resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// The other spelling of a name that has letters with a case; empty for one
// that has none.
std::string other_case(const std::string& name) {
  std::string other = text::lower(name);
  if (other == name) other = text::upper(name);
  return other == name ? std::string() : other;
}

}  // namespace

const Spelling::Listing& Spelling::listing(const std::string& folder) {
  auto it = listings_.find(folder);
  if (it != listings_.end()) return it->second;
  Listing listed;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      listed.by_fold.emplace(text::fold(name), name);
      listed.names.insert(name);
    }
    ::closedir(d);
  }
  return listings_.emplace(folder, std::move(listed)).first->second;
}

std::string Spelling::name_in(const std::string& real_folder, const std::string& name) {
  const std::string other = other_case(name);
  if (other.empty()) return name;
  struct stat st;
  if (::lstat(paths::join(real_folder, other).c_str(), &st) != 0) return name;
  // The folder answers to the name in another case: it ignores case, or it
  // holds a second entry spelled so. Its listing tells which.
  const Listing& listed = listing(real_folder);
  if (listed.names.contains(name)) return name;
  const auto [first, last] = listed.by_fold.equal_range(text::fold(name));
  if (first == last || std::next(first) != last) return name;  // none, or no single one
  return first->second;
}

std::string Spelling::real(const std::string& path) {
  const std::string plain = resolved(path);
  if (plain.empty()) return {};
  std::string out = "/";
  for (std::string_view component : paths::components(plain)) {
    out = paths::join(out, name_in(out, std::string(component)));
  }
  return out;
}

std::string Spelling::nearest(const std::string& path) {
  std::optional<std::string> at = path;
  while (at && !at->empty()) {
    if (std::string spelled = real(*at); !spelled.empty()) return spelled;
    at = paths::parent(*at);
  }
  return {};
}

Destination::Destination(Spelling& spelling, const std::string& folder)
    : real_(spelling.nearest(folder)) {
  if (real_.empty()) return;
  std::optional<std::string> at = real_;
  while (at && !at->empty()) {
    struct stat st;
    if (::stat(at->c_str(), &st) == 0) chain_.emplace_back(st.st_dev, st.st_ino);
    at = paths::parent(*at);
  }
}

bool Destination::inside(const std::string& source_real, const struct stat& source) const {
  if (!real_.empty() && !source_real.empty() && paths::starts_with(real_, source_real)) return true;
  for (const auto& [dev, ino] : chain_) {
    if (dev == source.st_dev && ino == source.st_ino) return true;
  }
  return false;
}

bool one_item_spelled_twice(const std::string& a, const std::string& b) {
  // Only where the folder of `b` answers to its name in another case can
  // another spelling reach it: elsewhere this costs one lstat.
  const auto name = paths::file_name(b);
  const auto folder = paths::parent(b);
  if (!name || !folder) return false;
  const std::string other = other_case(*name);
  struct stat st;
  if (other.empty() ||
      ::lstat(paths::join(folder->empty() ? "." : *folder, other).c_str(), &st) != 0) {
    return false;
  }
  Spelling spelling;
  // Each path with its last name as listed, that name itself not followed.
  auto listed = [&](const std::string& path) -> std::string {
    const auto up = paths::parent(path);
    const auto last = paths::file_name(path);
    if (!up || !last) return {};
    const std::string above = spelling.real(up->empty() ? "." : *up);
    return above.empty() ? std::string() : paths::join(above, spelling.name_in(above, *last));
  };
  const std::string a_listed = listed(a);
  const std::string b_listed = listed(b);
  const std::string a_real = spelling.real(a);
  const std::string b_real = spelling.real(b);
  for (const std::string* x : {&a_listed, &a_real}) {
    for (const std::string* y : {&b_listed, &b_real}) {
      if (!x->empty() && *x == *y) return true;
    }
  }
  return false;
}

namespace {

// Whether `folder`'s own entries tell that it ignores case: a name it lists
// with a letter that has a case, looked up in the other case. Empty when it
// lists none such (or cannot be read).
std::optional<bool> entries_ignore_case(const std::string& folder) {
  std::unordered_set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
  }
  for (const std::string& name : names) {
    const std::string other = other_case(name);
    // A folder that ignores case cannot list both spellings.
    if (other.empty() || names.contains(other)) continue;
    struct stat st;
    return ::lstat(paths::join(folder, other).c_str(), &st) == 0;
  }
  return std::nullopt;
}

}  // namespace

bool ignores_case(const std::string& folder) {
  struct stat top;
  if (::stat(folder.c_str(), &top) != 0) return false;
  // Where the file system keeps the flag (ext4, f2fs, tmpfs), it is the
  // answer for this very folder, whatever its entries or the folder above.
  bool flags_known = false;
  if (const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
      fd.get() >= 0) {
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      if ((flags & FS_CASEFOLD_FL) != 0) return true;
      flags_known = true;
    }
  }
  if (auto told = entries_ignore_case(folder)) return *told;
  if (flags_known) return false;
  // Elsewhere (exFAT, FAT) the whole file system ignores case or none of it
  // does: the folders above on it tell as well.
  std::optional<std::string> at = paths::parent(folder);
  while (at && !at->empty()) {
    struct stat st;
    if (::stat(at->c_str(), &st) != 0 || st.st_dev != top.st_dev) return false;
    if (auto told = entries_ignore_case(*at)) return *told;
    at = paths::parent(*at);
  }
  return false;
}

bool Twins::later(const std::string& folder, std::string_view name) {
  text::fold_into(folding_, name);
  const std::uint64_t key = std::hash<std::string_view>{}(folding_);
  const bool again = keys_.any_of(key, [&](std::size_t place) {
    return std::string_view(folded_).substr(given_[place].at, given_[place].length) == folding_;
  });
  if (!again) {
    given_.push_back({folded_.size(), folding_.size()});
    folded_.append(folding_);
    (void)keys_.add(key);
    return false;
  }
  if (!ignores_case_) ignores_case_ = ignores_case(folder);
  return *ignores_case_;
}

std::uint64_t PlacedNames::key_of(std::uint32_t folder, std::string_view folded) {
  return std::hash<std::string_view>{}(folded) ^ (folder * 0x9E3779B97F4A7C15ULL);
}

std::uint32_t PlacedNames::number_of(const std::string& folder) const {
  if (last_number_ != NO_FOLDER && folder == last_folder_) return last_number_;
  const auto it = folders_.find(folder);
  if (it == folders_.end()) return NO_FOLDER;
  last_folder_ = folder;
  last_number_ = it->second;
  return it->second;
}

std::uint64_t PlacedNames::key(std::uint32_t folder, std::string_view name) const {
  if (folder == last_key_folder_ && name == last_name_) return last_key_;
  text::fold_into(folded_, name);
  last_name_.assign(name);
  last_key_folder_ = folder;
  last_key_ = key_of(folder, folded_);
  return last_key_;
}

void PlacedNames::note(const std::string& folder, std::string_view name,
                       const std::string& target) {
  if (name.empty()) return;
  std::uint32_t number = number_of(folder);
  if (number == NO_FOLDER) {
    number = static_cast<std::uint32_t>(folders_.size());
    folders_.emplace(folder, number);
  }
  placed_.push_back({number, static_cast<std::uint32_t>(target.size()), targets_.size()});
  targets_.append(target);
  (void)keys_.add(key(number, name));
}

std::string PlacedNames::under(const std::string& folder, std::string_view name,
                               const std::string& target) const {
  if (placed_.empty() || name.empty()) return {};
  const std::uint32_t number = number_of(folder);
  if (number == NO_FOLDER) return {};
  const std::uint64_t key = this->key(number, name);
  // The targets placed under that folded name, in the order placed.
  std::vector<std::string> alike;
  (void)keys_.any_of(key, [&](std::size_t place) {
    const Placed& p = placed_[place];
    if (p.folder == number &&
        text::fold(paths::file_name_view(target_of(p)).value_or("")) == folded_) {
      alike.emplace_back(target_of(p));
    }
    return false;
  });
  if (alike.empty()) return {};
  struct stat there;
  if (::lstat(target.c_str(), &there) != 0) return {};
  // Fresh listings: this run has just changed the folder.
  Spelling spelling;
  const std::string listed = spelling.name_in(folder, std::string(name));
  for (const std::string& placed : alike) {
    if (placed == target) return placed;
    struct stat st;
    if (::lstat(placed.c_str(), &st) != 0) continue;
    // One inode is one item; FUSE exFAT numbers each spelling anew, so the
    // name the folder lists for each spelling tells the rest.
    if ((st.st_dev == there.st_dev && st.st_ino == there.st_ino) ||
        spelling.name_in(folder, paths::file_name(placed).value_or("")) == listed) {
      return placed;
    }
  }
  return {};
}

}  // namespace ks_core::ops
