#include "platform_linux/trash.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform_linux/gio_util.hpp"

namespace ks_platform_linux::trash {
namespace {

using ks_core::model::CoreError;

constexpr const char* NOT_MOVED = "The item was not moved to the Trash";

// GIO gives no answer where an item went, so the folders it may have used
// are searched: the home Trash and the two per-volume forms under the top of
// the item's volume. GIO names the entry after the item, with ".N" inserted
// before the first dot when the name is taken, and writes an info file of the
// same name plus ".trashinfo".
std::vector<std::string> trash_dirs(const std::string& path) {
  std::vector<std::string> dirs = {ks_core::paths::join(g_get_user_data_dir(), "Trash")};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return dirs;
  // Walk up while the parent stays on the item's device: that is the volume's top.
  std::string top = ks_core::paths::parent(path).value_or("/");
  for (;;) {
    auto up = ks_core::paths::parent(top);
    struct stat up_st;
    if (!up || ::stat(up->c_str(), &up_st) != 0 || up_st.st_dev != st.st_dev) break;
    top = *up;
  }
  const std::string uid = std::to_string(::getuid());
  dirs.push_back(ks_core::paths::join(ks_core::paths::join(top, ".Trash"), uid));
  dirs.push_back(ks_core::paths::join(top, ".Trash-" + uid));
  return dirs;
}

// The info files of `dir` that could belong to an item called `name`.
std::set<std::string> info_candidates(const std::string& dir, const std::string& name) {
  std::set<std::string> found;
  const std::string stem = name.substr(0, name.find('.'));
  DIR* d = ::opendir(ks_core::paths::join(dir, "info").c_str());
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.starts_with(stem) && n.ends_with(".trashinfo")) found.emplace(n);
  }
  ::closedir(d);
  return found;
}

// True when the info file records `path` as the item's original place.
bool info_names(const std::string& info_file, const std::string& path) {
  GKeyFile* key_file = g_key_file_new();
  bool match = false;
  if (g_key_file_load_from_file(key_file, info_file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gio::Chars escaped(g_key_file_get_string(key_file, "Trash Info", "Path", nullptr));
    if (escaped) {
      gio::Chars original(g_uri_unescape_string(escaped.get(), nullptr));
      // Relative paths in a per-volume Trash count from the volume's top.
      match =
          original && (path == original.get() || path.ends_with(std::string("/") + original.get()));
    }
  }
  g_key_file_free(key_file);
  return match;
}

}  // namespace

ks_core::model::Result<std::string> LinuxTrash::trash(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::unexpected(CoreError::not_found());
  const std::string name = ks_core::paths::file_name(path).value_or("");
  const auto dirs = trash_dirs(path);
  std::vector<std::set<std::string>> before;
  for (const auto& dir : dirs) before.push_back(info_candidates(dir, name));

  gio::Object<GFile> file(g_file_new_for_path(path.c_str()));
  gio::ErrorSlot error;
  if (!g_file_trash(file.get(), nullptr, error.out()))
    return std::unexpected(CoreError::io(error.message()));

  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return std::unexpected(CoreError::io(NOT_MOVED));
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    for (const std::string& info : info_candidates(dirs[i], name)) {
      if (before[i].contains(info)) continue;
      const std::string info_path =
          ks_core::paths::join(ks_core::paths::join(dirs[i], "info"), info);
      if (!info_names(info_path, path)) continue;
      const std::string entry = info.substr(0, info.size() - std::string_view(".trashinfo").size());
      const std::string uri =
          gio::file_uri(ks_core::paths::join(ks_core::paths::join(dirs[i], "files"), entry));
      if (!uri.empty()) return uri;
    }
  }
  return std::unexpected(CoreError::io(NOT_MOVED));
}

}  // namespace ks_platform_linux::trash
