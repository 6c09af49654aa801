#include "core/ops_spelling.hpp"

#include <dirent.h>

#include <cstdlib>
#include <optional>

#include "core/paths.hpp"
#include "core/text.hpp"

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

}  // namespace ks_core::ops
