#include "core/dirsize.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

#include "core/folder_stack.hpp"
#include "core/parallel.hpp"
#include "core/paths.hpp"
#include "core/threads.hpp"

namespace ks_core::dirsize {

namespace {

constexpr std::uint32_t FILES_PER_TICK = 64;
constexpr auto PAUSE = std::chrono::milliseconds(8);
// Threads that walk one folder's tree together, its counting thread
// included: the walk waits on the file system, one call per entry, and a
// few calls in flight at once finish a large tree sooner.
constexpr unsigned MAX_WALKERS = 4;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

void add_to(std::atomic<std::uint64_t>& total, std::uint64_t delta) {
  std::uint64_t was = total.load(std::memory_order_relaxed);
  while (!total.compare_exchange_weak(was, add_saturating(was, delta), std::memory_order_relaxed)) {
  }
}

void set_utility_priority() {
  // The counting threads yield to the interface and to other work.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

unsigned walkers_here() { return std::min(parallel::usable_cores(), MAX_WALKERS); }

// One walker's progress ticks; `tick` answers false when the job is to stop.
struct Ticks {
  const FsJob& job;
  std::uint32_t count = 0;

  bool cancelled() const { return job.cancel->load(std::memory_order_relaxed); }

  bool tick() {
    if (cancelled()) return false;
    const std::uint32_t every = PAUSE_EVERY.load(std::memory_order_relaxed);
    if (every != 0 && ++count >= every) {
      std::this_thread::sleep_for(PAUSE);
      count = 0;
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

// The tree below one folder of the job, walked by up to `walkers_here()`
// threads that share the folders still to read. The counting thread walks
// too; helpers join once there is more than one folder to read, and all end
// when nothing is left to read and nobody is reading.
//
// The folders down to SHARED_LEVELS below the job's folder are shared by
// their paths; each folder at that level is walked whole by one walker,
// going down through descriptors, so no path grows past a few names beyond
// the job's folder and a tree deeper than the longest path the system takes
// is counted whole.
class TreeWalk {
 public:
  TreeWalk(const FsJob& job, std::string root) : job_(job), stack_{{std::move(root), 0}} {}

  Outcome run(bool* complete) {
    walk(true);
    for (auto& t : helpers_) t.join();
    *complete = complete_;
    return stopped_ || job_.cancel->load() ? Outcome::Stopped : Outcome::Finished;
  }

 private:
  static constexpr unsigned SHARED_LEVELS = 3;

  struct Item {
    std::string path;
    unsigned level = 0;  // 0 for the job's folder
  };

  // Reads one shared folder: the sizes of its files go to the job's byte
  // counter; its subfolders into `found`, or, at the last shared level, are
  // walked here. False when the job is to stop.
  bool read(const Item& item, std::vector<Item>& found, Ticks& ticks) {
    FsProgress& progress = *job_.progress;
    const bool is_top = item.level == 0;
    const bool descend = item.level >= SHARED_LEVELS;
    // The job's folder is opened by its path, so a link given as the job's
    // folder is followed; below it no link is.
    const int fd =
        ::open(item.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_top ? 0 : O_NOFOLLOW));
    folder_stack::FolderStack stack;
    if (const int err = fd < 0 ? errno : stack.push(fd, true); err != 0) {
      note_unreadable(progress, err, is_top);
      if (is_top) set_incomplete();
      return !ticks.cancelled();
    }
    std::uint32_t files = 0;
    std::uint64_t unpublished = 0;
    while (!stack.empty()) {
      if (ticks.cancelled()) return false;
      const char* name;
      unsigned char type;
      if (!stack.next(&name, &type)) {
        // A listing read to its end.
        const folder_stack::FolderStack::Left left = stack.pop();
        ::close(left.fd);
        add_to(progress.bytes, std::exchange(unpublished, 0));
        if (left.error != 0) {
          // The folder above moved away meanwhile: what is left of it is lost.
          note_unreadable(progress, left.error, false);
          set_incomplete();
          return !ticks.cancelled();
        }
        if (!ticks.tick()) return false;
        continue;
      }
      const int dfd = stack.fd();
      struct stat st {};
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (!descend) {
          found.push_back({paths::join(item.path, name), item.level + 1});
          continue;
        }
        const int sub = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (const int err = sub < 0 ? errno : stack.push(sub, true); err != 0) {
          note_unreadable(progress, err, false);
        }
        continue;
      }
      if (type != DT_REG) continue;  // links, devices, sockets, pipes
      if (have_stat || ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode))
          unpublished = add_saturating(unpublished, static_cast<std::uint64_t>(st.st_size));
      }
      if (++files % FILES_PER_TICK == 0) {
        add_to(progress.bytes, std::exchange(unpublished, 0));
        if (!ticks.tick()) return false;
      }
    }
    return true;
  }

  void set_incomplete() {
    std::lock_guard lock(mu_);
    complete_ = false;
  }

  void walk(bool counting_thread) {
    Ticks ticks{job_};
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return stopped_ || !stack_.empty() || busy_ == 0; });
        if (stopped_ || stack_.empty() || ticks.cancelled()) {
          stopped_ = stopped_ || ticks.cancelled();
          ready_.notify_all();
          return;
        }
        item = std::move(stack_.back());  // the last first: depth-first
        stack_.pop_back();
        ++busy_;
      }
      std::vector<Item> found;
      const bool go_on = read(item, found, ticks);
      unsigned more = 0;
      {
        std::lock_guard lock(mu_);
        --busy_;
        if (!go_on) stopped_ = true;
        for (auto& f : found) stack_.push_back(std::move(f));
        if (counting_thread && !stopped_ && stack_.size() > 1) {
          more = std::min<unsigned>(walkers_ - 1 - helpers_started_,
                                    static_cast<unsigned>(stack_.size() - 1));
          helpers_started_ += more;
        }
      }
      ready_.notify_all();
      for (unsigned i = 0; i < more; ++i) start_helper();
    }
  }

  void start_helper() {
    char name[16] = "ks-dirsize";
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::string helper =
        std::string(name).substr(0, 12) + "-" + std::to_string(helpers_.size() + 1);
    // Without the helper the others walk its share.
    if (auto t = threads::start(helper, [this] {
          set_utility_priority();
          walk(false);
        })) {
      helpers_.push_back(std::move(*t));
    }
  }

  const FsJob& job_;
  const unsigned walkers_ = walkers_here();
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<Item> stack_;  // folders still to read
  unsigned busy_ = 0;        // walkers reading a folder
  unsigned helpers_started_ = 0;
  bool stopped_ = false;
  bool complete_ = true;
  std::vector<threads::Thread> helpers_;  // touched by the counting thread only
};

// The process-wide pool. It opens on the first job and closes when the
// application ends (`close_pool`), or with the process; a job after that
// opens it again.
struct Pool {
  std::mutex mu;
  std::condition_variable_any ready;
  std::deque<FsJob> queue;
  std::vector<CancelFlag> running;  // the cancel flags of the jobs being counted
  std::vector<threads::Thread> threads;
  bool open = false;

  ~Pool() { (void)close(threads::Clock::time_point::max()); }

  void serve(const std::stop_token& stop) {
    set_utility_priority();
    for (;;) {
      FsJob job;
      {
        std::unique_lock lock(mu);
        if (!ready.wait(lock, stop, [&] { return !queue.empty(); })) return;
        job = std::move(queue.front());
        queue.pop_front();
        running.push_back(job.cancel);
      }
      run_job(job);
      std::lock_guard lock(mu);
      std::erase(running, job.cancel);
    }
  }

  // Starts the three counting threads unless they run; false when none could
  // be started. Called with `mu` held.
  bool open_locked() {
    if (open) return true;
    for (int i = 0; i < 3; ++i) {
      // A thread that cannot be started is simply missing.
      auto t = threads::start("ks-dirsize-" + std::to_string(i),
                              [this](std::stop_token stop) { serve(stop); });
      if (t) threads.push_back(std::move(*t));
    }
    open = !threads.empty();
    return open;
  }

  bool close(threads::Clock::time_point deadline) {
    std::vector<threads::Thread> stopping;
    {
      std::lock_guard lock(mu);
      open = false;
      for (FsJob& job : queue) {
        job.cancel->store(true);
        job.progress->phase.store(PHASE_CANCELLED);
      }
      queue.clear();
      for (const CancelFlag& flag : running) flag->store(true);
      stopping.swap(threads);
    }
    return threads::stop_all(stopping, deadline);
  }
};

Pool& pool() {
  static Pool the_pool;
  return the_pool;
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
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    if (!p.open_locked()) {
      // Nobody would ever take the job: end it at once.
      handle.progress->phase.store(PHASE_DONE);
      return handle;
    }
    p.queue.push_back(std::move(job));
  }
  p.ready.notify_one();
  return handle;
}

bool close_pool(std::chrono::steady_clock::time_point deadline) { return pool().close(deadline); }

void run_job(const FsJob& job) {
  FsProgress& progress = *job.progress;
  if (job.cancel->load()) {
    progress.phase.store(PHASE_CANCELLED);
    return;
  }
  for (const auto& [name, path] : job.folders) {
    if (job.cancel->load()) break;
    progress.set_current(name);
    progress.bytes.store(0);
    bool complete = true;
    if (TreeWalk(job, path).run(&complete) == Outcome::Stopped) break;
    progress.add_result({name, progress.bytes.load(), complete});
  }
  progress.phase.store(job.cancel->load() ? PHASE_CANCELLED : PHASE_DONE);
}

}  // namespace ks_core::dirsize
