#include "platform_linux/source.hpp"

#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/listing.hpp"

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

std::vector<bool> settled_rows(const std::vector<RawEntry>& rows, const std::vector<RawEntry>& bulk_rows,
                               Links links) {
  std::vector<bool> settled(rows.size(), false);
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

void repair_unsettled(const std::string& folder, std::vector<RawEntry>& rows, const std::vector<bool>& settled) {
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
                  [](const std::string& f) { return bulk::read_bulk(f); }) {}

LinuxSource::LinuxSource(PlainReader plain, BulkReader bulk)
    : plain_(std::move(plain)), bulk_(std::move(bulk)) {}

Result<DirBatch> LinuxSource::read(const std::string& folder) {
  // The plain read runs on a helper thread while this thread does the bulk
  // read; both only read the file system, so they need no coordination.
  std::optional<Result<DirBatch>> plain;
  std::optional<bulk::BulkResult<std::vector<bulk::BulkItem>>> items;
  try {
    std::jthread helper([&] { plain.emplace(plain_(folder)); });
    items.emplace(bulk_(folder));
  } catch (const std::system_error&) {
    // No helper thread could be started; read one after the other.
  }
  if (!plain) plain.emplace(plain_(folder));
  if (!items) items.emplace(bulk_(folder));

  if (!*plain && !*items) return std::unexpected(plain->error());
  DirBatch batch;
  std::vector<bool> settled;
  if (*plain && *items) {
    batch = std::move(**plain);
    const std::vector<RawEntry> bulk_rows = rows_from_bulk(std::move(**items));
    ks_core::listing::prefer_disk_names(batch.entries, bulk_rows);
    settled = settled_rows(batch.entries, bulk_rows, Links::Settled);
  } else if (*items) {
    diagnose("read_dir failed (" + plain->error().display() + "); names from " + METHOD);
    batch.entries = rows_from_bulk(std::move(**items));
    batch.method = METHOD;
    settled = settled_rows(batch.entries, batch.entries, Links::NeedTime);
  } else {
    diagnose(std::string(METHOD) + " failed (" + items->error().text + "); names from read_dir");
    batch = std::move(**plain);
    settled.assign(batch.entries.size(), false);
  }
  repair_unsettled(folder, batch.entries, settled);
  return batch;
}

Result<bool> LinuxSource::link_target(const std::string& path) {
  return ks_core::platform::follow_link_target(path);
}

}  // namespace ks_platform_linux::source
