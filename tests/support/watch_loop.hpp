// The directory watcher's loop as a test drives it: its passes on a made-up
// clock that starts at `t0`, the re-listings it asks for recorded and
// answered with `answer`, the folders it is shown in `shown`.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/watch.hpp"

namespace ks_test {

struct WatchLoopHarness {
  using Clock = ks_core::watch::WatchLoop::Clock;

  std::shared_ptr<ks_core::watch::RefreshHold> hold =
      std::make_shared<ks_core::watch::RefreshHold>();
  std::vector<std::string> shown;
  std::vector<std::vector<std::string>> reloads;
  ks_core::watch::ReloadOutcome answer{ks_core::watch::ReloadOutcome::Kind::Emitted, {}};
  ks_core::watch::WatchLoop loop;
  Clock::time_point t0 = Clock::now();
  // The made-up time since t0 that `run_until` has reached, and the real time
  // its passes took.
  Clock::duration now{};
  Clock::duration spent{};

  WatchLoopHarness(std::unique_ptr<ks_core::watch::ChangeSource> source,
                   std::vector<std::string> dirs)
      : shown(std::move(dirs)),
        loop(
            ks_core::watch::DirWatch(std::move(source)), hold, [this] { return shown; },
            [this](const std::vector<std::string>& d) {
              reloads.push_back(d);
              return answer;
            }) {}

  // One pass at t0 + `ms`.
  void at(std::chrono::milliseconds ms) { loop.pass(t0 + ms); }

  // Passes PERIOD apart, the closest the thread makes them, from `now` on;
  // false when `limit` passed first.
  bool step_until(const std::function<bool()>& done, Clock::duration limit) {
    for (const auto end = now + limit; !done(); loop.pass(t0 + now)) {
      if (now >= end) return false;
      now += ks_core::watch::PERIOD;
    }
    return true;
  }

  // Passes as the watcher's thread makes them: each one when the one before
  // asked for it, or as soon as that one ended when it asked for no wait.
  // False when `limit` passed first.
  bool run_until(const std::function<bool()>& done, Clock::duration limit) {
    const auto end = now + limit;
    while (!done()) {
      if (now >= end) return false;
      const auto started = Clock::now();
      const auto wait = loop.pass(t0 + now);
      const auto took = Clock::now() - started;
      spent += took;
      now += std::max<Clock::duration>(wait, took);
    }
    return true;
  }
};

}  // namespace ks_test
