// `AppState`: the one Workspace behind its mutex, shared by the commands, the
// "ks" scheme, the pumps and the watcher. Every user locks it for one piece
// of work only, and nothing emits events or saves files while holding it.
#pragma once

#include <memory>
#include <mutex>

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

  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mu);
    return f(ws);
  }
};

}  // namespace ks_app
