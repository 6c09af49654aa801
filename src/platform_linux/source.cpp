#include "platform_linux/source.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/listing.hpp"
#include "core/parallel.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/unique_fd.hpp"

namespace ks_platform_linux::source {
namespace {

using ks_core::model::CoreError;
using ks_core::model::KIND_DIR;
using ks_core::model::KIND_FILE;
using ks_core::model::KIND_LINK;
using ks_core::model::SIZE_UNKNOWN;

constexpr const char* METHOD = "getdents64";

void diagnose(const std::string& line) {
  const std::string text = "ks-platform-linux: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

enum class Links : std::uint8_t { Settled, NeedTime };

// A row is settled when a successful statx of the bulk read gave its kind,
// size and time: the repair pass would read the same attributes again and
// change nothing, so it is skipped for those rows (on a folder of empty files
// that pass alone would cost as much as a whole read). Links read only by the
// bulk reader still need the time of their target.
bool bulk_settles(const RawEntry& row, Links links) {
  if (row.unreadable) return false;
  if (row.kind == KIND_LINK) return links == Links::Settled;
  return row.kind == KIND_DIR || row.size != SIZE_UNKNOWN;
}

std::vector<std::uint8_t> settled_rows(const std::vector<RawEntry>& rows,
                                       const std::vector<RawEntry>& bulk_rows, Links links) {
  std::vector<std::uint8_t> settled(rows.size(), 0);
  // Both readers walk the same directory stream, so the rows nearly always
  // pair up in order; a name index is built only when they do not.
  bool in_step = rows.size() == bulk_rows.size();
  for (std::size_t i = 0; in_step && i < rows.size(); ++i) {
    in_step = rows[i].disk_name() == bulk_rows[i].disk_name();
    settled[i] = in_step && bulk_settles(bulk_rows[i], links);
  }
  if (in_step) return settled;
  std::unordered_map<std::string_view, const RawEntry*> index;
  index.reserve(bulk_rows.size());
  for (const RawEntry& r : bulk_rows) index[r.disk_name()] = &r;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto it = index.find(rows[i].disk_name());
    settled[i] = it != index.end() && bulk_settles(*it->second, links);
  }
  return settled;
}

bool in_step(const std::vector<RawEntry>& rows, const std::vector<RawEntry>& bulk_rows) {
  if (rows.size() != bulk_rows.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].disk_name() != bulk_rows[i].disk_name()) return false;
  }
  return true;
}

}  // namespace

void merge_bulk_rows(std::vector<RawEntry>& rows, const std::vector<RawEntry>& bulk_rows) {
  if (!in_step(rows, bulk_rows)) return ks_core::listing::prefer_disk_names(rows, bulk_rows);
  // The rows pair up by position: the same rule as prefer_disk_names without
  // its name index, which on a million rows costs more than a third of a read.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RawEntry& row = rows[i];
    const RawEntry& other = bulk_rows[i];
    if (row.kind == KIND_DIR) continue;
    if (other.size != 0 && other.size != SIZE_UNKNOWN) row.size = other.size;
    if (row.kind != KIND_LINK && ks_core::model::plausible_time(other.mtime))
      row.mtime = other.mtime;
  }
}

namespace {

void repair_unsettled(const std::string& folder, std::vector<RawEntry>& rows,
                      const std::vector<std::uint8_t>& settled) {
  std::vector<RawEntry> open;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (settled[i]) continue;
    open.push_back(std::move(rows[i]));
    where.push_back(i);
  }
  if (open.empty()) return;
  ks_core::listing::fill_missing_attrs(folder, open);
  for (std::size_t k = 0; k < open.size(); ++k) rows[where[k]] = std::move(open[k]);
}

// Both readers list the same directory stream and examine each entry with
// the same call (no link followed), so when both succeed the merge is a
// function of one listing and one examination per entry. read_once does that
// work once and derives from each result the plain row, the bulk row's
// contribution to the merge and whether the bulk row settles it. It answers
// nothing when anything fails (a path holding NUL, open, getdents64, a
// malformed record): read() then runs both readers, so that each failure
// outcome stays exactly what the two reads give.
std::optional<DirBatch> read_once(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  const ks_core::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int fd = dir.get();
  if (fd < 0) return std::nullopt;

  std::string names;  // each name followed by a NUL
  std::vector<std::size_t> starts;
  std::vector<std::uint8_t> types;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(bulk::BUFFER_BYTES);
  std::vector<bulk::DirentRecord> records;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer.get(), bulk::BUFFER_BYTES);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    records.clear();
    if (!bulk::decode_dirents({buffer.get(), static_cast<std::size_t>(got)}, records)) {
      return std::nullopt;
    }
    for (const bulk::DirentRecord& r : records) {
      if (r.name.empty() || r.name == "." || r.name == "..") continue;
      starts.push_back(names.size());
      types.push_back(r.type);
      names.append(r.name);
      names.push_back('\0');
    }
  }
  buffer.reset();

  DirBatch batch;
  batch.method = "read_dir";
  std::vector<RawEntry>& rows = batch.entries;
  rows.resize(starts.size());
  std::vector<std::uint8_t> settled(rows.size(), 0);
  const unsigned workers = ks_core::parallel::workers_for(rows.size(), 2048);
  ks_core::parallel::for_chunks(
      rows.size(), workers, [&](unsigned, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          const char* name = names.data() + starts[i];
          RawEntry& row = rows[i];
          const std::string_view bytes(name);
          if (ks_core::text::is_valid_utf8(bytes)) {
            row.name.assign(bytes);
          } else {
            row.name = ks_core::text::lossy_utf8(bytes);
            row.raw_name.assign(bytes);
          }
          struct statx sx {};
          const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME;
          if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &sx) != 0) {
            // The plain row: kind from the listing, nothing known. The bulk row
            // is unreadable and changes nothing; the repair pass looks again.
            row.unreadable = true;
            row.kind = types[i] == DT_DIR ? KIND_DIR : types[i] == DT_LNK ? KIND_LINK : KIND_FILE;
            continue;
          }
          const unsigned type = sx.stx_mode & S_IFMT;
          const std::int64_t plain_ms =
              ks_core::model::time_ms(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
          if (type == S_IFLNK) {
            row.kind = KIND_LINK;
            row.size = sx.stx_size;
            row.mtime = ks_core::listing::best_mtime(ks_core::paths::join(folder, row.disk_name()));
          } else if (type == S_IFDIR) {
            row.kind = KIND_DIR;
            row.mtime = plain_ms;
          } else {
            // The bulk reader's time, when plausible, replaces the plain one.
            const std::int64_t bulk_ms =
                (sx.stx_mask & STATX_MTIME) != 0
                    ? bulk::saturating_ms(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec)
                    : 0;
            row.kind = KIND_FILE;
            row.size = sx.stx_size;
            row.mtime = ks_core::model::plausible_time(bulk_ms) ? bulk_ms : plain_ms;
          }
          settled[i] = type == S_IFLNK || type == S_IFDIR || (sx.stx_mask & STATX_SIZE) != 0;
        }
      });
  repair_unsettled(folder, rows, settled);
  return batch;
}
}  // namespace

std::vector<RawEntry> rows_from_bulk(std::vector<bulk::BulkItem> items) {
  std::vector<RawEntry> rows;
  rows.reserve(items.size());
  for (bulk::BulkItem& item : items) {
    if (item.name.empty() || item.name == "." || item.name == "..") continue;
    RawEntry& row = rows.emplace_back();
    row.name = std::move(item.name);
    row.raw_name = std::move(item.raw_name);
    if (item.error && *item.error != 0) {
      row.kind = KIND_FILE;
      row.unreadable = true;
      row.size = SIZE_UNKNOWN;
      row.mtime = 0;
      continue;
    }
    row.mtime = ks_core::model::plausible_time(item.mtime) ? item.mtime : 0;
    if (item.type == bulk::TYPE_DIR) {
      row.kind = KIND_DIR;
      row.size = SIZE_UNKNOWN;
    } else {
      row.kind = item.type == bulk::TYPE_LINK ? KIND_LINK : KIND_FILE;
      row.size = item.size.value_or(SIZE_UNKNOWN);
    }
  }
  return rows;
}

LinuxSource::LinuxSource()
    : LinuxSource([](const std::string& f) { return ks_core::listing::read_dir_batch(f); },
                  [](const std::string& f) { return bulk::read_bulk(f); }) {
  once_ = true;
}

LinuxSource::LinuxSource(PlainReader plain, BulkReader bulk)
    : plain_(std::move(plain)), bulk_(std::move(bulk)) {}

Result<DirBatch> LinuxSource::read(const std::string& folder) {
  if (once_) {
    if (auto batch = read_once(folder)) return std::move(*batch);
  }
  // The plain read runs on a helper thread while this thread does the bulk
  // read; both only read the file system, so they need no coordination.
  std::optional<Result<DirBatch>> plain;
  std::optional<bulk::BulkResult<std::vector<bulk::BulkItem>>> items;
  {
    // Without a helper thread the two reads run one after the other.
    auto helper = ks_core::threads::start("ks-read-plain", [&] { plain.emplace(plain_(folder)); });
    items.emplace(bulk_(folder));
  }
  if (!plain) plain.emplace(plain_(folder));

  if (!*plain && !*items) return std::unexpected(plain->error());
  DirBatch batch;
  std::vector<std::uint8_t> settled;
  if (*plain && *items) {
    batch = std::move(**plain);
    const std::vector<RawEntry> bulk_rows = rows_from_bulk(std::move(**items));
    merge_bulk_rows(batch.entries, bulk_rows);
    settled = settled_rows(batch.entries, bulk_rows, Links::Settled);
  } else if (*items) {
    diagnose("read_dir failed (" + plain->error().display() + "); names from " + METHOD);
    batch.entries = rows_from_bulk(std::move(**items));
    batch.method = METHOD;
    settled = settled_rows(batch.entries, batch.entries, Links::NeedTime);
  } else {
    diagnose(std::string(METHOD) + " failed (" + items->error().text + "); names from read_dir");
    batch = std::move(**plain);
    settled.assign(batch.entries.size(), 0);
  }
  repair_unsettled(folder, batch.entries, settled);
  return batch;
}

Result<ks_core::platform::LinkTarget> LinuxSource::link_target(const std::string& path) {
  return ks_core::platform::follow_link_target(path);
}

}  // namespace ks_platform_linux::source
