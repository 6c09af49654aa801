// Starting threads, one way for the whole program, and stopping them.
//
// `start` runs a function on a new thread that carries a name (what `top -H`,
// a debugger and the tests see) and answers a thread the system refused as
// a value, never as an exception. The function may take a `std::stop_token`:
// its owner asks it to stop through the `Thread`, and a loop that sleeps or
// waits does so with `rest` or a `std::condition_variable_any` on that token,
// so that the request ends the wait at once.
//
// A `Thread` joins on destruction, after asking its thread to stop (as a
// `std::jthread` does). The application's end waits with a deadline instead
// (`join_until`): a thread still inside a slow system call when it passes
// (a read of a hung network mount) cannot be waited for, and is left to end
// with the process (`detach`), which must then end without destructors.
//
// `Group` keeps the threads started for single requests (a command line, a
// folder to look at) until they end, so that the application can stop and
// wait for those too.
//
// Threads: a `Thread` belongs to the thread that owns it, except
// `request_stop` and `ended`, which any thread may call. A `Group` may be
// used from any thread; its mutex is held only to add or take threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/model.hpp"

namespace ks_core::threads {

using Clock = std::chrono::steady_clock;

// Why the system started no thread: its text ("Resource temporarily
// unavailable").
struct Unstarted {
  std::string text;
};

// Set once, when a thread's work is over; others wait for it.
class EndMark {
 public:
  void mark();
  bool is_set() const;
  void wait() const;
  // False when `deadline` came first.
  bool wait_until(Clock::time_point deadline) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

namespace detail {

// Names the calling thread; a name past the system's 15 bytes is cut there.
void name_this_thread(const std::string& name);

}  // namespace detail

class Thread {
 public:
  Thread() = default;
  Thread(std::jthread thread, std::shared_ptr<EndMark> ended)
      : thread_(std::move(thread)), ended_(std::move(ended)) {}
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread() = default;  // asks to stop, then joins

  // A thread runs (or has ended and is not joined yet). Its end mark is set
  // once its function and everything it held are gone: from then on the
  // thread touches nothing of its owner's.
  bool joinable() const { return thread_.joinable(); }
  void request_stop() { thread_.request_stop(); }
  // The thread's function has returned.
  bool ended() const { return !ended_ || ended_->is_set(); }
  // Waits for the thread to end until `deadline`; true once it has ended and
  // is joined, and at once when no thread runs. Does not ask it to stop.
  [[nodiscard]] bool join_until(Clock::time_point deadline);
  // Waits for the thread to end, however long it takes.
  void join() { (void)join_until(Clock::time_point::max()); }
  // Lets the thread run on by itself: everything it refers to must be its
  // own, or the process must end without destructors.
  void detach();

 private:
  std::jthread thread_;
  std::shared_ptr<EndMark> ended_;
};

// Starts `fn` on a new thread named `name` (empty: the thread keeps the
// name it inherits). `fn` is called with the thread's stop token when it
// takes one.
template <typename Fn>
[[nodiscard]] model::Expected<Thread, Unstarted> start(std::string name, Fn fn) {
  auto ended = std::make_shared<EndMark>();
  try {
    std::jthread thread(
        [name = std::move(name), fn = std::move(fn), ended](std::stop_token stop) mutable {
          if (!name.empty()) detail::name_this_thread(name);
          {
            // What the function holds goes with it, before the end is told.
            Fn work = std::move(fn);
            if constexpr (std::is_invocable_v<Fn&, std::stop_token>) {
              work(std::move(stop));
            } else {
              work();
            }
          }
          ended->mark();
        });
    return Thread(std::move(thread), std::move(ended));
  } catch (const std::system_error& e) {
    return std::unexpected(Unstarted{e.what()});
  }
}

// Asks every thread to stop, then joins each until `deadline`; false when
// one had not ended by then: it is detached, to end with the process.
[[nodiscard]] bool stop_all(std::span<Thread> threads, Clock::time_point deadline);

// Sleeps for `d` unless a stop is requested first; false when it was.
bool rest(const std::stop_token& stop, Clock::duration d);

class Group {
 public:
  Group() = default;
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  ~Group();  // asks every thread to stop and joins them

  // Starts a thread in the group (threads that have ended are joined on the
  // way).
  [[nodiscard]] model::Expected<void, Unstarted> start(std::string name,
                                                       std::function<void(std::stop_token)> fn);
  // Asks every thread to stop and waits for them until `deadline`; false
  // when one had not ended by then (it is left to the process).
  [[nodiscard]] bool stop(Clock::time_point deadline);

 private:
  std::mutex mu_;
  std::vector<Thread> threads_;
};

}  // namespace ks_core::threads
