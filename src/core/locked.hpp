// A value read and written whole by several threads, each access under its
// own short lock.
#pragma once

#include <mutex>
#include <utility>

namespace ks_core {

template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Runs `fn` on the value under the lock and answers what it answers.
  template <typename Fn>
  auto with(Fn&& fn) const {
    std::lock_guard lock(mu_);
    return fn(value_);
  }
  template <typename Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mu_);
    return fn(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace ks_core
