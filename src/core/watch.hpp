// The directory watcher: keeps the panels' listings current when the folders
// they show change on disk.
//
// One thread, "ks-dir-watch", owned by the shell and stopped when the
// application ends, wakes every 40 ms, watches exactly the
// folders the panels show (one non-recursive inotify watch each) and combines
// two signals: change notifications, each checked against the entry it names,
// and a signature of every shown folder (core/watch_signature.hpp). A folder
// whose entries changed is re-listed about 200 ms after the change was first
// seen, unless the page holds refreshing back through the shared
// `RefreshHold`. The thread knows nothing of the application: it reaches the
// workspace only through the callbacks it is given, which take and release
// the workspace lock themselves, so events are emitted with no lock held.
//
// Whole signatures are read seldom, so that an idle window costs next to
// nothing however large its folders are:
// - a newly shown folder is read at once, for the signature its later
//   readings are compared with;
// - a notification is checked against the one entry it names, unless its
//   folder already waits to be listed again;
// - a folder whose own times changed while no notification came (its names
//   changed on a network mount, in a FUSE folder, or past a full
//   notification queue) is read at once;
// - every folder is read again from time to time, paced so that this takes
//   at most SCAN_SHARE of one core (and starts not more often than
//   SCAN_EVERY_MIN), which catches what nothing reported, for instance a file
//   rewritten in place on a network mount. A large folder is read a piece
//   at a time, in turns about 2 s apart, so the thread wakes for it at most
//   about once a second; the time such a change may take to be re-listed is
//   `unreported_change_bound` (below): about twice R / SCAN_SHARE, where R
//   is the CPU time of one reading (2 to 4 us per entry: seconds for 1 000
//   entries, under a minute for 100 000, a quarter of an hour for
//   1 000 000).
//
// A shown folder replaced under its path (deleted and made again, renamed
// away and replaced, a file system mounted over it or unmounted from under
// it) is watched again where it now stands and re-listed: the system says
// when a watch ended, and each pass compares what stands at each path with
// what the watch was placed on.
//
// When notifications cannot be had (every inotify instance the user may
// have is taken, the user's watches are used up, or the file system gives
// none), the folders are still followed through their times and the paced
// readings, within the same bound, and the service and the missing watches
// are tried again later (core/watch_retry.hpp).
//
// The system's notification service sits behind `ChangeSource` (the shell
// hands the thread a way to open one), so the settling logic (`WatchLoop`)
// runs in tests with a fake source and a made-up clock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "core/threads.hpp"
#include "core/watch_signature.hpp"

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

// What stands at a path (links followed): its device and inode.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderId&) const = default;
};
// Nothing when nothing can be examined there.
std::optional<FolderId> folder_id(const std::string& path);

// One watched folder: `path` as the panel names it, `canonical` the same
// folder with links and relative parts resolved (the path itself when that
// fails). The system watch sits on `canonical`; callbacks are told `path`.
// `at` is what stood at `path` when the watch was placed.
struct Watched {
  std::string path;
  std::string canonical;
  std::optional<FolderId> at;
  bool operator==(const Watched&) const = default;
};

struct Notification {
  std::vector<std::string> paths;
  bool error = false;  // the service lost notifications (its queue overflowed)
  // The watch on the folder named has ended, or no longer follows what
  // stands at its path: the folder was deleted, moved away, or the file
  // system holding it was unmounted.
  bool ended = false;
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
  // Blocks until a notification may be waiting, `wake` is called or `limit`
  // passes. The watcher thread waits here between passes.
  virtual void wait(std::chrono::nanoseconds limit);
  // Ends the current or the next `wait` at once; any thread may call it.
  virtual void wake();
  // Tries again, once its time has come at `now`, what could not be had (the
  // service itself, watches that could not be placed). The watcher calls it
  // at each pass; a source that is simply open has nothing to try again.
  virtual void retry(std::chrono::steady_clock::time_point /*now*/) {}
  // Narrows the watch on `w` to the folder's own end (deleted, moved away,
  // its file system unmounted), or widens it back to every change. False
  // when the watch is not so changed, and stays as it was: also where
  // something else stands at the folder's place now.
  virtual bool quiet(const Watched& /*w*/, bool /*on*/) { return false; }

 private:
  std::mutex wait_mu_;
  std::condition_variable woken_cv_;
  bool woken_ = false;
};

// Lets another thread end the watcher's wait, once its change source is open
// (until then, or without a watcher, ringing does nothing). The shell rings
// it when a panel shows another folder, so that the folder is watched at
// once even while the watcher would sleep long.
class Wakeup {
 public:
  void ring();
  // The watcher thread's source while the thread runs; null once it ends.
  void attach(ChangeSource* source);

 private:
  std::mutex mu_;
  ChangeSource* source_ = nullptr;
};

// Holds back the first reading of the folders shown at start-up, which would
// compete for the processors with the window's own start-up, until it is
// opened (once the page has drawn its rows and listens) or FIRST_READ_WAIT
// has passed. Notifications count meanwhile: without a signature every one
// is taken as a change.
class ReadGate {
 public:
  void open() { open_.store(true); }
  bool is_open() const { return open_.load(); }

 private:
  std::atomic<bool> open_{false};
};

inline constexpr auto FIRST_READ_WAIT = std::chrono::seconds(2);

// Opens the system's notification service; `Io` with the system's text when
// it cannot be opened. Called once, on the watcher thread.
using OpenSource = std::function<model::Result<std::unique_ptr<ChangeSource>>()>;

class DirWatch {
 public:
  explicit DirWatch(std::unique_ptr<ChangeSource> source) : source_(std::move(source)) {}

  // Makes the watched set equal to `paths` (duplicates by components dropped).
  void set_dirs(const std::vector<std::string>& paths);

  // What the notifications waiting said.
  struct Touches {
    // The `path` of every watched folder that a notification names or whose
    // entry it names, each once, in watched order, with the names of the
    // entries touched ("" for the folder itself). A change inside a watched
    // folder that is itself an entry of another watched folder also touches
    // that entry.
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    bool lost = false;  // the service lost notifications
    // The `path` of every watched folder whose watch ended.
    std::vector<std::string> ended;
  };
  // Empties the queue without waiting.
  Touches drain();
  // Places the watch again on what now stands at the path of each folder in
  // `ended` and of each folder whose path no longer leads to what the watch
  // was placed on (deleted and made again, renamed away and replaced, a
  // file system mounted over it or unmounted from under it); answers their
  // paths.
  std::vector<std::string> renew(const std::vector<std::string>& ended);
  // `ChangeSource::quiet` for the folder shown at `path`; refused where its
  // watch serves another shown path too. The watches are widened again
  // whenever the folders shown change, since a watch kept may then serve
  // another path.
  bool quiet(const std::string& path, bool on);
  bool is_quiet(const std::string& path) const;
  const std::vector<Watched>& watched() const { return watched_; }
  // The watch of the folder shown at `path`; null where none is.
  const Watched* shown(const std::string& path) const;
  ChangeSource& source() { return *source_; }

 private:
  // Follows every change again; placed anew where it cannot be changed.
  void widen(const Watched& w);

  std::unique_ptr<ChangeSource> source_;
  std::vector<Watched> watched_;
  std::vector<std::string> quiet_;  // the canonical places of the quiet watches
};

// What a re-listing gave.
struct ReloadOutcome {
  enum class Kind { Failed, Nothing, Emitted };
  Kind kind = Kind::Nothing;
  model::CoreError error;  // for Failed
};

inline constexpr auto SETTLE = std::chrono::milliseconds(200);

// The shortest time between two passes, so that a stream of notifications is
// taken in batches.
inline constexpr auto PERIOD = std::chrono::milliseconds(40);
// The longest time between two passes: how often an idle watcher looks at
// its folders' own times.
inline constexpr auto IDLE_PASS = std::chrono::seconds(2);
// The share of one core that the paced readings of whole signatures may take.
inline constexpr double SCAN_SHARE = 0.01;
// The shortest time between the starts of two paced readings of one folder.
inline constexpr auto SCAN_EVERY_MIN = std::chrono::seconds(2);
// Paced readings go a piece at a time, in turns. A turn reads at least one
// piece, then goes on while the credit lasts, for at most PACED_SLICE of
// wall time; the next turn comes once the credit has grown back to
// PACED_TURN_CREDIT (2 s later at a share of 1 %), and at least
// PACED_TURN_GAP later: so a watcher reading a large folder wakes for it at
// most about once a second.
inline constexpr auto PACED_TURN_CREDIT = std::chrono::milliseconds(20);
inline constexpr auto PACED_TURN_GAP = std::chrono::seconds(1);
inline constexpr auto PACED_SLICE = std::chrono::milliseconds(40);

// How long a change that nothing reports (no notification, and the folder's
// own times unchanged) may take to be re-listed, when one paced reading of
// the folder costs `cpu` of the watcher thread's CPU time and takes `wall`
// of its time spent reading.
std::chrono::nanoseconds unreported_change_bound(std::chrono::nanoseconds cpu,
                                                 std::chrono::nanoseconds wall);

// The watcher thread's state between passes; the thread runs `pass` and
// waits for the time it answers (at least PERIOD), or less when a
// notification arrives or the shell rings. Not thread-safe: one thread owns
// it.
class WatchLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using DirsFn = std::function<std::vector<std::string>()>;
  using ReloadFn = std::function<ReloadOutcome(const std::vector<std::string>&)>;

  WatchLoop(DirWatch watch, std::shared_ptr<RefreshHold> hold, DirsFn dirs, ReloadFn reload);
  ~WatchLoop();

  // One pass at `now`; answers how long the watcher may wait before the next
  // one: until the settle time of what is pending, the next paced reading or
  // IDLE_PASS, whichever comes first; nothing while a folder that changed
  // unseen is being read.
  Clock::duration pass(Clock::time_point now);
  // Waits after the pass that began at `start` and answered `wait`: until
  // `wait` is over, a notification arrives or the source is woken, and at
  // least until PERIOD after `start`.
  void rest(Clock::time_point start, Clock::duration wait);
  DirWatch& dir_watch() { return watch_; }
  // First readings wait for `gate` until it opens or `until` comes.
  void hold_first_readings(std::shared_ptr<const ReadGate> gate, Clock::time_point until);

  const std::vector<std::string>& pending() const { return pending_; }
  const DirWatch& dir_watch() const { return watch_; }
  // Whole readings of `path` finished so far (tests and the benchmark).
  std::uint64_t scans_of(const std::string& path) const;
  // Passes made so far: on an idle watcher, each follows one wake-up.
  std::uint64_t passes() const { return passes_; }

 private:
  struct Folder;
  Folder* folder(const std::string& path);
  void sync_folders(Clock::time_point now);
  // Answers the folders whose watch ended.
  std::vector<std::string> take_notifications(Clock::time_point now);
  void renew_replaced(Clock::time_point now, const std::vector<std::string>& ended);
  void check_stamps(Clock::time_point now);
  // True when the entry `name` of `f` is as its stored signature has it: a
  // notification of it changed nothing that a listing shows (rights, a
  // rewrite of the same size). False without a signature yet.
  bool entry_unchanged(const Folder& f, const std::string& name) const;
  // While the page holds refreshing back, quiets the watch of a folder that
  // waits to be listed and in which notifications named a quarter of its
  // entries at least: it tells only its own end, since its further changes
  // would only be counted again, and the listing after the hold reads them.
  // Widens them again once the hold is cleared.
  void follow(bool held);
  bool run_scans(Clock::time_point now);
  void finish_scan(Folder& f, Clock::time_point now);
  void add_pending(const std::string& path);
  void reload(Clock::time_point now);
  Clock::duration next_wait(Clock::time_point now, bool busy) const;
  bool first_reads_held(Clock::time_point now) const;
  // Pays the thread's CPU time since the last mark from the credit, or
  // moves the mark without paying.
  void charge();
  void skip_charge();
  Clock::time_point credit_reaches(Clock::time_point now, Clock::duration amount) const;

  DirWatch watch_;
  std::shared_ptr<RefreshHold> hold_;
  DirsFn dirs_;
  ReloadFn reload_;
  std::vector<std::unique_ptr<Folder>> folders_;  // in watched order
  std::vector<std::string> pending_;
  std::optional<Clock::time_point> first_pending_;
  // CPU time the paced readings may still spend; grows by SCAN_SHARE of the
  // time that passes, up to a small reserve.
  Clock::duration credit_;
  std::chrono::nanoseconds cpu_mark_;  // the thread's CPU time when last paid
  std::optional<Clock::time_point> last_pass_;
  std::size_t next_paced_ = 0;     // where the paced readings go on (round robin)
  Clock::time_point next_turn_{};  // when the next paced turn comes
  std::uint64_t passes_ = 0;
  std::shared_ptr<const ReadGate> gate_;
  Clock::time_point gate_until_{};
};

// The watcher's thread and the hold it reads. The thread runs until it is
// asked to stop (it is woken for it) and is joined when this goes; it is
// empty when it could not be started: then nothing is watched, and the hold
// still works.
struct WatchThread {
  std::shared_ptr<RefreshHold> hold;
  threads::Thread thread;
};

// Starts the "ks-dir-watch" thread and answers at once, with `hold` when
// given (so the shell can own it before the thread exists). The thread
// opens its source with `open`; when that fails it writes
// "ks-core: directory watch unavailable (...)" once, goes on without
// notifications, and calls `open` again from time to time.
// `wakeup`, when given, is attached to the thread's source while it runs;
// `gate`, when given, holds back the first readings (ring `wakeup` once it
// opens).
[[nodiscard]] WatchThread spawn_watch_thread(OpenSource open, WatchLoop::DirsFn dirs,
                                             WatchLoop::ReloadFn reload,
                                             std::shared_ptr<RefreshHold> hold = nullptr,
                                             std::shared_ptr<Wakeup> wakeup = nullptr,
                                             std::shared_ptr<const ReadGate> gate = nullptr);

// The callbacks of the shell: `dirs()` answers the shown folders; `reload(dirs)`
// answers Result<optional<Snapshot>>; `emit(Snapshot)` sends the "listing" event.
template <typename DirsCb, typename ReloadCb, typename EmitCb>
[[nodiscard]] WatchThread spawn_listing_watch(OpenSource open, DirsCb dirs, ReloadCb reload,
                                              EmitCb emit,
                                              std::shared_ptr<RefreshHold> hold = nullptr,
                                              std::shared_ptr<Wakeup> wakeup = nullptr,
                                              std::shared_ptr<const ReadGate> gate = nullptr) {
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
      std::move(hold), std::move(wakeup), std::move(gate));
}

}  // namespace ks_core::watch
