#include "platform_linux/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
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

// The entry name the Trash folder gave an item GIO just moved there (its
// folder, and the name under "files" and "info"), or nothing.
struct Placed {
  std::string dir, entry;
};

ks_core::model::Result<Placed> trash_item(const std::string& path) {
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
      return Placed{dirs[i], info.substr(0, info.size() - std::string_view(".trashinfo").size())};
    }
  }
  return std::unexpected(CoreError::io(NOT_MOVED));
}

std::string info_of(const Placed& p) {
  return ks_core::paths::join(ks_core::paths::join(p.dir, "info"), p.entry + ".trashinfo");
}
std::string files_of(const Placed& p) {
  return ks_core::paths::join(ks_core::paths::join(p.dir, "files"), p.entry);
}

// Gives a trashed item the name and the original place of `shown` (in the
// same folder as the item was): a new info file, made exclusively under a
// free name, then the item renamed to match, then the old info goes. False
// when no free name was found; the item then stays as GIO left it.
bool rename_trashed(Placed& p, const std::string& shown) {
  GKeyFile* key_file = g_key_file_new();
  bool renamed = false;
  if (g_key_file_load_from_file(key_file, info_of(p).c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
    gio::Chars escaped(g_key_file_get_string(key_file, "Trash Info", "Path", nullptr));
    gio::Chars original(escaped ? g_uri_unescape_string(escaped.get(), nullptr) : nullptr);
    const std::string shown_name = ks_core::paths::file_name(shown).value_or("");
    if (original && !shown_name.empty()) {
      // The recorded place keeps its form (absolute, or from the volume's
      // top); only its last name changes.
      std::string place = original.get();
      const auto slash = place.rfind('/');
      place = (slash == std::string::npos ? "" : place.substr(0, slash + 1)) + shown_name;
      gio::Chars place_escaped(g_uri_escape_string(place.c_str(), "/", FALSE));
      g_key_file_set_string(key_file, "Trash Info", "Path", place_escaped.get());
      gsize size = 0;
      gio::Chars text(g_key_file_to_data(key_file, &size, nullptr));
      for (int n = 1; text && n <= 100 && !renamed; ++n) {
        Placed to{p.dir, n == 1 ? shown_name : shown_name + "." + std::to_string(n)};
        const int fd =
            ::open(info_of(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        const bool written = ::write(fd, text.get(), size) == static_cast<ssize_t>(size);
        ::close(fd);
        if (written && ::renameat2(AT_FDCWD, files_of(p).c_str(), AT_FDCWD, files_of(to).c_str(),
                                   RENAME_NOREPLACE) == 0) {
          ::unlink(info_of(p).c_str());
          p = to;
          renamed = true;
        } else {
          ::unlink(info_of(to).c_str());
        }
      }
    }
  }
  g_key_file_free(key_file);
  return renamed;
}

ks_core::model::Result<std::string> uri_of(const Placed& p) {
  const std::string uri = gio::file_uri(files_of(p));
  if (uri.empty()) return std::unexpected(CoreError::io(NOT_MOVED));
  return uri;
}

}  // namespace

ks_core::model::Result<std::string> LinuxTrash::trash(const std::string& path) {
  auto placed = trash_item(path);
  if (!placed) return std::unexpected(placed.error());
  return uri_of(*placed);
}

ks_core::model::Result<std::string> LinuxTrash::trash_as(const std::string& path,
                                                         const std::string& shown) {
  auto placed = trash_item(path);
  if (!placed) return std::unexpected(placed.error());
  // In the Trash under a hidden name it would be hard to find; it is there
  // all the same.
  (void)rename_trashed(*placed, shown);
  return uri_of(*placed);
}

}  // namespace ks_platform_linux::trash
