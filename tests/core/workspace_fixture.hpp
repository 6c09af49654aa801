// A workspace over the shared in-memory FakeSource, plus short row builders.
// A test changes folders between reads to show what a re-listing keeps.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/workspace.hpp"
#include "support/fake_source.hpp"

namespace ks_test {

inline RawEntry file(std::string name, std::uint64_t size = 10) {
  return raw_file(std::move(name), size, 1'700'000'000'000);
}
inline RawEntry dir(std::string name) { return raw_dir(std::move(name), 1'700'000'000'000); }
inline RawEntry link(std::string name) { return raw_link(std::move(name), 7, 1'700'000'000'000); }

struct WsFixture {
  std::shared_ptr<FakeSource> src = std::make_shared<FakeSource>();
  std::optional<ks_core::workspace::Workspace> ws;

  void put(const std::string& folder, std::vector<RawEntry> rows) {
    src->set_folder(folder, std::move(rows));
  }
  void fail(const std::string& folder, CoreError error = CoreError::not_found()) {
    src->set_error(folder, std::move(error));
  }
  void start(const std::string& left, const std::string& right) {
    auto made = ks_core::workspace::Workspace::create(src, left, right);
    if (!made) throw std::runtime_error(made.error().display());
    ws.emplace(std::move(*made));
  }
};

// Index of the first row named `name`, or -1.
inline int row_of(const ks_core::workspace::Panel& p, const std::string& name) {
  for (std::size_t i = 0; i < p.entries.size(); ++i) {
    if (p.entries[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace ks_test
