/*
 * Keeps a list of wanted folders beside a change source that may not be open yet, and forwards
 * calls to that source once it exists. Until then, waiting and waking fall back to the base class.
 * `add` and `remove` edit the list, and `retry` uses `complete` to decide whether `take_up` must
 * open the source or place what is left.
 */
#include "core/watch_retry.hpp"

#include <algorithm>
#include <cstdio>

namespace ks_core::watch {

bool RetriedSource::add(const std::string& canonical) {
  auto it = std::find_if(wanted_.begin(), wanted_.end(),
                         [&](const Wanted& w) { return w.canonical == canonical; });
  if (it == wanted_.end()) it = wanted_.insert(wanted_.end(), Wanted{canonical, false});
  // A failed or impossible placement keeps the entry with `placed` false, which is what makes
  // `take_up` try it later.
  it->placed = open_source_ && open_source_->add(canonical);
  return it->placed;
}

void RetriedSource::remove(const std::string& canonical) {
  std::erase_if(wanted_, [&](const Wanted& w) { return w.canonical == canonical; });
  if (open_source_) open_source_->remove(canonical);
}

std::vector<Notification> RetriedSource::take() {
  if (!open_source_) return {};
  return open_source_->take();
}

void RetriedSource::wait(std::chrono::nanoseconds limit) {
  // Read without `mu_`, since this thread is the pointer's only writer; holding the lock while
  // waiting would block `wake`.
  if (open_source_) {
    open_source_->wait(limit);
  } else {
    ChangeSource::wait(limit);
  }
}

void RetriedSource::wake() {
  std::lock_guard lock(mu_);
  if (open_source_) {
    open_source_->wake();
  } else {
    ChangeSource::wake();
  }
}

bool RetriedSource::quiet(const Watched& w, bool on) {
  return open_source_ && open_source_->quiet(w, on);
}

// With no folders wanted this is true as soon as the source is open, and false before.
bool RetriedSource::complete() const {
  return open_source_ &&
         std::all_of(wanted_.begin(), wanted_.end(), [](const Wanted& w) { return w.placed; });
}

void RetriedSource::take_up() {
  if (!open_source_) {
    auto opened = open_();
    if (!opened) {
      if (!std::exchange(said_, true)) {
        std::fprintf(stderr, "ks-core: directory watch unavailable (%s)\n",
                     opened.error().display().c_str());
      }
      return;
    }
    {
      std::lock_guard lock(mu_);
      open_source_ = std::move(*opened);
    }
    // A ring that came while there was no service woke only the stand-in's
    // wait, which is not waited on again.
    open_source_->wake();
    for (auto& w : wanted_) w.placed = false;
  }
  for (auto& w : wanted_) {
    if (!w.placed) w.placed = open_source_->add(w.canonical);
  }
}

void RetriedSource::retry(Clock::time_point now) {
  // From the start, failing attempts come at 0, 2, 6, 14 and 22 s, if passes fall exactly then.
  if (!complete()) {
    // The service is opened at once the first time; a watch that could not
    // be placed just now waits for the interval.
    if (!next_try_) next_try_ = tried_ ? now + interval_ : now;
    if (now < *next_try_) return;
    tried_ = true;
    take_up();
  }
  if (complete()) {
    next_try_.reset();
    interval_ = NOTIFY_RETRY_FIRST;
    return;
  }
  next_try_ = now + interval_;
  interval_ = std::min<Clock::duration>(interval_ * 2, NOTIFY_RETRY_LAST);
}

}  // namespace ks_core::watch
