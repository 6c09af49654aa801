/*
 * Reads a folder's contents into rows and turns them into sorted entries. list_directory takes
 * rows from a DirectorySource, resolves links to folders, converts the rows with entry_from_raw
 * and sorts the result; PlainSource fills that role with read_dir_batch, which talks to the kernel
 * directly. Two helpers, prefer_disk_names and fill_missing_attrs, repair sizes and times in rows
 * already read. The link-following code at the end supplies best_mtime and link_target. Rows are
 * given to worker threads only once their vectors have their final size, so each thread writes its
 * own elements without a lock.
 */
#include "core/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/parallel.hpp"
#include "core/paths.hpp"
#include "core/sort.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace ks_core::listing {

using model::KIND_DIR;
using model::KIND_FILE;
using model::KIND_LINK;
using model::SIZE_UNKNOWN;

namespace {

std::int64_t stat_mtime(const struct ::stat& st) {
  return model::time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Sets `name` (lossy text) and `raw_name` (the bytes, only when they differ).
void set_names(RawEntry& row, std::string_view bytes) {
  // raw_name is not cleared for valid text, so the row passed in must be a fresh one.
  if (text::is_valid_utf8(bytes)) {
    row.name.assign(bytes);
  } else {
    row.name = text::lossy_utf8(bytes);
    row.raw_name.assign(bytes);
  }
}

// The record getdents64 writes for one directory item.
struct Dirent64 {
  // The fields must keep the kernel's order and widths, because buffer bytes are read through this
  // struct. Records vary in length: d_reclen gives the step to the next one, and d_name ends with
  // a NUL.
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Fills one row from the item's own attributes (links are not followed).
void read_row(int dir_fd, const std::string& folder, const char* name, unsigned char type,
              RawEntry& row) {
  set_names(row, name);
  struct ::stat st {};
  // The name is looked up relative to the open folder; the folder's path is needed only for links,
  // whose time is read by path.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    row.size = SIZE_UNKNOWN;
    row.mtime = 0;
    row.unreadable = true;
    // An item that cannot be read still gets a row, its kind taken from the directory record; a
    // type that is neither folder nor link, DT_UNKNOWN included, counts as a file.
    row.kind = type == DT_DIR ? KIND_DIR : type == DT_LNK ? KIND_LINK : KIND_FILE;
  } else if (S_ISLNK(st.st_mode)) {
    row.size = static_cast<std::uint64_t>(st.st_size);
    row.mtime = best_mtime(paths::join(folder, name));
    row.kind = KIND_LINK;
  } else if (S_ISDIR(st.st_mode)) {
    row.size = SIZE_UNKNOWN;
    row.mtime = stat_mtime(st);
    row.kind = KIND_DIR;
  } else {
    row.size = static_cast<std::uint64_t>(st.st_size);
    row.mtime = stat_mtime(st);
    row.kind = KIND_FILE;
  }
}

}  // namespace

Entry parent_entry() {
  Entry e;
  e.name = "..";
  e.size = 0;
  e.mtime = 0;
  // 2 is the length of "..", so the offset points at the end of the name.
  e.ext_off = 2;
  e.kind = model::KIND_PARENT;
  e.flags = 0;
  return e;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto d = std::chrono::steady_clock::now() - since;
  return std::chrono::duration<double, std::milli>(d).count();
}

Result<Entry> entry_from_raw(RawEntry raw) {
  // A name of 65535 bytes still passes; one of 65536 fails, and with it the whole listing in
  // list_directory.
  if (raw.name.size() >= 65536) {
    return model::fail(
        model::CoreError::io("name too long (" + std::to_string(raw.name.size()) + ")"));
  }
  Entry e;
  e.kind = raw.kind;
  e.size = raw.kind == KIND_DIR ? SIZE_UNKNOWN : raw.size;
  e.mtime = raw.mtime;
  e.ext_off = model::ext_offset(raw.name, raw.kind);
  if (!raw.name.empty() && raw.name.front() == '.') e.flags |= model::ENTRY_HIDDEN;
  if (raw.unreadable) e.flags |= model::ENTRY_UNREADABLE;
  if (raw.kind != KIND_DIR && !raw.unreadable && raw.size != SIZE_UNKNOWN) {
    e.flags |= model::ENTRY_SIZE_KNOWN;
  }
  // The names are moved last, since the extension offset and the hidden flag above are worked out
  // from raw.name.
  e.name = std::move(raw.name);
  e.raw_name = std::move(raw.raw_name);
  return e;
}

Result<Listed> list_directory(platform::DirectorySource& source, const std::string& folder,
                              model::SortSpec order) {
  const auto read_start = std::chrono::steady_clock::now();
  auto batch = source.read(folder);
  if (!batch) return model::fail(std::move(batch.error()));
  Listed listed;
  listed.method = batch->method;
  listed.read_ms = elapsed_ms(read_start);

  // Links first, one source call each, on this thread (a source need not be
  // safe to call from several); then the conversion, which a large folder
  // spreads over a few threads.
  auto& raws = batch->entries;
  // Remembers by index which folders were reached through a link, because raw.kind is overwritten
  // below and entry_from_raw could no longer tell.
  std::vector<std::uint8_t> dir_link(raws.size(), 0);
  for (std::size_t i = 0; i < raws.size(); ++i) {
    RawEntry& raw = raws[i];
    if (raw.kind != KIND_LINK) continue;
    const std::string path = paths::join(folder, raw.disk_name());
    auto target = source.link_target(path);
    // A link whose target cannot be resolved is no error here: it stays a link row with the values
    // the source gave.
    if (target && *target == platform::LinkTarget::Folder) {
      dir_link[i] = 1;
      raw.kind = KIND_DIR;
      raw.size = SIZE_UNKNOWN;
      raw.mtime = best_mtime(path);
    }
  }

  auto& rows = listed.entries;
  const std::size_t lead = paths::has_parent(folder) ? 1 : 0;
  // Sized before the workers start, so that row i has a fixed place. With a parent row and 3 items
  // there are 4 rows, and item 0 goes to rows[1].
  rows.resize(raws.size() + lead);
  if (lead) rows[0] = parent_entry();
  const unsigned workers = parallel::workers_for(raws.size(), 8192);
  // One slot per worker, so no two threads write the same one; a worker stops at its first
  // failure.
  std::vector<std::optional<model::CoreError>> failures(workers);
  parallel::for_chunks(raws.size(), workers, [&](unsigned w, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      auto entry = entry_from_raw(std::move(raws[i]));
      if (!entry) {
        failures[w] = std::move(entry.error());
        return;
      }
      if (dir_link[i]) entry->flags |= model::ENTRY_DIR_LINK;
      rows[lead + i] = std::move(*entry);
    }
  });
  // The first failing row in folder order decides, as if read one by one.
  for (auto& failure : failures) {
    if (failure) return model::fail(std::move(*failure));
  }
  // The read's rows are empty shells now; free them before the sort needs
  // its memory.
  std::vector<RawEntry>().swap(raws);
  std::vector<std::uint8_t>().swap(dir_link);

  const auto sort_start = std::chrono::steady_clock::now();
  sort::sort_entries(rows, order);
  listed.sort_ms = elapsed_ms(sort_start);
  return listed;
}

Result<DirBatch> read_dir_batch(const std::string& folder) {
  // The system would read such a path cut short, and list another folder.
  if (folder.find('\0') != std::string::npos) return model::fail(model::CoreError::not_found());
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return model::fail(model::io_err(errno));
  const Fd closer(fd);

  // First every name, straight from the kernel's records into one buffer;
  // then the rows, whose attributes a large folder reads on several threads.
  std::string names;  // each name followed by a NUL
  // Offsets rather than pointers, as names may move in memory while it grows.
  std::vector<std::size_t> starts;
  std::vector<std::uint8_t> types;
  std::vector<char> buf(1 << 16);
  for (;;) {
    // Answers the number of bytes filled with whole records, or 0 at the end of the folder.
    const long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return model::fail(model::io_err(errno));
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf.data() + off);
      // Advanced before the skip below; otherwise its continue would meet the same record forever.
      off += d->d_reclen;
      const std::string_view bytes(d->d_name);
      if (bytes.empty() || bytes == "." || bytes == "..") continue;
      starts.push_back(names.size());
      types.push_back(d->d_type);
      // Copied out, because the next call overwrites buf.
      names.append(bytes);
      names.push_back('\0');
    }
  }

  DirBatch batch;
  batch.method = "read_dir";
  batch.entries.resize(starts.size());
  const unsigned workers = parallel::workers_for(starts.size(), 2048);
  parallel::for_chunks(starts.size(), workers, [&](unsigned, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const char* name = names.data() + starts[i];
      read_row(fd, folder, name, types[i], batch.entries[i]);
    }
  });
  return batch;
}

void prefer_disk_names(std::vector<RawEntry>& rows, const std::vector<RawEntry>& second) {
  if (rows.empty() || second.empty()) return;
  std::unordered_map<std::string_view, const RawEntry*> index;
  index.reserve(second.size());
  // When two rows share a disk name, the later one wins.
  for (const RawEntry& r : second) index[r.disk_name()] = &r;
  for (RawEntry& row : rows) {
    if (row.kind == KIND_DIR) continue;
    const auto it = index.find(row.disk_name());
    if (it == index.end()) continue;
    const RawEntry& other = *it->second;
    // A size of 0 or unknown in the second reading never replaces what the row has.
    if (other.size != 0 && other.size != SIZE_UNKNOWN) row.size = other.size;
    if (row.kind != KIND_LINK && model::plausible_time(other.mtime)) row.mtime = other.mtime;
  }
}

void fill_missing_attrs(const std::string& folder, std::vector<RawEntry>& rows) {
  for (RawEntry& row : rows) {
    // A size of 0 may mean "not given", so files listed as empty are looked up too.
    const bool need_size = row.kind != KIND_DIR && (row.size == 0 || row.size == SIZE_UNKNOWN);
    const bool need_time =
        row.kind == KIND_DIR || row.kind == KIND_LINK || !model::plausible_time(row.mtime);
    if (!need_size && !need_time) continue;
    const std::string path = paths::join(folder, row.disk_name());
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // The size stays as it was, but a folder or link loses even a plausible time here.
      if (need_time) row.mtime = 0;
      continue;
    }
    if (need_size) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size != 0 || row.size == SIZE_UNKNOWN) row.size = size;
    }
    if (need_time) row.mtime = row.kind == KIND_LINK ? best_mtime(path) : stat_mtime(st);
  }
}

std::int64_t best_mtime(const std::string& path) {
  // The target's time comes first. For a broken link this fails and the link's own time is used
  // below; 0 means neither was plausible.
  if (auto st = platform::followed_meta(path)) {
    const std::int64_t ms = stat_mtime(*st);
    if (model::plausible_time(ms)) return ms;
  }
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    const std::int64_t ms = stat_mtime(st);
    if (model::plausible_time(ms)) return ms;
  }
  return 0;
}

Result<DirBatch> PlainSource::read(const std::string& folder) { return read_dir_batch(folder); }

Result<platform::LinkTarget> PlainSource::link_target(const std::string& path) {
  return platform::follow_link_target(path);
}

}  // namespace ks_core::listing

namespace ks_core::platform {

namespace {

Result<std::string> read_link(const std::string& path, std::size_t hint) {
  std::string buf(std::max<std::size_t>(hint + 1, 256), '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return model::fail(model::io_err(errno));
    // readlink cuts a long target short without an error, so a completely filled buffer may be
    // incomplete and is retried at double size. With a hint of 300 the buffer has 301 bytes, and a
    // 300-byte target fits at once.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<struct ::stat> followed_meta(const std::string& path) {
  constexpr int kMaxLinks = 32;
  std::string current = path;
  for (int links = 0;;) {
    struct ::stat st {};
    if (::lstat(current.c_str(), &st) != 0) return model::fail(model::io_err(errno));
    if (!S_ISLNK(st.st_mode)) return st;
    auto target = read_link(current, static_cast<std::size_t>(st.st_size));
    if (!target) return model::fail(std::move(target.error()));
    // A relative target counts from the folder holding the link, not from the working directory:
    // "b" read from "/a/link" becomes "/a/b".
    if (!paths::is_absolute(*target)) {
      const auto dir = paths::parent(current);
      if (dir && !dir->empty()) *target = paths::join(*dir, *target);
    }
    current = std::move(*target);
    // Ends circular links as well. A chain of 31 links resolves; reading the 32nd gives the error.
    if (++links == kMaxLinks) return model::fail(model::CoreError::io("Too many symlinks"));
  }
}

Result<LinkTarget> follow_link_target(const std::string& path) {
  auto st = followed_meta(path);
  if (!st) return model::fail(std::move(st.error()));
  return S_ISDIR(st->st_mode) ? LinkTarget::Folder : LinkTarget::NotFolder;
}

}  // namespace ks_core::platform
