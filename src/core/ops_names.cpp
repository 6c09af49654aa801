// Which entries an operation acts on, dialog labels, new-name checks, the
// checks and refusals every writing path shares, and the hidden sibling names
// of the commit.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/ops.hpp"
#include "core/ops_copy.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace ks_core::ops {

bool is_folder(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Status check_not_inside(const std::string& src, const std::string& dst) {
  // Only a folder can hold its own target; a file costs one look.
  if (!is_folder(src)) return {};
  bool inside = copy::inside_itself(src, dst);
  if (!inside) {
    char* real = ::realpath(src.c_str(), nullptr);
    if (real == nullptr) {
      inside = paths::starts_with(paths::normalize(dst), paths::normalize(src));
    }
    std::free(real);
  }
  if (inside) return model::fail(CoreError::io("Cannot put a folder inside itself"));
  return {};
}

CoreError name_exists() { return CoreError::io("That name already exists"); }

CoreError already_exists(std::string_view path) {
  return CoreError::io(text::lossy_utf8(path) + " already exists");
}

Result<std::size_t> named_row(const std::vector<model::Entry>& entries, std::string_view name,
                              std::optional<std::size_t> pointed) {
  if (name.empty() || name == "..") return model::fail(CoreError::not_found());
  auto shows = [&](std::size_t i) {
    return entries[i].name == name && entries[i].kind != model::KIND_PARENT;
  };
  if (pointed && *pointed < entries.size() && shows(*pointed)) return *pointed;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!shows(i)) continue;
    if (found) {
      return model::fail(CoreError::io("Several items look like \u201c" + std::string(name) +
                                       "\u201d; choose one by its row"));
    }
    found = i;
  }
  if (!found) return model::fail(CoreError::not_found());
  return *found;
}

Result<std::vector<std::size_t>> chosen_rows(const std::vector<model::Entry>& entries,
                                             std::string_view name,
                                             std::optional<std::size_t> pointed) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.has(model::ENTRY_SELECTED) && e.kind != model::KIND_PARENT) rows.push_back(i);
  }
  if (!rows.empty()) return rows;
  auto row = named_row(entries, name, pointed);
  if (!row) return model::fail(row.error());
  return std::vector<std::size_t>{*row};
}

Result<std::vector<std::string>> chosen_names(const std::vector<model::Entry>& entries,
                                              std::string_view name,
                                              std::optional<std::size_t> pointed) {
  auto rows = chosen_rows(entries, name, pointed);
  if (!rows) return model::fail(rows.error());
  std::vector<std::string> names;
  names.reserve(rows->size());
  for (auto i : *rows) names.push_back(entries[i].disk_name());
  return names;
}

Result<std::string> typed_disk_name(std::string_view old_disk_name, std::string_view typed) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (text::is_valid_utf8(old_disk_name) || typed.find(kReplacement) == std::string_view::npos) {
    return std::string(typed);
  }
  const std::vector<std::string> runs = text::replaced_runs(old_disk_name);
  std::string out;
  std::size_t next = 0;
  std::size_t at = 0;
  for (std::size_t hit; (hit = typed.find(kReplacement, at)) != std::string_view::npos;
       at = hit + kReplacement.size()) {
    if (next == runs.size()) break;
    out.append(typed.substr(at, hit - at));
    out.append(runs[next++]);
  }
  if (next != runs.size() || typed.find(kReplacement, at) != std::string_view::npos) {
    return model::fail(
        CoreError::io("Keep each \u201c\ufffd\u201d of the old name, or replace them all"));
  }
  out.append(typed.substr(at));
  return out;
}

Result<std::string> describe_targets(const std::vector<std::pair<std::string, bool>>& items) {
  if (items.empty()) return model::fail(CoreError::not_found());
  if (items.size() == 1) return "\u201c" + items.front().first + "\u201d";
  std::size_t folders = 0;
  for (const auto& item : items) folders += item.second ? 1 : 0;
  const std::size_t files = items.size() - folders;
  auto part = [](std::size_t n, const char* one, const char* many) {
    return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
  };
  std::string label;
  if (files > 0) label = part(files, "file", "files");
  if (folders > 0) {
    if (!label.empty()) label += " and ";
    label += part(folders, "folder", "folders");
  }
  return label;
}

Status check_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return model::fail(CoreError::io("Choose a different name"));
  }
  return {};
}

std::string partial_path_ext(std::string_view target, std::string_view suffix) {
  std::string name = paths::file_name(target).value_or("");
  std::string hidden = "." + name + std::string(suffix);
  if (hidden.size() > NAME_MAX) {
    // Keep as much of the name as fits and add a digest of the whole name, so
    // two long names sharing a prefix never share a partial.
    char digest[24];
    const int digest_len =
        std::snprintf(digest, sizeof digest, "~%016zx", std::hash<std::string>{}(name));
    const std::size_t keep = NAME_MAX - 1 - suffix.size() - static_cast<std::size_t>(digest_len);
    hidden = "." + name.substr(0, keep) + digest + std::string(suffix);
  }
  auto parent = paths::parent(target);
  if (!parent) return hidden;
  return paths::join(*parent, hidden);
}

}  // namespace ks_core::ops
