// Reading a folder into the sorted rows a panel shows, and the reading
// helpers a DirectorySource is built from. Everything runs synchronously for
// the caller (the workspace holds its lock while a folder is read); a large
// folder's attributes and sort keys are worked on by a few short-lived
// threads that end before the call returns. No state is kept between calls.
//
// Names: read_dir_batch keeps an item's disk bytes in `raw_name` when they are
// not valid UTF-8 (`name` is then the lossy text); links and repairs use
// `disk_name()`, so such items stay reachable.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "core/platform.hpp"

namespace ks_core::listing {

using model::Column;
using model::DirBatch;
using model::Entry;
using model::RawEntry;
using model::Result;

struct Listed {
  std::vector<Entry> entries;  // sort order, ".." first when the folder has a parent
  const char* method = "read_dir";
  double read_ms = 0;
  double sort_ms = 0;
};

Result<Listed> list_directory(platform::DirectorySource& source, const std::string& folder,
                              model::SortSpec order);
Result<DirBatch> read_dir_batch(const std::string& folder);
void prefer_disk_names(std::vector<RawEntry>& rows, const std::vector<RawEntry>& second);
void fill_missing_attrs(const std::string& folder, std::vector<RawEntry>& rows);
Result<Entry> entry_from_raw(RawEntry raw);
Entry parent_entry();
std::int64_t best_mtime(const std::string& path);
double elapsed_ms(std::chrono::steady_clock::time_point since);

// A directory source over the plain reader and link following, for tools and
// tests that work on the real file system. Holds no state.
class PlainSource : public platform::DirectorySource {
 public:
  Result<DirBatch> read(const std::string& folder) override;
  Result<platform::LinkTarget> link_target(const std::string& path) override;
};

}  // namespace ks_core::listing

namespace ks_core::platform {

// Attributes of the final target of a link chain (at most 32 examinations).
Result<struct ::stat> followed_meta(const std::string& path);
// What the final target of the link chain at `path` is.
Result<LinkTarget> follow_link_target(const std::string& path);

}  // namespace ks_core::platform
