// The directory watcher: keeps the panels' listings current when the folders
// they show change on disk.
//
// One detached thread, "ks-dir-watch", wakes every 40 ms, watches exactly the
// folders the panels show (one non-recursive inotify watch each) and combines
// two signals: change notifications and a signature of every shown folder
// recomputed on each pass. A folder whose signature changed is re-listed about
// 200 ms after the change was first seen, unless the page holds refreshing back
// through the shared `RefreshHold`. The thread knows nothing of the
// application: it reaches the workspace only through the callbacks it is given,
// which take and release the workspace lock themselves, so events are emitted
// with no lock held.
//
// The system's notification service sits behind `ChangeSource` (the shell
// hands the thread a way to open one), so the settling logic (`WatchLoop`)
// runs in tests with a fake source and a made-up clock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model.hpp"

namespace ks_core::watch {

// Set by the page around its own file operations; while set, changes are
// collected but nothing is re-listed.
class RefreshHold {
 public:
  void set(bool on) { on_.exchange(on); }
  bool get() const { return on_.load(); }

 private:
  std::atomic<bool> on_{false};
};

// One watched folder: `path` as the panel names it, `canonical` the same
// folder with links and relative parts resolved (the path itself when that
// fails). The system watch sits on `canonical`; callbacks are told `path`.
struct Watched {
  std::string path;
  std::string canonical;
  bool operator==(const Watched&) const = default;
};

struct Notification {
  std::vector<std::string> paths;
  bool error = false;  // the service lost events or failed; dropped
};

// The change-notification service.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // A non-recursive watch on a folder; false when it cannot be placed.
  virtual bool add(const std::string& canonical) = 0;
  virtual void remove(const std::string& canonical) = 0;
  // Every notification waiting, without blocking.
  virtual std::vector<Notification> take() = 0;
};

// Opens the system's notification service; `Io` with the system's text when
// it cannot be opened. Called once, on the watcher thread.
using OpenSource = std::function<model::Result<std::unique_ptr<ChangeSource>>()>;

class DirWatch {
 public:
  explicit DirWatch(std::unique_ptr<ChangeSource> source) : source_(std::move(source)) {}

  // Makes the watched set equal to `paths` (duplicates by components dropped).
  void set_dirs(const std::vector<std::string>& paths);
  // Empties the queue and answers the `path` of every watched folder that a
  // notification names, or whose child it names; each at most once.
  std::vector<std::string> drain();
  const std::vector<Watched>& watched() const { return watched_; }

 private:
  std::unique_ptr<ChangeSource> source_;
  std::vector<Watched> watched_;
};

// One sorted line per entry: name TAB kind (l, d or f) TAB own size TAB whole
// seconds of the modification time; "name\t?\t0\t0" when its metadata cannot
// be read. A folder that cannot be read has the empty signature.
std::vector<std::string> dir_signature(const std::string& folder);

// What a re-listing gave.
struct ReloadOutcome {
  enum class Kind { Failed, Nothing, Emitted };
  Kind kind = Kind::Nothing;
  model::CoreError error;  // for Failed
};

inline constexpr auto SETTLE = std::chrono::milliseconds(200);
inline constexpr auto PERIOD = std::chrono::milliseconds(40);

// The watcher thread's state between passes; the thread runs `pass` every
// 40 ms. Not thread-safe: one thread owns it.
class WatchLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using DirsFn = std::function<std::vector<std::string>()>;
  using ReloadFn = std::function<ReloadOutcome(const std::vector<std::string>&)>;

  WatchLoop(DirWatch watch, std::shared_ptr<RefreshHold> hold, DirsFn dirs, ReloadFn reload)
      : watch_(std::move(watch)), hold_(std::move(hold)), dirs_(std::move(dirs)), reload_(std::move(reload)) {}

  void pass(Clock::time_point now);

  const std::vector<std::string>& pending() const { return pending_; }
  const DirWatch& dir_watch() const { return watch_; }

 private:
  using Signature = std::vector<std::string>;
  DirWatch watch_;
  std::shared_ptr<RefreshHold> hold_;
  DirsFn dirs_;
  ReloadFn reload_;
  std::vector<std::pair<std::string, Signature>> stored_;
  std::vector<std::string> pending_;
  std::optional<Clock::time_point> first_pending_;
};

// Starts the detached "ks-dir-watch" thread and answers the hold at once
// (`hold` when given, so the shell can own it before the thread exists).
// The thread opens its source with `open`; when that fails it writes
// "ks-core: directory watch unavailable (...)" and ends.
std::shared_ptr<RefreshHold> spawn_watch_thread(OpenSource open, WatchLoop::DirsFn dirs,
                                                WatchLoop::ReloadFn reload,
                                                std::shared_ptr<RefreshHold> hold = nullptr);

// The callbacks of the shell: `dirs()` answers the shown folders; `reload(dirs)`
// answers Result<optional<Snapshot>>; `emit(Snapshot)` sends the "listing" event.
template <typename DirsCb, typename ReloadCb, typename EmitCb>
std::shared_ptr<RefreshHold> spawn_listing_watch(OpenSource open, DirsCb dirs, ReloadCb reload,
                                                 EmitCb emit,
                                                 std::shared_ptr<RefreshHold> hold = nullptr) {
  return spawn_watch_thread(
      std::move(open), std::move(dirs),
      [reload = std::move(reload),
       emit = std::move(emit)](const std::vector<std::string>& folders) mutable -> ReloadOutcome {
        auto result = reload(folders);
        if (!result) return {ReloadOutcome::Kind::Failed, result.error()};
        if (!*result) return {ReloadOutcome::Kind::Nothing, {}};
        emit(std::move(**result));
        return {ReloadOutcome::Kind::Emitted, {}};
      },
      std::move(hold));
}

}  // namespace ks_core::watch
