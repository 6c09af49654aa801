// An in-memory DirectorySource for tests: folders map to rows or to an error,
// link paths map to what following them answers. A test may change anything
// between reads; every call is counted. Paths are compared after
// paths::normalize, so "/a/b/" and "/a/b" name one folder. Safe to use from
// several threads (one mutex).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "core/platform.hpp"

namespace ks_test {

using ks_core::model::CoreError;
using ks_core::model::DirBatch;
using ks_core::model::RawEntry;
using ks_core::model::Result;

// Row builders. Sizes default to "known"; folders always carry SIZE_UNKNOWN.
RawEntry raw_file(std::string name, std::uint64_t size = 0, std::int64_t mtime = 0);
RawEntry raw_dir(std::string name, std::int64_t mtime = 0);
RawEntry raw_link(std::string name, std::uint64_t size = 0, std::int64_t mtime = 0);

class FakeSource : public ks_core::platform::DirectorySource {
 public:
  // Replaces the folder's rows (the folder then reads successfully).
  void set_folder(const std::string& folder, std::vector<RawEntry> rows);
  // Appends one row; creates the folder when it is not known yet.
  void add_row(const std::string& folder, RawEntry row);
  // Removes the rows named `name`; answers whether one was there.
  bool remove_row(const std::string& folder, const std::string& name);
  // Reading the folder fails with `error` until set_folder is called again.
  void set_error(const std::string& folder, CoreError error);
  // Forgets the folder: reading it answers NotFound.
  void remove_folder(const std::string& folder);
  bool has_folder(const std::string& folder) const;

  // What link_target answers for `path`. An unknown link answers NotFound
  // (broken).
  void set_link(const std::string& path, ks_core::platform::LinkTarget target);
  void set_link_error(const std::string& path, CoreError error);

  // Called with the folder before each read, outside the lock: lets a test
  // change the tree mid-run (e.g. make a folder vanish).
  void on_read(std::function<void(const std::string&)> hook);

  int read_count() const;                           // all reads
  int read_count(const std::string& folder) const;  // reads of one folder
  int link_count() const;                           // all link_target calls
  std::vector<std::string> reads() const;           // folders read, in order
  void reset_counts();

  Result<DirBatch> read(const std::string& folder) override;
  Result<ks_core::platform::LinkTarget> link_target(const std::string& path) override;

 private:
  struct Folder {
    std::vector<RawEntry> rows;
    bool failing = false;
    CoreError error;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Folder> folders_;
  std::map<std::string, Result<ks_core::platform::LinkTarget>> links_;
  std::function<void(const std::string&)> hook_;
  std::vector<std::string> reads_;
  int links_called_ = 0;
};

}  // namespace ks_test
