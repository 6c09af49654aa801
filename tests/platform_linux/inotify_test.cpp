#include "platform_linux/inotify.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/job_fixtures.hpp"

using ks_core::watch::DirWatch;
using ks_test::TempTree;

namespace {

// Drains until `path` is reported; answers everything reported meanwhile.
std::vector<std::string> drain_until(DirWatch& w, const std::string& path) {
  std::vector<std::string> got;
  const bool seen = ks_test::wait_until([&] {
    for (auto& p : w.drain()) got.push_back(p);
    return std::find(got.begin(), got.end(), path) != got.end();
  });
  EXPECT_TRUE(seen) << path;
  return got;
}

}  // namespace

TEST(Inotify, ReportsAChangeAndForgetsAnUnshownFolder) {
  TempTree t;
  t.dir("a");
  t.dir("b");
  auto source = ks_platform_linux::inotify::open_source();
  ASSERT_TRUE(source) << source.error().display();
  DirWatch w(std::move(*source));
  w.set_dirs({t.path("a")});
  t.file("a/new");
  EXPECT_EQ(drain_until(w, t.path("a")), std::vector<std::string>{t.path("a")});

  w.set_dirs({t.path("b")});
  t.file("a/later");
  t.file("b/mark");  // arrives after anything from a/ would have
  const auto got = drain_until(w, t.path("b"));
  EXPECT_EQ(std::count(got.begin(), got.end(), t.path("a")), 0);
}
