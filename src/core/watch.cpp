#include "core/watch.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>
#include <unordered_set>

#include "core/paths.hpp"
#include "core/watch_retry.hpp"

namespace ks_core::watch {

namespace {

std::string resolve(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out(real);
  std::free(real);
  return out;
}

bool contains_path(const std::vector<std::string>& list, const std::string& path) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& p) { return paths::same_path(p, path); });
}

bool has_canonical(std::span<const Watched> list, const std::string& canonical) {
  return std::any_of(list.begin(), list.end(),
                     [&](const Watched& w) { return paths::same_path(w.canonical, canonical); });
}

}  // namespace

std::optional<FolderId> folder_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

void ChangeSource::wait(std::chrono::nanoseconds limit) {
  std::unique_lock lock(wait_mu_);
  woken_cv_.wait_for(lock, limit, [&] { return woken_; });
  woken_ = false;
}

void ChangeSource::wake() {
  {
    std::lock_guard lock(wait_mu_);
    woken_ = true;
  }
  woken_cv_.notify_all();
}

void Wakeup::ring() {
  std::lock_guard lock(mu_);
  if (source_ != nullptr) source_->wake();
}

void Wakeup::attach(ChangeSource* source) {
  std::lock_guard lock(mu_);
  source_ = source;
}

void DirWatch::set_dirs(const std::vector<std::string>& wanted) {
  std::vector<std::string> unique;
  for (const auto& path : wanted) {
    if (!contains_path(unique, path)) unique.push_back(path);
  }
  const bool same =
      unique.size() == watched_.size() && std::equal(unique.begin(), unique.end(), watched_.begin(),
                                                     [](const std::string& a, const Watched& b) {
                                                       return paths::same_path(a, b.path);
                                                     });
  if (same) return;
  for (const auto& w : watched_) {
    if (contains_path(quiet_, w.canonical)) widen(w);
  }
  quiet_.clear();
  std::vector<Watched> next;
  for (auto& path : unique) {
    std::string canonical = resolve(path);
    next.push_back({std::move(path), std::move(canonical), std::nullopt});
  }
  for (const auto& old : watched_) {
    if (!has_canonical(next, old.canonical)) source_->remove(old.canonical);
  }
  for (std::size_t i = 0; i < next.size(); ++i) {
    Watched& now = next[i];
    auto kept = std::find_if(watched_.begin(), watched_.end(),
                             [&](const Watched& w) { return w.path == now.path; });
    if (kept != watched_.end() && kept->canonical == now.canonical) {
      now.at = kept->at;
      continue;
    }
    // What stands there is looked at before the watch is placed: were it
    // replaced in between, the next look tells, and the watch moves.
    now.at = folder_id(now.path);
    // Each place is watched once; a folder that cannot be watched is still
    // followed through its signature, and a source that can places its watch
    // later.
    if (!has_canonical(watched_, now.canonical) &&
        !has_canonical(std::span(next).first(i), now.canonical))
      (void)source_->add(now.canonical);
  }
  watched_ = std::move(next);
}

std::vector<std::string> DirWatch::renew(const std::vector<std::string>& ended) {
  std::vector<std::string> replaced;
  std::vector<std::string> dropped;  // canonical paths whose watch goes
  for (auto& w : watched_) {
    const auto id = folder_id(w.path);
    if (id == w.at && !contains_path(ended, w.path)) continue;
    replaced.push_back(w.path);
    if (!contains_path(dropped, w.canonical)) dropped.push_back(w.canonical);
    w.at = id;
    w.canonical = resolve(w.path);
  }
  if (replaced.empty()) return replaced;
  for (const auto& c : dropped) {
    source_->remove(c);
    std::erase_if(quiet_, [&](const std::string& q) { return paths::same_path(q, c); });
  }
  // Every folder whose watch went is watched again, each place once; a
  // folder that shared its place with a replaced one keeps its watch.
  std::vector<std::string> added;
  for (const auto& w : watched_) {
    if (!contains_path(replaced, w.path) && !contains_path(dropped, w.canonical)) continue;
    if (contains_path(added, w.canonical)) continue;
    added.push_back(w.canonical);
    (void)source_->add(w.canonical);  // as in set_dirs: the signature still follows it
  }
  return replaced;
}

void DirWatch::widen(const Watched& w) {
  // Where the watch cannot be changed in place (the folder cannot be opened
  // now), it is placed anew; were another folder there by then, the next
  // `renew` moves it.
  if (source_->quiet(w, false)) return;
  source_->remove(w.canonical);
  (void)source_->add(w.canonical);
}

const Watched* DirWatch::shown(const std::string& path) const {
  const auto w = std::find_if(watched_.begin(), watched_.end(),
                              [&](const Watched& x) { return paths::same_path(x.path, path); });
  return w == watched_.end() ? nullptr : &*w;
}

bool DirWatch::is_quiet(const std::string& path) const {
  const Watched* w = shown(path);
  return w != nullptr && contains_path(quiet_, w->canonical);
}

bool DirWatch::quiet(const std::string& path, bool on) {
  const Watched* w = shown(path);
  if (w == nullptr) return false;
  if (!on) {
    if (!contains_path(quiet_, w->canonical)) return false;
    widen(*w);
    std::erase_if(quiet_, [&](const std::string& q) { return paths::same_path(q, w->canonical); });
    return true;
  }
  if (!w->at) return false;
  const auto sharing = std::count_if(watched_.begin(), watched_.end(), [&](const Watched& x) {
    return paths::same_path(x.canonical, w->canonical);
  });
  if (sharing != 1 || contains_path(quiet_, w->canonical) || !source_->quiet(*w, true)) {
    return false;
  }
  quiet_.push_back(w->canonical);
  return true;
}

DirWatch::Touches DirWatch::drain() {
  Touches out;
  const std::size_t n = watched_.size();
  std::vector<std::string> path_of(n), canonical_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    path_of[i] = paths::normalize(watched_[i].path);
    canonical_of[i] = paths::normalize(watched_[i].canonical);
  }
  std::vector<bool> hit(n, false);
  std::vector<std::unordered_set<std::string>> names(n);
  auto touch = [&](std::size_t i, std::string name) {
    hit[i] = true;
    names[i].insert(std::move(name));
  };
  std::vector<bool> ended(n, false);
  for (const auto& note : source_->take()) {
    if (note.error) {
      out.lost = true;
      continue;
    }
    for (const auto& raw : note.paths) {
      const std::string path = paths::normalize(raw);
      const auto up = paths::parent(path);
      const auto name = paths::file_name(path);
      for (std::size_t i = 0; i < n; ++i) {
        if (path == path_of[i] || path == canonical_of[i]) {
          touch(i, "");
          if (note.ended) ended[i] = true;
        } else if (up && name && (*up == path_of[i] || *up == canonical_of[i])) {
          touch(i, *name);
        }
      }
    }
  }
  // A change inside a folder changes its times, which its own entry in a
  // watched folder above it shows.
  for (std::size_t i = 0; i < n; ++i) {
    if (!hit[i]) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const auto up = paths::parent(canonical_of[i]);
      const auto name = paths::file_name(canonical_of[i]);
      if (up && name && *up == canonical_of[j]) touch(j, *name);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (ended[i]) out.ended.push_back(watched_[i].path);
    if (!hit[i]) continue;
    std::vector<std::string> list(names[i].begin(), names[i].end());
    std::sort(list.begin(), list.end());
    out.folders.emplace_back(watched_[i].path, std::move(list));
  }
  return out;
}

struct WatchLoop::Folder {
  std::string path;
  std::string canonical;
  // The signature as the panel was last listed (at first, the first
  // reading); absent until that reading ends.
  std::optional<Signature> stored;
  // A later reading that differs from `stored`.
  std::optional<Signature> seen;
  // Entries that notifications showed changed since the last listing.
  std::unordered_set<std::string> touched;
  // The folder's own status, last accounted for by a reading or a
  // notification.
  std::optional<Stamp> stamp;
  bool notified = false;  // a notification named the folder in this pass
  // Another folder now stands at the path: `stored` is still what the panel
  // shows, but the next listing starts the signature afresh.
  bool rebase = false;
  // Its watch is quiet while the hold lasts (see `follow`); widened again,
  // the next listing starts the signature afresh, since the changes that
  // came meanwhile went unnamed.
  bool quiet = false;
  bool afresh = false;
  std::unique_ptr<SigScan> scan;  // the reading under way
  bool urgent = false;            // it runs at full speed
  bool again = false;             // read once more, at full speed, when it ends
  Clock::time_point scan_started{};
  Clock::time_point next_scan{};  // the next paced reading
  std::uint64_t scans = 0;
};

namespace {

// CPU time of the calling thread.
std::chrono::nanoseconds thread_cpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Entries read between two looks at the clocks.
constexpr std::size_t CHUNK = 256;

// The reserve of CPU time for paced readings, so that a small folder is read
// in one go.
constexpr auto CREDIT_MAX = std::chrono::milliseconds(30);
// How much sooner than its time a paced turn may come.
constexpr auto PACED_TURN_EARLY = std::chrono::milliseconds(100);
// The wall time one pass may spend reading at full speed. A pass stays short
// so notifications of the other folders are not held up.
constexpr auto URGENT_SLICE = std::chrono::milliseconds(40);

void start_scan(WatchLoop::Clock::time_point now, bool urgent, auto& f) {
  f.stamp = stamp_of(f.canonical);
  f.scan = std::make_unique<SigScan>(f.canonical);
  f.urgent = urgent;
  f.again = false;
  f.scan_started = now;
}

// A reading is needed at full speed: the one under way speeds up and is
// followed by another, since what it has read already may be out of date.
void rescan(WatchLoop::Clock::time_point now, auto& f) {
  if (!f.scan) {
    start_scan(now, true, f);
    return;
  }
  f.urgent = true;
  f.again = true;
}

}  // namespace

WatchLoop::WatchLoop(DirWatch watch, std::shared_ptr<RefreshHold> hold, DirsFn dirs,
                     ReloadFn reload)
    : watch_(std::move(watch)),
      hold_(std::move(hold)),
      dirs_(std::move(dirs)),
      reload_(std::move(reload)),
      credit_(CREDIT_MAX),
      cpu_mark_(thread_cpu()) {}

WatchLoop::~WatchLoop() = default;

void WatchLoop::hold_first_readings(std::shared_ptr<const ReadGate> gate, Clock::time_point until) {
  gate_ = std::move(gate);
  gate_until_ = until;
}

bool WatchLoop::first_reads_held(Clock::time_point now) const {
  return gate_ && !gate_->is_open() && now < gate_until_;
}

WatchLoop::Folder* WatchLoop::folder(const std::string& path) {
  for (auto& f : folders_) {
    if (paths::same_path(f->path, path)) return f.get();
  }
  return nullptr;
}

std::uint64_t WatchLoop::scans_of(const std::string& path) const {
  for (const auto& f : folders_) {
    if (paths::same_path(f->path, path)) return f->scans;
  }
  return 0;
}

void WatchLoop::add_pending(const std::string& path) {
  if (!contains_path(pending_, path)) pending_.push_back(path);
}

void WatchLoop::sync_folders(Clock::time_point now) {
  std::vector<std::unique_ptr<Folder>> next;
  for (const auto& w : watch_.watched()) {
    auto it = std::find_if(folders_.begin(), folders_.end(),
                           [&](const auto& f) { return f && paths::same_path(f->path, w.path); });
    if (it != folders_.end()) {
      next.push_back(std::move(*it));
      Folder& kept = *next.back();
      kept.canonical = w.canonical;
      // Widened as the shown folders changed: what came meanwhile went
      // unnamed.
      if (kept.quiet && !watch_.is_quiet(kept.path)) {
        kept.quiet = false;
        kept.afresh = true;
      }
      continue;
    }
    // A newly shown folder is read at once for the signature later
    // readings are compared with; it is never pending on that alone.
    auto f = std::make_unique<Folder>();
    f->path = w.path;
    f->canonical = w.canonical;
    if (first_reads_held(now)) {
      f->stamp = stamp_of(f->canonical);
    } else {
      start_scan(now, true, *f);
    }
    next.push_back(std::move(f));
  }
  // Folders no longer watched lose their signatures.
  folders_ = std::move(next);
}

std::vector<std::string> WatchLoop::take_notifications(Clock::time_point now) {
  DirWatch::Touches touches = watch_.drain();
  if (touches.lost) {
    for (auto& f : folders_) {
      if (!f->quiet) rescan(now, *f);
    }
  }
  for (const auto& [path, names] : touches.folders) {
    Folder* f = folder(path);
    if (f == nullptr) continue;
    f->notified = true;
    // A folder to be listed again anyway needs no look at the entries named:
    // each touched one is read when the listing patches the signature. So a
    // copy into a shown folder is not looked up name by name while it runs,
    // which would hold the folder's lock against the copy's own creates and
    // renames.
    bool changed = contains_path(pending_, f->path);
    for (const std::string& name : names) {
      if (name.empty()) {
        // The folder itself: gone, moved, or its rights changed. A quiet
        // folder is read afresh after the hold anyway.
        if (!f->quiet) rescan(now, *f);
        continue;
      }
      if (!changed && entry_unchanged(*f, name)) continue;
      f->touched.insert(name);
      changed = true;
    }
    if (changed) add_pending(f->path);
  }
  return std::move(touches.ended);
}

void WatchLoop::renew_replaced(Clock::time_point now, const std::vector<std::string>& ended) {
  for (const std::string& path : watch_.renew(ended)) {
    Folder* f = folder(path);
    if (f == nullptr) continue;
    if (const Watched* w = watch_.shown(path)) f->canonical = w->canonical;
    // What was read so far is of the folder that stood there before; the
    // first reading of one newly shown is still to come.
    f->scan.reset();
    f->seen.reset();
    f->touched.clear();
    if (f->stored) start_scan(now, true, *f);
    f->rebase = true;
    // The new watch follows every change.
    if (std::exchange(f->quiet, false)) f->afresh = true;
    add_pending(f->path);
  }
}

void WatchLoop::follow(bool held) {
  for (auto& f : folders_) {
    if (f->quiet && !held) {
      // Widened before the folder is listed: what changes after the listing
      // is named again.
      (void)watch_.quiet(f->path, false);
      f->quiet = false;
      f->afresh = true;
      // Its entry in a shown folder above it may have changed unnamed too:
      // looked at as a notification of that entry would be.
      const auto up = paths::parent(f->canonical);
      const auto name = paths::file_name(f->canonical);
      for (auto& g : folders_) {
        if (!up || !name || !paths::same_path(g->canonical, *up)) continue;
        if (!contains_path(pending_, g->path) && entry_unchanged(*g, *name)) continue;
        g->touched.insert(*name);
        add_pending(g->path);
      }
    } else if (!f->quiet && held && !f->touched.empty() &&
               f->touched.size() * 4 >= (f->stored ? f->stored->size() : 0) &&
               contains_path(pending_, f->path) && watch_.quiet(f->path, true)) {
      // It waits to be listed after the hold: every further change inside
      // it (a copy's thousands of files) would only be counted again. Where
      // notifications named a quarter of its entries, reading it afresh
      // after the hold costs little more than looking at each of those.
      f->quiet = true;
      f->scan.reset();
      f->seen.reset();
      f->touched.clear();
    }
  }
}

bool WatchLoop::entry_unchanged(const Folder& f, const std::string& name) const {
  return f.stored && holds(*f.stored, name_hash(name), entry_now(f.canonical, name));
}

void WatchLoop::check_stamps(Clock::time_point now) {
  for (auto& f : folders_) {
    auto stamp = stamp_of(f->canonical);
    const bool notified = std::exchange(f->notified, false);
    if (stamp == f->stamp) continue;
    f->stamp = stamp;
    // A quiet folder's times change unnotified by design.
    if (f->quiet) continue;
    // Names changed and no notification said so: read the folder at once.
    if (!notified) rescan(now, *f);
  }
}

bool WatchLoop::run_scans(Clock::time_point now) {
  // A paced turn comes at the time the last one set, whatever this pass has
  // cost by the time it gets here: were it to wait for the credit instead,
  // the pass's own cost would put the credit back below the mark at every
  // wake-up, and the reading would never move on. A turn may come a little
  // early, so that a wake-up for something else just before it serves it.
  const bool turn = now + PACED_TURN_EARLY >= next_turn_;
  for (auto& f : folders_) {
    if (f->scan || f->quiet) continue;
    if (!f->stored) {
      if (!first_reads_held(now)) start_scan(now, true, *f);
    } else if (turn && now >= f->next_scan) {
      start_scan(now, false, *f);
    }
  }
  bool busy = false;
  const auto urgent_from = Clock::now();
  charge();
  for (auto& f : folders_) {
    while (f->scan && f->urgent) {
      if (Clock::now() - urgent_from >= URGENT_SLICE) {
        busy = true;
        break;
      }
      if (f->scan->step(CHUNK)) finish_scan(*f, now);
    }
  }
  skip_charge();
  if (!turn) return busy;
  // Paced readings, a piece of each in turn: at least one piece, then on
  // while the credit lasts and the slice has time left.
  const auto paced_from = Clock::now();
  bool stepped = false;
  for (std::size_t idle = 0; idle < folders_.size();) {
    if (stepped && (credit_ <= Clock::duration::zero() || Clock::now() - paced_from >= PACED_SLICE))
      break;
    Folder& f = *folders_[next_paced_++ % folders_.size()];
    if (!f.scan || f.urgent) {
      ++idle;
      continue;
    }
    idle = 0;
    stepped = true;
    const bool done = f.scan->step(CHUNK);
    charge();
    if (done) finish_scan(f, now);
  }
  // The next turn once the credit has grown back, and not sooner than
  // PACED_TURN_GAP even when the slice, not the credit, ended this one.
  if (stepped) next_turn_ = std::max(credit_reaches(now, PACED_TURN_CREDIT), now + PACED_TURN_GAP);
  return busy;
}

void WatchLoop::finish_scan(Folder& f, Clock::time_point now) {
  Signature sig = f.scan->take();
  f.scan.reset();
  ++f.scans;
  if (!f.stored) {
    f.stored = std::move(sig);
  } else if (sig != *f.stored) {
    // A change caught even when no notification arrived.
    f.seen = std::move(sig);
    add_pending(f.path);
  } else {
    f.seen.reset();
  }
  f.next_scan = f.scan_started + SCAN_EVERY_MIN;
  if (f.again) start_scan(now, true, f);
}

void WatchLoop::reload(Clock::time_point now) {
  std::vector<std::string> taken = std::move(pending_);
  pending_.clear();
  first_pending_.reset();
  // What each folder holds now, read before it is listed, so that a change
  // made after this point shows as a difference.
  std::vector<std::pair<Folder*, std::optional<Signature>>> now_held;
  for (const auto& path : taken) {
    Folder* f = folder(path);
    if (f == nullptr) continue;
    std::optional<Signature> sig;
    if (f->stored) {
      sig = f->seen ? *f->seen : *f->stored;
      for (const std::string& name : f->touched) patch(*sig, f->canonical, name);
    }
    now_held.emplace_back(f, std::move(sig));
  }
  const ReloadOutcome outcome = reload_(taken);
  auto forget = [](Folder& f) {
    f.stored.reset();
    f.seen.reset();
    f.touched.clear();
    f.scan.reset();
    f.rebase = false;
    f.afresh = false;
  };
  for (auto& [f, sig] : now_held) {
    switch (outcome.kind) {
      case ReloadOutcome::Kind::Failed:
        // The stored signature stays, so a folder that still differs is
        // retried; one whose changes went unnamed is retried anyway.
        f->touched.clear();
        if (f->afresh) {
          f->seen.reset();
          add_pending(f->path);
        } else if (sig && *sig != *f->stored) {
          f->seen = std::move(sig);
          add_pending(f->path);
        } else {
          f->seen.reset();
        }
        break;
      case ReloadOutcome::Kind::Nothing:
        // No panel showed it: read afresh while it is watched.
        forget(*f);
        break;
      case ReloadOutcome::Kind::Emitted:
        if (f->rebase || f->afresh) {
          // The panel now shows the folder that replaced the old one: its
          // signature is read afresh, and until then every notification
          // counts.
          forget(*f);
          break;
        }
        if (sig) f->stored = std::move(sig);
        f->seen.reset();
        f->touched.clear();
        // A reading under way began before the listing: what it read may be
        // older than what the panel now shows.
        if (f->scan) {
          f->scan.reset();
          f->next_scan = now;
        }
        break;
    }
  }
  if (outcome.kind == ReloadOutcome::Kind::Failed) {
    std::fprintf(stderr, "ks-core: refresh failed (%s)\n", outcome.error.display().c_str());
  }
}

WatchLoop::Clock::duration WatchLoop::pass(Clock::time_point now) {
  // The watcher's own upkeep (its waits, passes and paced readings) is paid
  // from the credit; readings at full speed, notifications and re-listings
  // answer activity and are not.
  ++passes_;
  charge();
  if (last_pass_) {
    const auto earned =
        std::chrono::duration_cast<Clock::duration>((now - *last_pass_) * SCAN_SHARE);
    credit_ = std::min<Clock::duration>(CREDIT_MAX, credit_ + earned);
  }
  last_pass_ = now;
  watch_.set_dirs(dirs_());
  watch_.source().retry(now);
  sync_folders(now);
  charge();
  renew_replaced(now, take_notifications(now));
  skip_charge();
  const bool held = hold_->get();
  follow(held);
  check_stamps(now);
  const bool busy = run_scans(now);

  if (pending_.empty()) {
    first_pending_.reset();
  } else {
    if (!first_pending_) first_pending_ = now;
    if (!held && now - *first_pending_ >= SETTLE) {
      charge();
      reload(now);
      skip_charge();
    }
  }
  return next_wait(now, busy);
}

void WatchLoop::charge() {
  const auto cpu = thread_cpu();
  credit_ -= std::chrono::duration_cast<Clock::duration>(cpu - cpu_mark_);
  cpu_mark_ = cpu;
}

void WatchLoop::skip_charge() { cpu_mark_ = thread_cpu(); }

void WatchLoop::rest(Clock::time_point start, Clock::duration wait) {
  if (wait <= Clock::duration::zero()) return;
  // The wait ends early when a notification arrives or the shell rings;
  // passes stay at least PERIOD apart all the same, so that a stream of
  // notifications is taken in batches. An idle wait is one sleep: every
  // wake-up costs.
  const auto left = start + wait - Clock::now();
  if (left > Clock::duration::zero()) watch_.source().wait(left);
  const auto spaced = start + std::min<Clock::duration>(wait, PERIOD);
  if (Clock::now() < spaced) std::this_thread::sleep_until(spaced);
}

WatchLoop::Clock::time_point WatchLoop::credit_reaches(Clock::time_point now,
                                                       Clock::duration amount) const {
  if (credit_ >= amount) return now;
  return now + std::chrono::duration_cast<Clock::duration>((amount - credit_) / SCAN_SHARE);
}

WatchLoop::Clock::duration WatchLoop::next_wait(Clock::time_point now, bool busy) const {
  if (busy) return Clock::duration::zero();
  Clock::time_point until = now + IDLE_PASS;
  if (first_pending_) {
    // While the page holds refreshing back, the hold is looked at often.
    until = std::min(until, hold_->get() ? now + PERIOD : *first_pending_ + SETTLE);
  }
  const bool held = first_reads_held(now);
  for (const auto& f : folders_) {
    if (f->quiet) continue;  // nothing reads it until the hold ends
    if (!f->scan && !f->stored) {
      if (!held) return Clock::duration::zero();
      until = std::min(until, gate_until_);
      continue;
    }
    if (f->scan && f->urgent) return Clock::duration::zero();
    until = std::min(until, f->scan ? next_turn_ : std::max(next_turn_, f->next_scan));
  }
  return std::max(until - now, Clock::duration::zero());
}

std::chrono::nanoseconds unreported_change_bound(std::chrono::nanoseconds cpu,
                                                 std::chrono::nanoseconds wall) {
  using std::chrono::nanoseconds;
  // A reading takes its CPU time over SCAN_SHARE, or, when the file system
  // rather than the CPU slows it, a slice of its wall time per turn gap.
  const auto by_cpu = std::chrono::duration_cast<nanoseconds>(cpu / SCAN_SHARE);
  const auto by_wall = wall * (PACED_TURN_GAP / std::chrono::milliseconds(1)) /
                       (PACED_SLICE / std::chrono::milliseconds(1));
  const nanoseconds reading = std::max(by_cpu, by_wall);
  const auto turn = std::max<nanoseconds>(
      std::chrono::duration_cast<nanoseconds>(PACED_TURN_CREDIT / SCAN_SHARE), PACED_TURN_GAP);
  // The reading under way may have passed the change already: it ends, the
  // next one starts at a later turn and ends, then the settle time.
  return std::max<nanoseconds>(SCAN_EVERY_MIN, reading) + turn + reading + SETTLE;
}

WatchThread spawn_watch_thread(OpenSource open, WatchLoop::DirsFn dirs, WatchLoop::ReloadFn reload,
                               std::shared_ptr<RefreshHold> hold, std::shared_ptr<Wakeup> wakeup,
                               std::shared_ptr<const ReadGate> gate) {
  if (!hold) hold = std::make_shared<RefreshHold>();
  auto thread = threads::start(
      "ks-dir-watch", [hold, wakeup, gate, open = std::move(open), dirs = std::move(dirs),
                       reload = std::move(reload)](std::stop_token stop) mutable {
        // Without notifications the folders are still followed through their
        // signatures, and the service is tried again later.
        WatchLoop loop(DirWatch(std::make_unique<RetriedSource>(std::move(open))), hold,
                       std::move(dirs), std::move(reload));
        if (gate) loop.hold_first_readings(gate, WatchLoop::Clock::now() + FIRST_READ_WAIT);
        ChangeSource& changes = loop.dir_watch().source();
        if (wakeup) wakeup->attach(&changes);
        {
          // A stop request ends the wait between two passes.
          std::stop_callback woken(stop, [&changes] { changes.wake(); });
          while (!stop.stop_requested()) {
            const auto start = WatchLoop::Clock::now();
            loop.rest(start, loop.pass(start));
          }
        }
        if (wakeup) wakeup->attach(nullptr);
      });
  // Without the thread nothing is watched; the hold still works.
  return {std::move(hold), thread ? std::move(*thread) : threads::Thread()};
}

}  // namespace ks_core::watch
