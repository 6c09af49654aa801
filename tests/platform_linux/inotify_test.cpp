#include "platform_linux/inotify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/job_fixtures.hpp"

using ks_core::watch::DirWatch;
using ks_test::TempDir;

namespace {

// Drains until `path` is reported; answers everything reported meanwhile.
std::vector<std::string> drain_until(DirWatch& w, const std::string& path) {
  std::vector<std::string> got;
  const bool seen = ks_test::wait_until([&] {
    for (auto& [folder, names] : w.drain().folders) got.push_back(folder);
    return std::find(got.begin(), got.end(), path) != got.end();
  });
  EXPECT_TRUE(seen) << path;
  return got;
}

}  // namespace

TEST(Inotify, ReportsAChangeAndForgetsAnUnshownFolder) {
  TempDir t;
  t.mkdir("a");
  t.mkdir("b");
  auto source = ks_platform_linux::inotify::open_source();
  ASSERT_TRUE(source) << source.error().display();
  DirWatch w(std::move(*source));
  w.set_dirs({t.at("a")});
  t.write("a/new");
  EXPECT_EQ(drain_until(w, t.at("a")), std::vector<std::string>{t.at("a")});

  w.set_dirs({t.at("b")});
  t.write("a/later");
  t.write("b/mark");  // arrives after anything from a/ would have
  const auto got = drain_until(w, t.at("b"));
  EXPECT_EQ(std::count(got.begin(), got.end(), t.at("a")), 0);
}

TEST(Inotify, WaitEndsWhenANotificationArrivesOrWhenWoken) {
  TempDir t;
  t.mkdir("a");
  auto source = ks_platform_linux::inotify::open_source();
  ASSERT_TRUE(source) << source.error().display();
  ks_core::watch::ChangeSource& s = **source;
  ASSERT_TRUE(s.add(t.at("a")));
  using Clock = std::chrono::steady_clock;
  auto waited = [&] {
    const auto t0 = Clock::now();
    s.wait(std::chrono::seconds(60));
    return Clock::now() - t0;
  };
  t.write("a/new");
  EXPECT_LT(waited(), std::chrono::seconds(30));
  EXPECT_FALSE(s.take().empty());
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.wake();
  });
  EXPECT_LT(waited(), std::chrono::seconds(30));
  waker.join();
  EXPECT_TRUE(s.take().empty());
}
