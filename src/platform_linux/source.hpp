// LinuxSource: the DirectorySource the application's workspace reads every
// folder through. A folder is read by the core's plain reader and by the bulk
// reader, and the two are merged so that a failure of either still yields a
// listing. Both readers examine the same entries with the same call, so the
// real readers' work is done once and both rows are derived from it; only
// when that single read fails are the two reads made (at the same time), and
// every failure outcome comes from them.
//
// Runs on the caller's thread (which holds the workspace lock) plus one
// short-lived helper thread per read; it keeps no state between calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/platform.hpp"
#include "platform_linux/bulk.hpp"

namespace ks_platform_linux::source {

using ks_core::model::DirBatch;
using ks_core::model::RawEntry;
using ks_core::model::Result;

using PlainReader = std::function<Result<DirBatch>(const std::string& folder)>;
using BulkReader =
    std::function<bulk::BulkResult<std::vector<bulk::BulkItem>>(const std::string& folder)>;

// Bulk items to rows: empty, "." and ".." dropped; an entry whose statx failed
// becomes an unreadable file of unknown size and time 0; folders have unknown
// size; links and everything else keep the data length (unknown when absent).
// A time less than one day from the epoch counts as unknown (0).
std::vector<RawEntry> rows_from_bulk(std::vector<bulk::BulkItem> items);

// Takes sizes and times from the bulk rows into `rows` exactly as
// ks_core::listing::prefer_disk_names does, faster when both list the same
// names in the same order (the usual case: both read one directory stream).
void merge_bulk_rows(std::vector<RawEntry>& rows, const std::vector<RawEntry>& bulk_rows);

class LinuxSource final : public ks_core::platform::DirectorySource {
 public:
  // The real readers: ks_core::listing::read_dir_batch and bulk::read_bulk.
  LinuxSource();
  // Injected readers, so every merge outcome can be shown.
  LinuxSource(PlainReader plain, BulkReader bulk);

  Result<DirBatch> read(const std::string& folder) override;
  Result<ks_core::platform::LinkTarget> link_target(const std::string& path) override;

 private:
  PlainReader plain_;
  BulkReader bulk_;
  bool once_ = false;  // the real readers: read once and derive both
};

}  // namespace ks_platform_linux::source
