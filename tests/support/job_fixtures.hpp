// Small fixtures for the background-job tests: a bounded wait, the threads of
// this process and a directory source over the real disk. The temporary folder
// and the rights-dropping child come with it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/as_nobody.hpp"
#include "support/temp_dir.hpp"

namespace ks_test {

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
  ks_core::model::Result<ks_core::platform::LinkTarget> link_target(
      const std::string& path) override;
};

}  // namespace ks_test
