/*
 * Reads the mounts through GIO, copying what it needs into strings before the entries are freed.
 * The root label is found backwards: the device of "/" is resolved to its real path, then the
 * by-label links are resolved in turn until one leads to that device, and the link's name is
 * decoded into text.
 */
#include "platform_linux/mounts.hpp"

#include <dirent.h>
#include <gio/gunixmounts.h>

#include <climits>
#include <cstdlib>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_platform_linux::mounts {

namespace {

namespace paths = ks_core::paths;
namespace text = ks_core::text;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string root_device() {
  std::string device;
  if (GUnixMountEntry* root = g_unix_mount_at("/", nullptr)) {
    if (const char* dev = g_unix_mount_get_device_path(root)) device = dev;
    g_unix_mount_free(root);
  }
  return device;
}

}  // namespace

std::vector<LinuxMountTable::Mount> LinuxMountTable::shown_mounts() {
  std::vector<Mount> out;
  GList* mounts = g_unix_mounts_get(nullptr);
  for (GList* l = mounts; l != nullptr; l = l->next) {
    auto* m = static_cast<GUnixMountEntry*>(l->data);
    const char* mount_path = g_unix_mount_get_mount_path(m);
    if (mount_path != nullptr && g_unix_mount_guess_should_display(m)) {
      Mount mount{mount_path, {}};
      if (char* guess = g_unix_mount_guess_name(m)) {
        mount.name = guess;
        g_free(guess);
      }
      out.push_back(std::move(mount));
    }
    g_unix_mount_free(m);
  }
  g_list_free(mounts);
  return out;
}

std::string LinuxMountTable::root_label() {
  const std::string device = root_device();
  // A source such as "overlay" or "tmpfs" is no device path, so no label link could lead to it.
  if (device.empty() || device.front() != '/') return {};
  char real_device[PATH_MAX];
  // Both sides are resolved, since the mount table may itself give a link, such as
  // /dev/mapper/root for /dev/dm-0.
  if (::realpath(device.c_str(), real_device) == nullptr) return {};
  constexpr const char* kLabels = "/dev/disk/by-label";
  DIR* d = ::opendir(kLabels);
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string link = paths::join(kLabels, name);
    char target[PATH_MAX];
    if (::realpath(link.c_str(), target) == nullptr || std::string_view(target) != real_device) {
      continue;
    }
    // Each escape stands for one byte, so escapes are undone before the UTF-8 conversion: \xc3\xa9
    // is é only once both bytes are joined.
    found = std::string(text::trim_space(text::lossy_utf8(unescape_udev(name))));
    if (!found.empty()) break;
  }
  ::closedir(d);
  return found;
}

std::string unescape_udev(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // In "My\x20Disk" the escape at index 2 becomes a space and the loop goes on at 6; a backslash
    // not followed by x and two hex digits is copied unchanged.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        hex_value(name[i + 2]) >= 0 && hex_value(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex_value(name[i + 2]) * 16 + hex_value(name[i + 3])));
      i += 3;
      continue;
    }
    out.push_back(name[i]);
  }
  return out;
}

}  // namespace ks_platform_linux::mounts
