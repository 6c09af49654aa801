/*
 * Works on paths as plain text and never asks the file system. components splits a path into views
 * of the caller's string, and assemble joins such parts back; parent, same_path and normalize
 * first try plain, which spots an already tidy path, and split only when that fails. The root is
 * not a component, so is_absolute has to be checked beside the parts wherever "/a" and "a" must
 * differ.
 */
#include "core/paths.hpp"

#include <cstring>

namespace ks_core::paths {

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The views point into `path`, whose bytes must outlive them. ".." is kept like any name.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  bool first = true;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      first = false;
      continue;
    }
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // "." is dropped except as the first component of a relative path.
    if (part != "." || (first && i == 0)) out.push_back(part);
    first = false;
    i = j;
  }
  return out;
}

std::string join(std::string_view base, std::string_view name) {
  if (is_absolute(name) || base.empty()) return std::string(name);
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out.append(base);
  // Keeps "/" and "b" from becoming "//b". An empty name leaves the slash at the end: "/a" gives
  // "/a/".
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

namespace {

// True when `path` is written as `normalize` writes it, and is neither "/"
// nor "": no repeated or trailing separator and no "." component. Such a
// path's parts are its text between the separators, so most paths need no
// split.
bool plain(std::string_view path) {
  std::size_t i = is_absolute(path) ? 1 : 0;
  if (i >= path.size()) return false;
  for (;;) {
    const std::size_t j = path.find('/', i);
    const std::string_view part = path.substr(i, j == std::string_view::npos ? j : j - i);
    // An empty part means a doubled or trailing slash. "./a" fails too, though normalize leaves it
    // unchanged; it merely takes the longer way through components.
    if (part.empty() || part == ".") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

std::string assemble(bool absolute, const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> parent(std::string_view path) {
  if (plain(path)) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    // A slash at 0 is the root itself: "/a" gives "/", where cutting before the slash would give
    // "", the parent of a relative name.
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
  }
  auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  return assemble(is_absolute(path), parts, parts.size() - 1);
}

bool has_parent(std::string_view path) { return plain(path) || !components(path).empty(); }

std::optional<std::string_view> file_name_view(std::string_view path) {
  // A path that ends in a plain name, the usual case, needs no split.
  const void* at = path.empty() ? nullptr : ::memrchr(path.data(), '/', path.size());
  const std::string_view last =
      at == nullptr ? path : path.substr(static_cast<const char*>(at) - path.data() + 1);
  if (!last.empty() && last != "." && last != "..") return last;
  // Reached for "/a/b/" or "/a/b/.", where the text after the last slash is no name; the split
  // drops those endings and finds "b".
  auto parts = components(path);
  if (parts.empty() || parts.back() == ".." || parts.back() == ".") return std::nullopt;
  return parts.back();
}

std::optional<std::string> file_name(std::string_view path) {
  if (auto last = file_name_view(path)) return std::string(*last);
  return std::nullopt;
}

bool same_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Two plain paths spelled apart have different parts.
  if (plain(a) && plain(b)) return false;
  return is_absolute(a) == is_absolute(b) && components(a) == components(b);
}

// Whole parts are compared, so "/ab" is not below "/a". An empty prefix has no parts and matches
// any relative path.
bool starts_with(std::string_view path, std::string_view prefix) {
  if (is_absolute(path) != is_absolute(prefix)) return false;
  auto p = components(path);
  auto q = components(prefix);
  if (q.size() > p.size()) return false;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

std::string normalize(std::string_view path) {
  if (plain(path)) return std::string(path);
  auto parts = components(path);
  return assemble(is_absolute(path), parts, parts.size());
}

std::string lexical_normal(std::string_view path) {
  if (path.empty()) return {};
  const bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  for (std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // `kept` is a stack. "a/../../b" pushes and pops "a", then has nothing to pop, so the second
      // ".." is kept and the result is "../b"; a kept ".." is never popped by the next one.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (absolute) continue;
    }
    kept.push_back(part);
  }
  if (!absolute && kept.empty()) return ".";
  return assemble(absolute, kept, kept.size());
}

}  // namespace ks_core::paths
