/*
 * Wraps a std::jthread with a shared mark that the thread sets when its work is over. A plain join
 * has no time limit, so bounded waits watch the mark first and join after it. Group moves its
 * threads out under its mutex and waits for them with the mutex released.
 */
#include "core/threads.hpp"

#include <pthread.h>

namespace ks_core::threads {

void EndMark::mark() {
  {
    // The flag changes under the mutex, so a waiter that has just tested it cannot miss the
    // notify.
    std::lock_guard lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

bool EndMark::is_set() const {
  std::lock_guard lock(mu_);
  return set_;
}

void EndMark::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return set_; });
}

bool EndMark::wait_until(Clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [this] { return set_; });
}

namespace detail {

void name_this_thread(const std::string& name) {
  // The system keeps 15 bytes and refuses a longer name whole.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace detail

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    thread_ = std::move(other.thread_);  // asks the old thread to stop and joins it
    ended_ = std::move(other.ended_);
  }
  return *this;
}

bool Thread::join_until(Clock::time_point deadline) {
  if (!thread_.joinable()) return true;
  // The mark is set as the thread's last step, so the join below has little left to wait for.
  if (ended_ && !ended_->wait_until(deadline)) return false;
  thread_.join();
  return true;
}

void Thread::detach() {
  if (thread_.joinable()) thread_.detach();
}

bool rest(const std::stop_token& stop, Clock::duration d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate stays false, so a spurious wake-up does not cut the rest short: the time or a
  // stop ends it.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

Group::~Group() { (void)stop(Clock::time_point::max()); }

model::Expected<void, Unstarted> Group::start(std::string name,
                                              std::function<void(std::stop_token)> fn) {
  auto thread = threads::start(std::move(name), std::move(fn));
  if (!thread) return std::unexpected(thread.error());
  std::vector<Thread> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (!it->ended()) {
        ++it;
        continue;
      }
      ended.push_back(std::move(*it));
      it = threads_.erase(it);
    }
    threads_.push_back(std::move(*thread));
  }
  // Joined outside the lock; their functions have returned already.
  for (auto& t : ended) (void)t.join_until(Clock::time_point::max());
  return {};
}

bool Group::stop(Clock::time_point deadline) {
  std::vector<Thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  return stop_all(threads, deadline);
}

bool stop_all(std::span<Thread> threads, Clock::time_point deadline) {
  // All are asked before the first wait, so they wind down side by side within one shared
  // deadline.
  for (auto& t : threads) t.request_stop();
  bool all = true;
  for (auto& t : threads) {
    if (t.join_until(deadline)) continue;
    all = false;
    // Without this the Thread's destructor would join and wait past the deadline.
    t.detach();  // still inside a system call: it ends with the process
  }
  return all;
}

}  // namespace ks_core::threads
