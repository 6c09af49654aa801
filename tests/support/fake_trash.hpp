// A Trash that takes every item into one folder of the test's own, named
// by the order it came in, and remembers where each came from; or, with
// `refuse`, one that cannot take anything (a file system without a Trash).
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/platform.hpp"

namespace ks_test {

struct FakeTrash : ks_core::platform::Trash {
  std::string bin;  // the folder items go to
  bool refuse = false;
  std::vector<std::string> taken;  // where the items came from, in order

  ks_core::model::Result<std::string> trash(const std::string& path) override {
    return trash_as(path, path);
  }
  ks_core::model::Result<std::string> trash_as(const std::string& path,
                                               const std::string& shown) override {
    if (refuse) return ks_core::model::fail(ks_core::model::CoreError::io("No Trash here"));
    const std::string to = bin + "/" + std::to_string(taken.size());
    if (std::rename(path.c_str(), to.c_str()) != 0) {
      return ks_core::model::fail(ks_core::model::io_err(errno));
    }
    taken.push_back(shown);
    return to;
  }
};

}  // namespace ks_test
