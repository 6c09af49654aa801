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

#include "core/paths.hpp"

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

// Counts one folder of the job; the row is added by the caller.
Outcome count_folder(Walk& walk, const std::string& root, std::uint64_t* sum, bool* complete) {
  FsProgress& progress = *walk.job.progress;
  std::vector<std::string> stack{root};
  bool top = true;  // the job's folder itself, read first
  while (!stack.empty()) {
    if (walk.cancelled()) return Outcome::Stopped;
    std::string folder = std::move(stack.back());
    stack.pop_back();
    const bool is_top = std::exchange(top, false);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      if (is_top || err == ENOENT || err == EACCES || err == EPERM) {
        progress.unreadable.fetch_add(1, std::memory_order_relaxed);
      }
      if (is_top) *complete = false;
      continue;
    }
    const int dfd = ::dirfd(dir);
    std::uint32_t files = 0;
    for (;;) {
      errno = 0;
      const dirent* ent = ::readdir(dir);
      if (ent == nullptr) break;  // the end, or an entry that cannot be read
      const char* name = ent->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = ent->d_type;
      struct stat st{};
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        stack.push_back(paths::join(folder, name));
        continue;
      }
      if (type != DT_REG) continue;  // links, devices, sockets, pipes
      std::uint64_t size = 0;
      if (have_stat || ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
      }
      *sum = add_saturating(*sum, size);
      progress.bytes.store(*sum, std::memory_order_relaxed);
      if (++files % FILES_PER_TICK == 0 && !walk.tick()) {
        ::closedir(dir);
        return Outcome::Stopped;
      }
    }
    ::closedir(dir);
    if (!walk.tick()) return Outcome::Stopped;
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
