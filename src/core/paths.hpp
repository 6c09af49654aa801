// Component-wise path helpers. Paths are byte strings. These follow the
// component rules the rest of the core relies on, which std::filesystem does
// not: a trailing slash does not make a new component ("/a/b/" equals "/a/b"
// and its parent is "/a"), repeated slashes and "." components in the middle
// are ignored, and ".." is folded only where asked for (`lexical_normal`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::paths {

bool is_absolute(std::string_view path);

// The components after the root: "/a//b/./c/" -> {"a", "b", "c"}. A leading
// "." of a relative path is kept ("./a" -> {".", "a"}).
std::vector<std::string_view> components(std::string_view path);

// `name` appended to `base` with one separator; an absolute `name` replaces
// `base`, an empty `base` gives `name`.
std::string join(std::string_view base, std::string_view name);

// The path without its last component; nothing for "/" and "". The parent of a
// one-component relative path is "".
std::optional<std::string> parent(std::string_view path);
bool has_parent(std::string_view path);

// The last component; nothing when the path is "/" or "" or ends in "..".
std::optional<std::string> file_name(std::string_view path);
// The same, as a part of `path` itself.
std::optional<std::string_view> file_name_view(std::string_view path);

// Component-wise equality ("/a/b/" == "/a//b").
bool same_path(std::string_view a, std::string_view b);

// True when `path` equals `prefix` or lies below it, component-wise.
bool starts_with(std::string_view path, std::string_view prefix);

// The path with repeated and trailing separators and "." components removed
// ("/a//b/" -> "/a/b"; "/" stays "/"). ".." is kept.
std::string normalize(std::string_view path);

// The folder as the shell's `cd` names it: `normalize`, and then each ".."
// takes away the component before it, by the text alone ("/a/link/.." is
// "/a" whatever the link points to). ".." at the root stays at the root
// ("/.." is "/"); a relative path keeps the ".." it cannot resolve ("../b"),
// and one that resolves to nothing is ".".
std::string lexical_normal(std::string_view path);

}  // namespace ks_core::paths
