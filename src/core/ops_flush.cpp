#include "core/ops_flush.hpp"

#include <unistd.h>

#include <cerrno>

namespace ks_core::ops::copy {

Flusher::Flusher(FileIo& io) : io_(io) {}

Flusher::~Flusher() {
  {
    std::unique_lock lock(mu_);
    less_.wait(lock, [&] { return open_ == 0; });
    ending_ = true;
  }
  more_.notify_all();
  for (auto& t : threads_) t.join();
}

void Flusher::add(int fd, Kind kind) {
  std::unique_lock lock(mu_);
  less_.wait(lock, [&] { return open_ < MAX_OPEN; });
  queue_.push_back({fd, kind});
  ++open_;
  // A new thread only when every running one is busy: a single file is
  // flushed by one thread, a tree of small files by several at once.
  if (idle_ == 0 && threads_.size() < MAX_THREADS) {
    threads_.emplace_back([this] { work(); });
  } else {
    more_.notify_one();
  }
}

model::Status Flusher::wait() {
  std::unique_lock lock(mu_);
  less_.wait(lock, [&] { return open_ == 0; });
  if (first_error_ != 0) return model::fail(model::io_err(first_error_));
  return {};
}

void Flusher::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    more_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // ending
    const Job job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    int e = 0;
    const int rc = job.kind == Kind::File ? io_.fdatasync(job.fd) : io_.fsync(job.fd);
    if (rc != 0) e = errno;
    if (::close(job.fd) != 0 && e == 0 && errno != EINTR) e = errno;
    lock.lock();
    if (e != 0 && first_error_ == 0) first_error_ = e;
    --open_;
    less_.notify_all();
  }
}

}  // namespace ks_core::ops::copy
