#include "core/threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "support/job_fixtures.hpp"

namespace ks_core::threads {
namespace {

// The threads below wait at an end mark the test sets: a one-shot gate.
using Gate = EndMark;

std::string own_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

bool a_thread_named(const std::string& name) {
  auto names = ks_test::thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(Threads, AThreadCarriesItsNameCutToWhatTheSystemKeeps) {
  struct Case {
    std::string given;
    std::string carried;
  } cases[] = {
      {"ks-test-name", "ks-test-name"},
      {"ks-fifteen-byte", "ks-fifteen-byte"},
      {"ks-a-name-longer-than-fifteen", "ks-a-name-longe"},
  };
  for (const auto& c : cases) {
    auto gate = std::make_shared<Gate>();
    std::string inside;
    auto t = start(c.given, [&inside, gate] {
      inside = own_name();
      gate->wait();
    });
    ASSERT_TRUE(t.has_value()) << t.error().text;
    // Seen by the system (what `top -H` shows) while it runs, and by itself.
    EXPECT_TRUE(ks_test::wait_until([&] { return a_thread_named(c.carried); })) << c.given;
    gate->mark();
    t->join();
    EXPECT_EQ(inside, c.carried);
    // The system lists a thread a moment past the end its joiner sees.
    EXPECT_TRUE(ks_test::wait_until([&] { return !a_thread_named(c.carried); })) << c.given;
  }
}

TEST(Threads, DroppingAThreadAsksItToStopAndJoinsIt) {
  std::atomic<bool> woke_by_stop = false;
  {
    auto t = start("ks-test-rest", [&](std::stop_token stop) {
      // Rests far longer than any test: only the stop request ends it.
      woke_by_stop = !rest(stop, std::chrono::hours(1));
    });
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(t->joinable());
  }
  EXPECT_TRUE(woke_by_stop);
}

TEST(Threads, TheEndIsToldOnlyOnceWhatTheFunctionHeldIsGone) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  auto gate = std::make_shared<Gate>();
  auto t = start("ks-test-end", [held = std::move(held), gate] { gate->wait(); });
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->ended());
  // Not asked to stop, and still at its gate: the deadline comes first.
  EXPECT_FALSE(t->join_until(Clock::now() + std::chrono::milliseconds(20)));
  EXPECT_TRUE(t->joinable());
  gate->mark();
  ASSERT_TRUE(ks_test::wait_until([&] { return t->ended(); }));
  EXPECT_TRUE(watch.expired()) << "ended while the function's captures lived on";
  EXPECT_TRUE(t->join_until(Clock::now()));
  EXPECT_FALSE(t->joinable());
  // A thread that never ran has nothing to wait for.
  Thread none;
  EXPECT_TRUE(none.ended());
  EXPECT_TRUE(none.join_until(Clock::now()));
}

TEST(Threads, StopAllLeavesAThreadThatWillNotEndToTheProcess) {
  auto gate = std::make_shared<Gate>();
  auto stuck = start("ks-test-stuck", [gate] { gate->wait(); });  // deaf to stop requests
  auto willing =
      start("ks-test-stops", [](std::stop_token stop) { (void)rest(stop, std::chrono::hours(1)); });
  ASSERT_TRUE(stuck.has_value());
  ASSERT_TRUE(willing.has_value());
  Thread both[] = {std::move(*stuck), std::move(*willing)};
  EXPECT_FALSE(stop_all(both, Clock::now() + std::chrono::milliseconds(20)));
  EXPECT_FALSE(both[0].joinable()) << "the stuck thread is detached";
  EXPECT_FALSE(both[1].joinable()) << "the willing thread is joined";
  EXPECT_TRUE(a_thread_named("ks-test-stuck"));
  gate->mark();  // the detached thread holds its own gate
  EXPECT_TRUE(ks_test::wait_until([] { return !a_thread_named("ks-test-stuck"); }));
}

TEST(Threads, AGroupStopsAndJoinsEveryThreadItStarted) {
  Group group;
  std::atomic<int> stopped = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group
                    .start("ks-test-group",
                           [&](std::stop_token stop) {
                             if (!rest(stop, std::chrono::hours(1))) ++stopped;
                           })
                    .has_value());
  }
  EXPECT_TRUE(group.stop(Clock::now() + std::chrono::seconds(20)));
  EXPECT_EQ(stopped, 3);
}

TEST(Threads, RestSaysWhetherItSleptItsTime) {
  std::stop_source source;
  EXPECT_TRUE(rest(source.get_token(), std::chrono::milliseconds(1)));
  source.request_stop();
  EXPECT_FALSE(rest(source.get_token(), std::chrono::hours(1)));
}

}  // namespace
}  // namespace ks_core::threads
