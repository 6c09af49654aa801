/*
 * Turns environment variables, the installed mount table, the gvfs folder and `statvfs` results
 * into the labels, paths and space figures of the drive list. Volumes flow from `table_volumes`
 * and `gvfs_volumes` through `with_unique_ids`, and the functions ending in `_with` work on such a
 * list handed to them, so a caller can gather it once for several questions. Paths stay raw bytes
 * as long as they are used for system calls; lossy text is made just for ids, labels and display.
 * The shared state is the table pointer behind `table_mutex` and the cached boot name, so the
 * table has to be installed before the first request for that name.
 */
#include "core/space.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "core/files.hpp"
#include "core/gvfs_name.hpp"
#include "core/json_record.hpp"
#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_core::space {

namespace {

using model::CoreError;

// Copies the value out of the environment and keeps "unset" apart from "set but empty"; callers
// that can't use an empty value test for it themselves.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// System calls take C strings and stop at the first NUL, so a path "a\0b" would be looked up as
// "a". Callers test with this before passing `c_str()` on.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_root(std::string_view path) {
  return paths::is_absolute(path) && paths::components(path).empty();
}

// A name with a slash or backslash would read like a path inside "Home (~name)", so it is refused
// and the next source gets its turn.
bool user_name_ok(const std::optional<std::string>& v) {
  return v && !v->empty() && v->find('/') == std::string::npos &&
         v->find('\\') == std::string::npos;
}

// The part of `path` below `base`, components joined with '/'; nothing when
// the path does not lie strictly inside `base`.
std::optional<std::string> remainder_below(std::string_view path, std::string_view base) {
  // With base "/home/ann" and path "/home/ann/docs/x", the outer list has 2 components and the
  // inner 4, so components 2 and 3 are joined to "docs/x". Equal paths have equal counts and give
  // nothing.
  if (!paths::starts_with(path, base)) return std::nullopt;
  auto inner = paths::components(path);
  auto outer = paths::components(base);
  if (inner.size() <= outer.size()) return std::nullopt;
  std::string rest;
  for (std::size_t i = outer.size(); i < inner.size(); ++i) {
    if (!rest.empty()) rest.push_back('/');
    rest.append(inner[i]);
  }
  return rest;
}

// An overflowing product becomes the largest value instead of wrapping: 2^63 times 2 would wrap to
// 0 and show a huge volume as empty.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

// One "XDG_..._DIR=" value of user-dirs.dirs: "$HOME/rel" or an absolute path
// in double quotes; a backslash keeps the next character.
std::optional<std::string> parse_user_dir_value(std::string_view value, std::string_view home) {
  value = text::trim_space(value);
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string raw;
  bool closed = false;
  for (std::size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    // The escaped character is taken before the quote test, so \" adds a quote to the value
    // instead of ending it. A backslash as the very last character has nothing to escape and is
    // stored as it is.
    if (c == '\\' && i + 1 < value.size()) {
      raw.push_back(value[++i]);
      continue;
    }
    if (c == '"') {
      closed = true;
      break;
    }
    raw.push_back(c);
  }
  // A missing closing quote or an empty value counts as no value, which lets `user_dir` keep an
  // earlier line or its fallback. Text after the closing quote is ignored.
  if (!closed || raw.empty()) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  // The variable must end at a slash or at the end of the value, so "$HOMEwork" isn't taken for
  // the home folder. With home "/home/ann", "$HOME/Docs" drops the slash and joins to
  // "/home/ann/Docs", while "$HOME" alone gives the home folder itself.
  if (raw.starts_with(kHome) && (raw.size() == kHome.size() || raw[kHome.size()] == '/')) {
    std::string rest = raw.substr(kHome.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? std::string(home) : paths::join(home, rest);
  }
  if (raw.front() == '/') return raw;
  return std::nullopt;
}

std::string_view user_dir_key(UserDir which) {
  switch (which) {
    case UserDir::Desktop:
      return "XDG_DESKTOP_DIR";
    case UserDir::Documents:
      return "XDG_DOCUMENTS_DIR";
    case UserDir::Downloads:
      return "XDG_DOWNLOAD_DIR";
  }
  return "";
}

std::string user_dirs_file(std::string_view home) {
  auto config = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, since its meaning would change with the working
  // directory; the `.config` folder of `home` is used then.
  if (config && paths::is_absolute(*config)) return paths::join(*config, "user-dirs.dirs");
  return paths::join(paths::join(home, ".config"), "user-dirs.dirs");
}

// Without an absolute XDG_RUNTIME_DIR the path is built from the real user id, for example
// "/run/user/1000" for user 1000.
std::string runtime_dir() {
  auto dir = env("XDG_RUNTIME_DIR");
  if (dir && paths::is_absolute(*dir)) return *dir;
  return "/run/user/" + std::to_string(::getuid());
}

// "smb-share:server=srv,share=docs" -> "docs on srv"; other gvfs mounts are
// named by their host, or by the folder name when they have none.
std::string gvfs_label(std::string_view name) {
  const gvfs::MountName m = gvfs::parse_mount_name(name);
  if (m.type.empty()) return text::lossy_utf8(name);
  const std::string_view type = m.type;
  auto get = [&](std::string_view key) { return m.get(key); };
  std::string host = get("server");
  if (host.empty()) host = get("host");
  // The share's name is stored under "volume" for the type "afp-volume" and under "share"
  // otherwise. A share without a host falls through to the whole folder name.
  std::string share = type == "afp-volume" ? get("volume") : get("share");
  if (!share.empty() && !host.empty()) return text::lossy_utf8(share + " on " + host);
  if (!host.empty()) return text::lossy_utf8(host);
  return text::lossy_utf8(name);
}

std::vector<MountedVolume> gvfs_volumes() {
  std::vector<MountedVolume> out;
  std::string dir = paths::join(runtime_dir(), "gvfs");
  DIR* d = ::opendir(dir.c_str());
  // A gvfs folder that can't be opened means no such volumes, not an error.
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The id is lossy text while the path keeps the exact bytes of the entry, so a folder name
    // with invalid UTF-8 can still be opened.
    out.push_back({text::lossy_utf8(name), gvfs_label(name), paths::join(dir, name)});
  }
  ::closedir(d);
  return out;
}

// The table the shell installed; any thread may read it, so it is copied
// out under the lock and used without it.
std::mutex table_mutex;
std::shared_ptr<platform::MountTable> installed_table;

// The returned pointer shares ownership, so a reader's table stays alive even when
// `set_mount_table` replaces it in the middle of the read.
std::shared_ptr<platform::MountTable> mount_table() {
  std::lock_guard lock(table_mutex);
  return installed_table;
}

std::vector<MountedVolume> table_volumes() {
  std::vector<MountedVolume> out;
  auto table = mount_table();
  if (!table) return out;
  for (auto& m : table->shown_mounts()) {
    // The root has its own "local" row in the list and would otherwise appear twice.
    if (is_root(m.folder)) continue;
    std::string id = text::lossy_utf8(paths::file_name(m.folder).value_or(""));
    std::string label = text::lossy_utf8(m.name);
    // The fallback copies `id`, so it has to come before `id` is moved into the row.
    if (label.empty()) label = id;
    out.push_back({std::move(id), std::move(label), std::move(m.folder)});
  }
  return out;
}

}  // namespace

jsontext::Json to_json(const VolumeChoice& row) {
  return KS_JSON_RECORD(row, id, label, separator, section, path, free, total, removable, kind,
                        server, url);
}

std::string choices_json(const std::vector<VolumeChoice>& rows) {
  jsontext::Json arr = jsontext::Json::array();
  for (const auto& row : rows) arr.push_back(to_json(row));
  return jsontext::compact(arr);
}

VolumeChoice choice(std::string id, std::string label, std::string section, std::string_view path,
                    std::string kind, bool removable) {
  VolumeChoice row;
  row.id = std::move(id);
  row.label = std::move(label);
  row.section = std::move(section);
  row.path = text::lossy_utf8(path);
  // The figures are asked for with the raw bytes of `path`, not the lossy `row.path`, which may
  // name no existing folder. On failure both keep their default of 0.
  if (auto space = volume_space(path)) std::tie(row.free, row.total) = *space;
  row.removable = removable;
  row.kind = std::move(kind);
  return row;
}

VolumeChoice separator_row() {
  VolumeChoice row;
  row.separator = true;
  return row;
}

// Both counts are in units of the fragment size: 1000 available blocks of 4096 bytes give 4096000
// free bytes.
std::pair<std::uint64_t, std::uint64_t> space_figures(std::uint64_t avail_blocks,
                                                      std::uint64_t blocks,
                                                      std::uint64_t fragment_size) {
  return {saturating_mul(avail_blocks, fragment_size), saturating_mul(blocks, fragment_size)};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> volume_space(std::string_view path) {
  if (has_nul(path)) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(std::string(path).c_str(), &st) != 0) return std::nullopt;
  // `f_bavail` counts the blocks an unprivileged user may still fill, leaving out those reserved
  // for root. `f_blocks` is counted in `f_frsize` units, so multiplying by `f_bsize` would give
  // wrong totals where the two differ.
  return space_figures(st.f_bavail, st.f_blocks, st.f_frsize);
}

std::string display_path(std::string_view path) {
  auto home = env("HOME");
  if (!home || home->empty()) return text::lossy_utf8(path);
  // The home folder itself must be caught first, because `remainder_below` gives nothing for equal
  // paths and the full path would be shown.
  if (paths::same_path(path, *home)) return "~";
  if (auto rest = remainder_below(path, *home)) return "~/" + text::lossy_utf8(*rest);
  return text::lossy_utf8(path);
}

std::optional<std::string> home_dir() {
  auto home = env("HOME");
  // A home of "/" is refused here, otherwise `volume_label_with` would label the root folder as
  // the home folder. `starting_folder` does accept it.
  if (!home || home->empty() || is_root(*home) || !ops::is_folder(*home)) return std::nullopt;
  return home;
}

// Tries USER, then LOGNAME, then the last component of the home folder, and stops at the first
// that passes. USER "a/b" with LOGNAME "ann" gives "Home (~ann)"; with no usable name the result
// is "Home (~)".
std::string home_label() {
  std::string name;
  if (auto user = env("USER"); user_name_ok(user)) {
    name = text::lossy_utf8(*user);
  } else if (auto logname = env("LOGNAME"); user_name_ok(logname)) {
    name = text::lossy_utf8(*logname);
  } else if (auto home = home_dir()) {
    name = text::lossy_utf8(paths::file_name(*home).value_or(""));
  }
  return name.empty() ? "Home (~)" : "Home (~" + name + ")";
}

std::string starting_folder() {
  auto home = env("HOME");
  if (home && !home->empty() && ops::is_folder(*home)) return *home;
  return "/";
}

std::string_view user_dir_word(UserDir which) {
  switch (which) {
    case UserDir::Desktop:
      return "Desktop";
    case UserDir::Documents:
      return "Documents";
    case UserDir::Downloads:
      return "Downloads";
  }
  return "";
}

std::string user_dir(UserDir which, std::string_view home) {
  std::string fallback = paths::join(home, user_dir_word(which));
  auto file = files::read_small(user_dirs_file(home), 64 * 1024);
  if (!file) return fallback;
  std::optional<std::string> found;
  std::string_view rest = *file;
  const std::string_view key = user_dir_key(which);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    // On a last line without a newline `nl` is npos, so `substr` takes all that is left and `rest`
    // becomes empty on the next step, which ends the loop.
    std::string_view line = text::trim_space(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || text::trim_space(line.substr(0, eq)) != key) continue;
    // The last readable line for the key wins, as it would if a shell ran the file. A later line
    // with an unusable value leaves the earlier result in place.
    if (auto value = parse_user_dir_value(line.substr(eq + 1), home)) found = std::move(value);
  }
  return found.value_or(fallback);
}

void set_mount_table(std::shared_ptr<platform::MountTable> table) {
  std::lock_guard lock(table_mutex);
  installed_table = std::move(table);
}

std::vector<MountedVolume> mounted_volumes() {
  std::vector<MountedVolume> all = table_volumes();
  for (auto& v : gvfs_volumes()) all.push_back(std::move(v));
  return with_unique_ids(std::move(all));
}

std::vector<MountedVolume> with_unique_ids(std::vector<MountedVolume> all) {
  // Sorting by id puts repeats side by side, and the path as second key makes the numbering
  // independent of the order in which the volumes were found.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.id != b.id ? a.id < b.id : a.path < b.path;
  });
  // Two mount folders of one name get distinct ids, in path order.
  for (std::size_t i = 1, run = 1; i < all.size(); ++i) {
    // `i - run` is the first entry of the current run, the one whose id stays unchanged; its
    // neighbour already carries a suffix and wouldn't match. Three entries "usb" become "usb",
    // "usb (2)" and "usb (3)".
    if (all[i].id == all[i - run].id) {
      ++run;
      all[i].id += " (" + std::to_string(run) + ")";
    } else {
      run = 1;
    }
  }
  // The suffixes can change the order: "usb (2)" sorts after "usb" but also after "usb !", so the
  // list is sorted again by the final ids.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.id < b.id; });
  return all;
}

// Gathers the mounted volumes anew on each call; for many paths, gather them once and use
// `volume_label_with`.
std::string volume_label(std::string_view path) {
  return volume_label_with(path, mounted_volumes());
}

std::string volume_label_with(std::string_view path, const std::vector<MountedVolume>& volumes) {
  // Home and the special folders match only the exact folder; a folder below them gets the label
  // of the volume that holds it.
  if (auto home = home_dir()) {
    if (paths::same_path(path, *home)) return home_label();
    for (UserDir which : {UserDir::Desktop, UserDir::Documents, UserDir::Downloads}) {
      if (paths::same_path(path, user_dir(which, *home))) return std::string(user_dir_word(which));
    }
  }
  const MountedVolume* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& v : volumes) {
    if (v.label.empty() || is_root(v.path) || !paths::starts_with(path, v.path)) continue;
    std::size_t depth = paths::components(v.path).size();
    // The deepest mount folder wins: for "/media/a/b/c", "/media/a/b" with depth 3 beats
    // "/media/a" with depth 2. At equal depth the later entry is taken. The comma keeps both
    // assignments under the `if`.
    if (best == nullptr || depth >= best_depth) best = &v, best_depth = depth;
  }
  if (best != nullptr) return best->label;
  return boot_volume_name();
}

bool volume_id_ok(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.front() != '.';
}

std::optional<std::string> volume_folder(std::string_view id,
                                         const std::vector<MountedVolume>& volumes) {
  if (!volume_id_ok(id)) return std::nullopt;
  for (const auto& v : volumes) {
    // The first entry with this id decides; if its folder is gone the answer is nothing, and no
    // later entry is tried.
    if (v.id == id) return ops::is_folder(v.path) ? std::optional(v.path) : std::nullopt;
  }
  return std::nullopt;
}

model::Result<std::string> volume_root(std::string_view id) {
  // These ids have no folder, so they are turned away before the mount table and gvfs folder are
  // read.
  if (id == "go-connect" || id.starts_with("srv:")) return model::fail(CoreError::not_found());
  return volume_root_with(id, mounted_volumes());
}

model::Result<std::string> volume_root_with(std::string_view id,
                                            const std::vector<MountedVolume>& volumes) {
  if (id == "go-connect" || id.starts_with("srv:")) return model::fail(CoreError::not_found());
  // The fixed words are tested before the volumes, so a mounted volume with such an id doesn't
  // take over the row.
  if (id == "home" || id == "local") return starting_folder();
  std::optional<UserDir> which;
  if (id == "desktop") which = UserDir::Desktop;
  if (id == "documents") which = UserDir::Documents;
  if (id == "downloads") which = UserDir::Downloads;
  if (which) {
    auto home = home_dir();
    if (!home) return model::fail(CoreError::not_found());
    std::string dir = user_dir(*which, *home);
    struct stat st {};
    if (has_nul(dir)) return model::fail(CoreError::not_found());
    // `stat` is called directly so that its errno reaches the caller: a missing folder or a denied
    // access is reported as such, while a plain file in its place is "not found".
    if (::stat(dir.c_str(), &st) != 0) return model::fail(model::io_err(errno));
    if (!S_ISDIR(st.st_mode)) return model::fail(CoreError::not_found());
    return dir;
  }
  if (auto folder = volume_folder(id, volumes)) return *folder;
  return model::fail(CoreError::not_found());
}

// Computed on the first call and kept until the process ends. A table installed after that call no
// longer changes the name.
const std::string& boot_volume_name() {
  static const std::string cached = read_boot_volume_name();
  return cached;
}

std::string read_boot_volume_name() {
  std::string label;
  if (auto table = mount_table()) label = text::lossy_utf8(table->root_label());
  label = std::string(text::trim_space(label));
  return label.empty() ? "File System" : label;
}

}  // namespace ks_core::space
