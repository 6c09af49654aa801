#include "platform_linux/trash.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <random>

#include "core/ops_io.hpp"
#include "core/ops_rename.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform_linux/gio_util.hpp"

namespace ks_platform_linux::trash {
namespace {

using ks_core::model::CoreError;
using ks_core::paths::join;

constexpr const char* NOT_MOVED = "The item was not moved to the Trash";
constexpr std::string_view INFO_SUFFIX = ".trashinfo";

// "Cannot move <path> to the Trash: <why>": the item is where it was.
CoreError refused(const std::string& path, const std::string& why) {
  return CoreError::io("Cannot move " + ks_core::text::lossy_utf8(path) + " to the Trash: " + why);
}

// A folder of the Trash's own: made owner-only when missing, and taken only
// when it is a real folder (not a link to somewhere else).
bool own_folder(const std::string& path, bool owned) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return !owned || st.st_uid == ::getuid();
}

// Where an item goes: a Trash folder (holding "files" and "info"), and the
// folder its recorded places count from ("" when they are absolute).
struct Bin {
  std::string dir, top;
};

bool ready(const Bin& bin) {
  return own_folder(join(bin.dir, "files"), false) && own_folder(join(bin.dir, "info"), false);
}

// File systems that live in memory or show the kernel's state keep no Trash.
bool keeps_no_trash(const std::string& top) {
  struct statfs fs {};
  if (::statfs(top.c_str(), &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case SECURITYFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// The freedesktop Trash for an item on device `dev`: the home Trash when the
// item shares its device, else one at the top of the item's volume
// (".Trash/<uid>" under a shared, sticky ".Trash", else ".Trash-<uid>").
ks_core::model::Result<Bin> bin_for(const std::string& path, dev_t dev) {
  const std::string home = join(g_get_user_data_dir(), "Trash");
  struct stat st;
  if (::stat(home.c_str(), &st) != 0) {
    (void)g_mkdir_with_parents(home.c_str(), 0700);
  }
  if (::stat(home.c_str(), &st) == 0 && st.st_dev == dev) {
    Bin bin{home, ""};
    if (ready(bin)) return bin;
    return std::unexpected(refused(path, "the Trash folder " + home + " cannot be used"));
  }
  // Walk up while the parent stays on the item's device: that is the top.
  std::string top = ks_core::paths::parent(path).value_or("/");
  for (;;) {
    auto up = ks_core::paths::parent(top);
    struct stat up_st;
    if (!up || ::stat(up->c_str(), &up_st) != 0 || up_st.st_dev != dev) break;
    top = *up;
  }
  if (keeps_no_trash(top)) return std::unexpected(refused(path, "its volume keeps no Trash"));
  const std::string uid = std::to_string(::getuid());
  const std::string shared = join(top, ".Trash");
  struct stat sh;
  if (::lstat(shared.c_str(), &sh) == 0 && S_ISDIR(sh.st_mode) && (sh.st_mode & S_ISVTX) != 0) {
    Bin bin{join(shared, uid), top};
    if (own_folder(bin.dir, true) && ready(bin)) return bin;
  }
  Bin bin{join(top, ".Trash-" + uid), top};
  if (own_folder(bin.dir, true) && ready(bin)) return bin;
  return std::unexpected(refused(path, "no Trash folder can be made on its volume"));
}

// At most `limit` bytes of `name`, cut before a character, never to nothing.
std::string fitted(std::string name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t cut = limit;
  while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// The entry's name at the `n`th try: the item's own, then with ".<n>" before
// its extension. After a few tries the number is drawn at random, so that a
// Trash holding many items of one name costs no more than an empty one.
std::string entry_name(const std::string& name, unsigned n, std::mt19937& draw) {
  // The info file's name ("<entry>.trashinfo") must fit a name's limit too.
  constexpr std::size_t LIMIT = NAME_MAX - INFO_SUFFIX.size();
  if (n == 0) return fitted(name, LIMIT);
  const unsigned number = n < 8 ? n + 1 : 10 + draw() % 999990;
  const std::string tag = "." + std::to_string(number);
  const std::size_t dot = name.find('.', 1);
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  if (stem.size() + tag.size() + ext.size() <= LIMIT) return stem + tag + ext;
  return fitted(name, LIMIT - tag.size()) + tag;
}

std::string deletion_date() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The whole info file, or the errno of what stopped it. Nothing of it is
// left behind when it cannot be written whole.
int write_info(const std::string& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::size_t done = 0;
  int e = 0;
  while (done < text.size() && e == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      e = errno;
    } else if (n == 0) {
      e = EIO;
    }
  }
  // A network or FUSE file system may tell of a failed write only here.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) ::unlink(file.c_str());
  return e;
}

// Moves `path` into the Trash as the item `shown` (its name there, and the
// place it is put back to). The info file is written whole first, under a
// name taken exclusively; only then is the item moved in, under the same
// name, never over anything. Where either step fails, nothing of it stays
// in the Trash and the item is where it was.
ks_core::model::Result<std::string> put(const std::string& path, const std::string& shown) {
  if (path.empty() || path.find('\0') != std::string::npos || shown.find('\0') != std::string::npos)
    return std::unexpected(CoreError::not_found());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(refused(path, std::strerror(errno)));
  }
  const std::string name = ks_core::paths::file_name(shown).value_or("");
  if (name.empty()) return std::unexpected(CoreError::not_found());
  auto bin = bin_for(path, st.st_dev);
  if (!bin) return std::unexpected(bin.error());

  // Places in a volume's own Trash count from the volume's top.
  std::string place = shown;
  if (bin->top == "/") {
    place = place.substr(1);
  } else if (!bin->top.empty() && place.starts_with(bin->top + "/")) {
    place = place.substr(bin->top.size() + 1);
  }
  gio::Chars escaped(g_uri_escape_string(place.c_str(), "/", FALSE));
  const std::string info_text = "[Trash Info]\nPath=" + std::string(escaped.get()) +
                                "\nDeletionDate=" + deletion_date() + "\n";
  const std::string files = join(bin->dir, "files");
  const std::string info = join(bin->dir, "info");

  std::mt19937 draw(std::random_device{}());
  for (unsigned n = 0; n < 64; ++n) {
    const std::string entry = entry_name(name, n, draw);
    const std::string info_file = join(info, entry + std::string(INFO_SUFFIX));
    const int e = write_info(info_file, info_text);
    if (e == EEXIST) continue;
    if (e != 0) return std::unexpected(refused(path, std::strerror(e)));
    const std::string target = join(files, entry);
    const int moved = ks_core::ops::copy::rename_noreplace(ks_core::ops::system_io(), path, target);
    if (moved == 0) {
      const std::string uri = gio::file_uri(target);
      if (uri.empty()) return std::unexpected(CoreError::io(NOT_MOVED));
      return uri;
    }
    // The info file names nothing now: it goes, whatever stopped the move.
    ::unlink(info_file.c_str());
    // An item left in "files" without its info file holds this name.
    if (moved == EEXIST || moved == ENOTEMPTY) continue;
    return std::unexpected(refused(path, std::strerror(moved)));
  }
  return std::unexpected(refused(path, "no free name was found in " + files));
}

}  // namespace

ks_core::model::Result<std::string> LinuxTrash::trash(const std::string& path) {
  return put(path, path);
}

ks_core::model::Result<std::string> LinuxTrash::trash_as(const std::string& path,
                                                         const std::string& shown) {
  return put(path, shown);
}

}  // namespace ks_platform_linux::trash
