// The change-notification service as the watcher thread holds it, when
// notifications may not be had at once: the service may not open (every
// inotify instance the user may have is taken) and a watch may not be placed
// (the user's watches are used up, or the file system gives none). The
// watcher then goes on with what it has: folders without notifications are
// still followed through their own times and the paced readings of their
// signatures. What is missing is tried again at the watcher's passes,
// NOTIFY_RETRY_FIRST after it was found missing and then at lengthening
// intervals up to NOTIFY_RETRY_LAST, so a watcher without notifications
// costs one failing call now and then; once the service opens, every watch
// asked for is placed on it and its notifications are used.
//
// The watcher thread owns it and calls every member but `wake`, which any
// thread may call.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/watch.hpp"

namespace ks_core::watch {

inline constexpr auto NOTIFY_RETRY_FIRST = std::chrono::seconds(2);
inline constexpr auto NOTIFY_RETRY_LAST = std::chrono::seconds(8);

class RetriedSource final : public ChangeSource {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing is opened yet: the first `retry` opens the service.
  explicit RetriedSource(OpenSource open) : open_(std::move(open)) {}

  // Answers whether the watch is placed now; one that is not is placed later.
  bool add(const std::string& canonical) override;
  void remove(const std::string& canonical) override;
  std::vector<Notification> take() override;
  void wait(std::chrono::nanoseconds limit) override;
  void wake() override;
  bool quiet(const Watched& w, bool on) override;
  // Opens the service at once the first time. When it cannot be opened,
  // writes "ks-core: directory watch unavailable (" + the error's display
  // text + ")" to standard error, the first time only.
  void retry(Clock::time_point now) override;

 private:
  struct Wanted {
    std::string canonical;
    bool placed = false;
  };
  bool complete() const;
  void take_up();

  OpenSource open_;
  // Written only by the watcher thread, under `mu_`; `wake` reads it under
  // `mu_` from any thread.
  std::unique_ptr<ChangeSource> open_source_;
  std::mutex mu_;
  std::vector<Wanted> wanted_;
  bool tried_ = false;
  bool said_ = false;
  std::optional<Clock::time_point> next_try_;
  Clock::duration interval_ = NOTIFY_RETRY_FIRST;
};

}  // namespace ks_core::watch
