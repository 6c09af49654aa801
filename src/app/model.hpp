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
  std::shared_ptr<ks_core::watch::RefreshHold> hold;

  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mu);
    return f(ws);
  }
};

}  // namespace ks_app
