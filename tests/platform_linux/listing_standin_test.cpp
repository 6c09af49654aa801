// Weak stand-ins for the core's plain folder reader and merge helpers, used
// only until the core library provides them; a real definition always wins.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>

#include "core/listing.hpp"
#include "core/text.hpp"

namespace ks_core::listing {

using model::KIND_DIR;
using model::KIND_FILE;
using model::KIND_LINK;
using model::SIZE_UNKNOWN;

// A folder that cannot be opened, or whose reading breaks off, fails the whole batch. One entry
// that cannot be examined costs only its own attributes.
__attribute__((weak)) Result<DirBatch> read_dir_batch(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(model::io_err(errno));
  DirBatch batch;
  for (;;) {
    // readdir answers null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart after the loop.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) break;
    std::string raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    RawEntry row;
    row.name = text::lossy_utf8(raw);
    // The original bytes are kept only when the conversion to UTF-8 changed them.
    if (row.name != raw) row.raw_name = raw;
    struct stat st;
    // lstat describes a link itself, so a link to a folder is listed as KIND_LINK and not as
    // KIND_DIR.
    if (::lstat((folder + "/" + raw).c_str(), &st) != 0) {
      row.unreadable = true;
    } else if (S_ISDIR(st.st_mode)) {
      row.kind = KIND_DIR;
      row.mtime = model::time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    } else {
      row.kind = S_ISLNK(st.st_mode) ? KIND_LINK : KIND_FILE;
      row.size = static_cast<std::uint64_t>(st.st_size);
      row.mtime = model::time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    batch.entries.push_back(std::move(row));
  }
  // Saved first, since closedir may overwrite errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(model::io_err(err));
  return batch;
}

__attribute__((weak)) void prefer_disk_names(std::vector<RawEntry>& rows,
                                             const std::vector<RawEntry>& second) {
  if (rows.empty() || second.empty()) return;
  std::unordered_map<std::string, const RawEntry*> index;
  for (const RawEntry& r : second) index[r.disk_name()] = &r;
  for (RawEntry& row : rows) {
    auto it = index.find(row.disk_name());
    if (it == index.end() || row.kind == KIND_DIR) continue;
    // A zero or unknown size never replaces what the row has: 120 stays 120 when the second
    // reading says 0.
    if (it->second->size != 0 && it->second->size != SIZE_UNKNOWN) row.size = it->second->size;
    if (row.kind != KIND_LINK && model::plausible_time(it->second->mtime)) row.mtime = it->second->mtime;
  }
}

__attribute__((weak)) void fill_missing_attrs(const std::string& folder, std::vector<RawEntry>& rows) {
  for (RawEntry& row : rows) {
    const bool need_size = row.kind != KIND_DIR && (row.size == 0 || row.size == SIZE_UNKNOWN);
    // Folders and links get their time read afresh even when the present one is plausible.
    const bool need_time = row.kind == KIND_DIR || row.kind == KIND_LINK || !model::plausible_time(row.mtime);
    if (!need_size && !need_time) continue;
    struct stat st;
    if (::lstat((folder + "/" + row.disk_name()).c_str(), &st) != 0) {
      // A time that was needed but cannot be read becomes 0; the size stays as it was.
      if (need_time) row.mtime = 0;
      continue;
    }
    if (need_size && (st.st_size != 0 || row.size == SIZE_UNKNOWN)) row.size = static_cast<std::uint64_t>(st.st_size);
    if (need_time) row.mtime = model::time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
}

}  // namespace ks_core::listing

namespace ks_core::platform {

// stat follows the link, so a dangling one is an error; true means the target is anything but a
// folder.
__attribute__((weak)) Result<bool> follow_link_target(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(model::io_err(errno));
  return !S_ISDIR(st.st_mode);
}

}  // namespace ks_core::platform
