// Which entries an operation acts on, dialog labels, new-name checks, the
// checks and refusals every writing path shares, and the hidden sibling names
// of the commit.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/mount_points.hpp"
#include "core/ops.hpp"
#include "core/ops_identity.hpp"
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

Status check_not_inside(const std::string& src, const std::string& dst, Spelling* spelling) {
  // Only a folder can hold its own target; a file costs one look.
  if (!is_folder(src)) return {};
  bool inside = copy::inside_itself(src, dst, spelling);
  if (!inside) {
    char* real = ::realpath(src.c_str(), nullptr);
    if (real == nullptr) {
      inside = paths::starts_with(paths::normalize(dst), paths::normalize(src));
    }
    std::free(real);
  }
  if (inside) return model::fail(ops::inside_itself());
  return {};
}

Status check_movable(const std::string& src) {
  struct statx sx;
  if (::statx(AT_FDCWD, src.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &sx) != 0) {
    return {};  // the move itself reports what it finds there
  }
  bool mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
    // No word from the system: another device than its folder's tells.
    struct stat above;
    const auto parent = paths::parent(src);
    mount_root = parent && ::stat(parent->empty() ? "." : parent->c_str(), &above) == 0 &&
                 above.st_dev != makedev(sx.stx_dev_major, sx.stx_dev_minor);
  }
  if (mount_root) {
    return model::fail(
        CoreError::io("Cannot move " + text::lossy_utf8(src) + ": it is a mount point"));
  }
  return {};
}

Status check_holds_no_mount(const std::string& path, MountAct act,
                            const mount_points::MountPoints& mounts) {
  const auto mount = mounts.at_or_inside(path);
  if (!mount) return {};
  const std::string shown = text::lossy_utf8(path);
  const std::string what = act == MountAct::Move      ? "move " + shown
                           : act == MountAct::Replace ? "replace " + shown
                           : act == MountAct::Trash   ? "move " + shown + " to the Trash"
                                                      : "delete " + shown;
  // The mount is spelt from `path`: no longer than it when it is the item.
  const std::string why = mount->size() <= path.size()
                              ? "it is a mount point"
                              : text::lossy_utf8(*mount) + " is mounted inside it";
  return model::fail(CoreError::io("Cannot " + what + ": " + why));
}

CoreError inside_itself() { return CoreError::io("Cannot put a folder inside itself"); }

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

namespace {

// No file system takes more than 255 UTF-16 units in a name: FAT, exFAT,
// NTFS and SMB count them (and may allow more bytes than that), the others
// allow at most 255 bytes, which never make more units.
constexpr std::size_t UNIT_LIMIT = 255;

// The bytes of the character that starts at `at`: a whole UTF-8 sequence, or
// one byte where the bytes there are not one.
std::size_t character_at(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t n = 1;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  if (n == 1 || at + n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// UTF-16 units of a character of `bytes` bytes: two for one beyond the Basic
// Multilingual Plane, else one (a byte that is no character counts as one).
std::size_t units_of(std::size_t bytes) { return bytes == 4 ? 2 : 1; }

std::size_t units_in(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t n = character_at(s, at);
    units += units_of(n);
    at += n;
  }
  return units;
}

// The longest start of `name` that ends on a character boundary and takes at
// most `bytes` bytes and `units` UTF-16 units.
std::string_view fitting_start(std::string_view name, std::size_t bytes, std::size_t units) {
  std::size_t at = 0;
  std::size_t used = 0;
  while (at < name.size()) {
    const std::size_t n = character_at(name, at);
    if (at + n > bytes || used + units_of(n) > units) break;
    at += n;
    used += units_of(n);
  }
  return name.substr(0, at);
}

}  // namespace

std::size_t name_max_of(std::string_view folder) {
  std::optional<std::string> at = std::string(folder.empty() ? "." : folder);
  while (at && !at->empty()) {
    errno = 0;
    const long limit = ::pathconf(at->c_str(), _PC_NAME_MAX);
    if (limit > 0) return static_cast<std::size_t>(limit);
    if (errno != ENOENT && errno != ENOTDIR) break;  // no limit, or not to be asked
    at = paths::parent(*at);
  }
  return NAME_MAX;
}

std::string partial_path_ext(std::string_view target, std::string_view suffix,
                             std::size_t name_max) {
  std::string name = paths::file_name(target).value_or("");
  std::string hidden = "." + name + std::string(suffix);
  // (Never more units than bytes: only a name longer than the unit limit
  // needs counting.)
  if (hidden.size() > name_max || (hidden.size() > UNIT_LIMIT && units_in(hidden) > UNIT_LIMIT)) {
    // Keep as much of the name as fits, whole characters only (a file system
    // that stores names as UTF-16 refuses half a character), and add a
    // digest of the whole name, so two long names sharing a start never
    // share a partial.
    char digest[24];
    const int digest_len =
        std::snprintf(digest, sizeof digest, "~%016zx", std::hash<std::string>{}(name));
    const std::size_t fixed = 1 + suffix.size() + static_cast<std::size_t>(digest_len);
    const std::size_t bytes = name_max > fixed ? name_max - fixed : 0;
    const std::size_t units = UNIT_LIMIT - fixed;
    hidden = "." + std::string(fitting_start(name, bytes, units)) + digest + std::string(suffix);
  }
  auto parent = paths::parent(target);
  if (!parent) return hidden;
  return paths::join(*parent, hidden);
}

std::string partial_path_ext(std::string_view target, std::string_view suffix) {
  const auto parent = paths::parent(target);
  return partial_path_ext(target, suffix, name_max_of(parent.value_or(".")));
}

}  // namespace ks_core::ops
