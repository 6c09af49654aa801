// Small fixtures for the background-job tests: a temporary folder tree that
// removes itself, file helpers, a child process that drops to the unprivileged
// uid 65534 (CI runs as root, which ignores permission bits), and a bounded wait.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ks_test {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  // `rel` joined to the root.
  std::string path(const std::string& rel) const;
  // Creates the file (and its parent folders) with these bytes; answers its path.
  std::string file(const std::string& rel, const std::string& bytes = {});
  // Creates the folder and its parents; answers its path.
  std::string dir(const std::string& rel);
  // A symbolic link at `rel` pointing to `target` (taken as given).
  std::string link(const std::string& rel, const std::string& target);
  // Hands the whole tree to uid/gid 65534 so a dropped child may change it.
  void give_to_nobody() const;

 private:
  std::string root_;
};

std::string file_text(const std::string& path);
bool exists(const std::string& path);  // lstat: a dangling link exists
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> list_names(const std::string& folder);

// Runs `body` in a forked child that first switches to uid and gid 65534.
// The child's answer text comes back through a pipe; a child that crashes or
// cannot drop its rights answers "child failed".
std::string as_nobody(const std::function<std::string()>& body);

// Polls `done` every millisecond until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Names of the threads of this process (from /proc/self/task/*/comm).
std::vector<std::string> thread_names();

}  // namespace ks_test

#include "core/platform.hpp"

namespace ks_test {

// A DirectorySource over the real file system (readdir + lstat), for tests
// whose jobs touch real files.
class DiskSource : public ks_core::platform::DirectorySource {
 public:
  ks_core::model::Result<ks_core::model::DirBatch> read(const std::string& folder) override;
  ks_core::model::Result<bool> link_target(const std::string& path) override;
};

}  // namespace ks_test
