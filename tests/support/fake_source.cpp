/*
 * Answers directory reads and link lookups from maps that the test fills, and logs the calls.
 * Setters and lookups pass paths through normalize, so they meet on the same key. A read runs the
 * test's hook first, then records the folder and looks it up, so it sees whatever the hook
 * changed. The mutex guards the maps, the hook and the counts alike.
 */
#include "support/fake_source.hpp"

#include <algorithm>

#include "core/paths.hpp"

namespace ks_test {

using ks_core::model::KIND_DIR;
using ks_core::model::KIND_FILE;
using ks_core::model::KIND_LINK;
using ks_core::model::SIZE_UNKNOWN;
using ks_core::paths::normalize;

RawEntry raw_file(std::string name, std::uint64_t size, std::int64_t mtime) {
  RawEntry r;
  r.name = std::move(name);
  r.size = size;
  r.mtime = mtime;
  r.kind = KIND_FILE;
  return r;
}

RawEntry raw_dir(std::string name, std::int64_t mtime) {
  // Built as a file first; the kind is then overwritten.
  RawEntry r = raw_file(std::move(name), SIZE_UNKNOWN, mtime);
  r.kind = KIND_DIR;
  return r;
}

RawEntry raw_link(std::string name, std::uint64_t size, std::int64_t mtime) {
  RawEntry r = raw_file(std::move(name), size, mtime);
  r.kind = KIND_LINK;
  return r;
}

void FakeSource::set_folder(const std::string& folder, std::vector<RawEntry> rows) {
  std::lock_guard lock(mutex_);
  // A whole new Folder takes the old one's place, which also clears an earlier set_error.
  folders_[normalize(folder)] = Folder{std::move(rows), false, {}};
}

void FakeSource::add_row(const std::string& folder, RawEntry row) {
  std::lock_guard lock(mutex_);
  // A folder that is failing stays failing; the row shows only after set_folder, which replaces it
  // too.
  folders_[normalize(folder)].rows.push_back(std::move(row));
}

bool FakeSource::remove_row(const std::string& folder, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = folders_.find(normalize(folder));
  if (it == folders_.end()) return false;
  auto& rows = it->second.rows;
  const auto before = rows.size();
  // Removes every row of that name, duplicates included; the change in size tells whether there
  // was one.
  std::erase_if(rows, [&](const RawEntry& r) { return r.name == name; });
  return rows.size() != before;
}

void FakeSource::set_error(const std::string& folder, CoreError error) {
  std::lock_guard lock(mutex_);
  // Creates an unknown folder, so has_folder answers true for one that only fails.
  Folder& f = folders_[normalize(folder)];
  f.failing = true;
  f.error = std::move(error);
}

void FakeSource::remove_folder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  folders_.erase(normalize(folder));
}

bool FakeSource::has_folder(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  return folders_.contains(normalize(folder));
}

void FakeSource::set_link(const std::string& path, ks_core::platform::LinkTarget target) {
  std::lock_guard lock(mutex_);
  // The latest call for a path wins, whether it set a target or an error.
  links_.insert_or_assign(normalize(path), Result<ks_core::platform::LinkTarget>(target));
}

void FakeSource::set_link_error(const std::string& path, CoreError error) {
  std::lock_guard lock(mutex_);
  links_.insert_or_assign(normalize(path),
                          Result<ks_core::platform::LinkTarget>(std::unexpected(std::move(error))));
}

void FakeSource::on_read(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

int FakeSource::read_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(reads_.size());
}

int FakeSource::read_count(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  const std::string key = normalize(folder);
  // The log holds normalized paths, so the argument has to be normalized before it is compared.
  return static_cast<int>(std::count(reads_.begin(), reads_.end(), key));
}

int FakeSource::link_count() const {
  std::lock_guard lock(mutex_);
  return links_called_;
}

std::vector<std::string> FakeSource::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

void FakeSource::reset_counts() {
  std::lock_guard lock(mutex_);
  // Only the log and the counter start over; folders, links and the hook stay.
  reads_.clear();
  links_called_ = 0;
}

Result<DirBatch> FakeSource::read(const std::string& folder) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it can run without the lock: a hook that calls set_folder or remove_folder
    // would otherwise deadlock on this mutex.
    hook = hook_;
  }
  if (hook) hook(folder);
  std::lock_guard lock(mutex_);
  const std::string key = normalize(folder);
  // Logged before the lookup, so reads that fail count as well.
  reads_.push_back(key);
  auto it = folders_.find(key);
  if (it == folders_.end()) return std::unexpected(CoreError::not_found());
  if (it->second.failing) return std::unexpected(it->second.error);
  DirBatch batch;
  // The batch gets its own copy of the rows, which later changes to the folder do not touch.
  batch.entries = it->second.rows;
  batch.method = "fake";
  return batch;
}

Result<ks_core::platform::LinkTarget> FakeSource::link_target(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++links_called_;
  auto it = links_.find(normalize(path));
  if (it == links_.end()) return std::unexpected(CoreError::not_found());
  return it->second;
}

}  // namespace ks_test
