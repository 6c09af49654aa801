#include "core/ops_flush.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/ops.hpp"
#include "core/threads.hpp"

namespace ks_core::ops::copy {

std::size_t Flusher::batch_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MAX_BATCH;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 16, MAX_BATCH);
}

}  // namespace ks_core::ops::copy

namespace ks_core::ops {

void allow_many_open_files() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t want = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur >= want) return;
  limit.rlim_cur = want;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace ks_core::ops

namespace ks_core::ops::copy {

// Threads that run one piece of work at a time together with the caller,
// and wait for the next in between. `run` is called by one thread at a time.
class Flusher::Crew {
 public:
  Crew() = default;
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // joins them
  }

  // Runs `work` on the caller and on every thread of the crew, first adding
  // threads until there are `helpers` of them, and returns once every one
  // has returned from it. `work` shares itself out: a thread that finds
  // nothing left returns at once.
  void run(unsigned helpers, const std::function<void()>& work) {
    while (threads_.size() < helpers) {
      auto t = threads::start("ks-flush-crew", [this, seen = round_] { serve(seen); });
      if (!t) break;  // no more threads: the ones there, and the caller, do it all
      threads_.push_back(std::move(*t));
    }
    {
      std::lock_guard lock(mu_);
      work_ = &work;
      ++round_;
      busy_ = threads_.size();
    }
    wake_.notify_all();
    work();
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return busy_ == 0; });
    work_ = nullptr;
  }

 private:
  void serve(std::size_t seen) {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      const std::function<void()>* work = work_;
      lock.unlock();
      (*work)();
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::vector<threads::Thread> threads_;
  const std::function<void()>* work_ = nullptr;
  std::size_t round_ = 0;  // written by the caller of `run` only
  std::size_t busy_ = 0;
  bool stop_ = false;
};

Flusher::Flusher(FileIo& io) : io_(io), crew_(std::make_unique<Crew>()), batch_(batch_limit()) {}

Flusher::~Flusher() {
  join_background();
  for (const Job& job : held_) ::close(job.fd);
}

void Flusher::add(int fd, Kind kind) {
  held_.push_back({fd, kind});
  if (held_.size() < batch_) return;
  join_background();
  flushing_.swap(held_);
  if (auto t = threads::start("ks-flush", [this] { flush(flushing_); })) {
    background_ = std::move(*t);
  } else {
    flush(flushing_);  // no thread to spare: flush it here
  }
}

model::Status Flusher::wait() {
  join_background();
  flush(held_);
  if (const int e = first_error_.load(); e != 0) return model::fail(model::io_err(e));
  return {};
}

void Flusher::join_background() { background_.join(); }

void Flusher::flush(std::vector<Job>& jobs) {
  if (jobs.empty()) return;
  // Without this, each thread would write one file's data and wait for it
  // before the next: thousands of small writes one after another. A refusal
  // needs no handling: the fdatasync below writes whatever was not started
  // and reports any write that failed.
  for (const Job& job : jobs) {
    if (job.kind == Kind::File) (void)io_.start_writeback(job.fd);
  }
  std::atomic<std::size_t> next{0};
  const std::function<void()> work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      const Job& job = jobs[i];
      int e = 0;
      if ((job.kind == Kind::File ? io_.fdatasync(job.fd) : io_.fsync(job.fd)) != 0) e = errno;
      if (::close(job.fd) != 0 && e == 0 && errno != EINTR) e = errno;
      int none = 0;
      if (e != 0) first_error_.compare_exchange_strong(none, e);
    }
  };
  // The flushes wait on the disk, not on the processor: many at once let
  // the file system commit them together.
  crew_->run(static_cast<unsigned>(std::min<std::size_t>(jobs.size(), MAX_THREADS)) - 1, work);
  jobs.clear();
}

}  // namespace ks_core::ops::copy
