// `AppState`: the one Workspace behind its mutex, shared by the commands, the
// "ks" scheme, the pumps and the watcher. Every user locks it for one piece
// of work only, and nothing emits events or saves files while holding it.
// In the window the workspace may still be listed when the first users come;
// they wait for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/watch.hpp"
#include "core/workspace.hpp"

namespace ks_app {

struct AppState {
  std::mutex mu;
  ks_core::workspace::Workspace ws;
  // Set by the page while a file operation updates the panels itself, so the
  // watcher does not re-list the same folders under it. It exists before the
  // watcher starts, and without one.
  std::shared_ptr<ks_core::watch::RefreshHold> hold =
      std::make_shared<ks_core::watch::RefreshHold>();
  // False while the window's start-up still lists the starting folder on a
  // thread of its own; `with` waits until the workspace is there.
  bool ready = true;
  std::condition_variable became_ready;
  // Work queued for the workspace before it was there, run in order first.
  std::vector<std::function<void(ks_core::workspace::Workspace&)>> waiting;

  template <typename F>
  auto with(F&& f) {
    std::unique_lock lock(mu);
    became_ready.wait(lock, [this] { return ready; });
    return f(ws);
  }

  // Runs `f` on the workspace now, or once it is there (before anything that
  // waits in `with`).
  void when_ready(std::function<void(ks_core::workspace::Workspace&)> f) {
    std::lock_guard lock(mu);
    if (ready) {
      f(ws);
      return;
    }
    waiting.push_back(std::move(f));
  }

  // Puts the listed workspace in place and runs what waited for it.
  void install(ks_core::workspace::Workspace listed) {
    {
      std::lock_guard lock(mu);
      ws = std::move(listed);
      for (auto& f : waiting) f(ws);
      waiting.clear();
      ready = true;
    }
    became_ready.notify_all();
  }
};

}  // namespace ks_app
