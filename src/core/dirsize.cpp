#include "core/dirsize.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "core/folder_stack.hpp"

namespace ks_core::dirsize {

std::string FsProgress::current() const {
  std::lock_guard lock(current_mu_);
  return current_;
}

void FsProgress::set_current(std::string name) {
  std::lock_guard lock(current_mu_);
  current_ = std::move(name);
}

std::vector<FsRow> FsProgress::results() const {
  std::lock_guard lock(results_mu_);
  return results_;
}

std::size_t FsProgress::result_count() const {
  std::lock_guard lock(results_mu_);
  return results_.size();
}

void FsProgress::add_result(FsRow row) {
  std::lock_guard lock(results_mu_);
  results_.push_back(std::move(row));
}

namespace {

constexpr std::uint32_t FILES_PER_TICK = 64;
constexpr auto PAUSE = std::chrono::milliseconds(8);

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

// The tick counter of one job; `tick` answers false when the job is to stop.
struct Walk {
  const FsJob& job;
  std::uint32_t ticks = 0;

  bool cancelled() const { return job.cancel->load(std::memory_order_relaxed); }

  // One progress tick; false when the job is to stop.
  bool tick() {
    if (cancelled()) return false;
    ++ticks;
    const std::uint32_t every = PAUSE_EVERY.load(std::memory_order_relaxed);
    if (every != 0 && ticks >= every) {
      std::this_thread::sleep_for(PAUSE);
      ticks = 0;
      if (cancelled()) return false;
    }
    return true;
  }
};

enum class Outcome { Finished, Stopped };

// An unreadable folder counts when it is the job's folder itself, or when it
// is missing or refused; other errors of deeper folders do not.
void note_unreadable(FsProgress& progress, int err, bool is_top) {
  if (is_top || err == ENOENT || err == EACCES || err == EPERM) {
    progress.unreadable.fetch_add(1, std::memory_order_relaxed);
  }
}

// Counts one folder of the job; the row is added by the caller. The walk
// goes down through descriptors, so no path grows with the depth and a tree
// deeper than the longest path the system takes is counted whole.
Outcome count_folder(Walk& walk, const std::string& root, std::uint64_t* sum, bool* complete) {
  FsProgress& progress = *walk.job.progress;
  folder_stack::FolderStack stack;
  // The job's folder is opened by its path, so a link given as the job's
  // folder is followed.
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (const int err = top < 0 ? errno : stack.push(top, true); err != 0) {
    note_unreadable(progress, err, true);
    *complete = false;
    return walk.cancelled() ? Outcome::Stopped : Outcome::Finished;
  }
  std::vector<std::uint32_t> files{0};  // regular files seen per listing
  while (!stack.empty()) {
    if (walk.cancelled()) return Outcome::Stopped;
    const char* name;
    unsigned char type;
    if (!stack.next(&name, &type)) {
      // A listing read to its end.
      const folder_stack::FolderStack::Left left = stack.pop();
      ::close(left.fd);
      files.pop_back();
      if (left.error != 0) {
        // The folder above moved away meanwhile: what is left of it is lost.
        note_unreadable(progress, left.error, false);
        *complete = false;
        return walk.cancelled() ? Outcome::Stopped : Outcome::Finished;
      }
      if (!walk.tick()) return Outcome::Stopped;
      continue;
    }
    const int dfd = stack.fd();
    struct stat st{};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      const int sub = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (const int err = sub < 0 ? errno : stack.push(sub, true); err != 0) {
        note_unreadable(progress, err, false);
      } else {
        files.push_back(0);
      }
      continue;
    }
    if (type != DT_REG) continue;  // links, devices, sockets, pipes
    std::uint64_t size = 0;
    if (have_stat || ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
    }
    *sum = add_saturating(*sum, size);
    progress.bytes.store(*sum, std::memory_order_relaxed);
    if (++files.back() % FILES_PER_TICK == 0 && !walk.tick()) return Outcome::Stopped;
  }
  return walk.cancelled() ? Outcome::Stopped : Outcome::Finished;
}

void set_utility_priority() {
  // The counting threads yield to the interface and to other work.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

struct Pool {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<FsJob> queue;
  int threads = 0;
};

[[noreturn]] void serve(Pool* pool, int index) {
  const std::string name = "ks-dirsize-" + std::to_string(index);
  ::pthread_setname_np(::pthread_self(), name.c_str());
  set_utility_priority();
  for (;;) {
    FsJob job;
    {
      std::unique_lock lock(pool->mu);
      pool->ready.wait(lock, [&] { return !pool->queue.empty(); });
      job = std::move(pool->queue.front());
      pool->queue.pop_front();
    }
    run_job(job);
  }
}

// The process-wide pool, started once on first use.
Pool* worker() {
  static Pool* pool = [] {
    auto* p = new Pool;  // lives until the process ends, like its threads
    for (int i = 0; i < 3; ++i) {
      try {
        std::thread(serve, p, i).detach();
        ++p->threads;
      } catch (const std::system_error&) {
        // A thread that cannot be started is simply missing.
      }
    }
    return p;
  }();
  return pool;
}

}  // namespace

FsJob make_job(std::vector<CountItem> folders, CountHandle* handle) {
  FsJob job;
  job.progress = std::make_shared<FsProgress>(folders.empty() ? std::string() : folders[0].name);
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  handle->names.clear();
  for (const auto& f : folders) handle->names.push_back(f.name);
  handle->progress = job.progress;
  handle->cancel = job.cancel;
  job.folders = std::move(folders);
  return job;
}

CountHandle spawn_fs_count(std::vector<CountItem> folders) {
  CountHandle handle;
  FsJob job = make_job(std::move(folders), &handle);
  Pool* pool = worker();
  {
    std::lock_guard lock(pool->mu);
    if (pool->threads == 0) {
      // Nobody would ever take the job: end it at once.
      handle.progress->phase.store(PHASE_DONE);
      return handle;
    }
    pool->queue.push_back(std::move(job));
  }
  pool->ready.notify_one();
  return handle;
}

void run_job(const FsJob& job) {
  FsProgress& progress = *job.progress;
  if (job.cancel->load()) {
    progress.phase.store(PHASE_CANCELLED);
    return;
  }
  Walk walk{job};
  for (const auto& [name, path] : job.folders) {
    if (walk.cancelled()) break;
    progress.set_current(name);
    progress.bytes.store(0);
    std::uint64_t sum = 0;
    bool complete = true;
    walk.ticks = 0;
    if (count_folder(walk, path, &sum, &complete) == Outcome::Stopped) break;
    progress.add_result({name, sum, complete});
  }
  progress.phase.store(job.cancel->load() ? PHASE_CANCELLED : PHASE_DONE);
}

}  // namespace ks_core::dirsize
