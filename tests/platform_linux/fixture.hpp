// Small fixtures of the platform tests: the shared temporary folder and its
// file helpers, and a bounded wait for work another process does.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace ks_test {

// Polls `done` until it holds or ten seconds pass; for work done by another
// process, whose end the test cannot observe directly.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ks_test
