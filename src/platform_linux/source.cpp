#include "platform_linux/source.hpp"

#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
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
    row.mtime = item.mtime;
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
  if (*plain && *items) {
    batch = std::move(**plain);
    ks_core::listing::prefer_disk_names(batch.entries, rows_from_bulk(std::move(**items)));
  } else if (*items) {
    diagnose("read_dir failed (" + plain->error().display() + "); names from " + METHOD);
    batch.entries = rows_from_bulk(std::move(**items));
    batch.method = METHOD;
  } else {
    diagnose(std::string(METHOD) + " failed (" + items->error().text + "); names from read_dir");
    batch = std::move(**plain);
  }
  ks_core::listing::fill_missing_attrs(folder, batch.entries);
  return batch;
}

Result<bool> LinuxSource::link_target(const std::string& path) {
  return ks_core::platform::follow_link_target(path);
}

}  // namespace ks_platform_linux::source
