// The directory watcher on one folder, without a window: the loop of the
// "ks-dir-watch" thread on a thread of its own, its re-listing answered at
// once, while this program changes the folder.
//   watch DIR [IDLE-SECONDS]
// It prints what one whole reading of the folder costs, then, with
// notifications off (a change source that never reports anything, as on a
// network mount or in a FUSE folder):
// - the CPU the watcher thread used over IDLE-SECONDS (default 10) of
//   nothing changing, as a share of one core, and its wake-ups a second;
// - the time from rewriting an existing file in place (its size changes, the
//   folder's own times do not) until the folder is re-listed, and the bound
//   the pacing gives for it (`unreported_change_bound`), from what the
//   paced readings cost meanwhile and from the whole reading;
// - the time from a new name until the folder is re-listed;
// then, with inotify, the time from a file rewritten in place until the
// re-listing.
#include "core/watch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/paths.hpp"
#include "platform_linux/inotify.hpp"

namespace {

using namespace ks_core::watch;
using Clock = WatchLoop::Clock;

// Reports nothing, ever.
struct Silent final : ChangeSource {
  bool add(const std::string&) override { return false; }
  void remove(const std::string&) override {}
  std::vector<Notification> take() override { return {}; }
};

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The watcher's loop on its own thread, for as long as the program runs.
class Watcher {
 public:
  Watcher(const std::string& dir, std::unique_ptr<ChangeSource> source) {
    thread_ = std::thread([this, dir, source = std::move(source)]() mutable {
      WatchLoop loop(
          DirWatch(std::move(source)), std::make_shared<RefreshHold>(),
          [dir] { return std::vector<std::string>{dir}; },
          [this](const std::vector<std::string>&) {
            reloads_.fetch_add(1);
            return ReloadOutcome{ReloadOutcome::Kind::Emitted, {}};
          });
      for (;;) {
        const auto start = Clock::now();
        const auto wait = loop.pass(start);
        scans_.store(loop.scans_of(dir));
        passes_.store(loop.passes());
        busy_ns_.fetch_add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        loop.rest(start, wait);
      }
    });
    ::pthread_getcpuclockid(thread_.native_handle(), &clock_);
    thread_.detach();
  }

  int reloads() const { return reloads_.load(); }
  std::uint64_t scans() const { return scans_.load(); }
  std::uint64_t passes() const { return passes_.load(); }
  // The thread's CPU time, and the wall time its passes took, in seconds.
  double cpu() const { return cpu_seconds(clock_); }
  double busy() const { return static_cast<double>(busy_ns_.load()) / 1e9; }

  // Seconds until `done` holds, looked at every millisecond; -1 after `limit`.
  static double until(const std::function<bool()>& done, double limit) {
    const auto t0 = Clock::now();
    while (!done()) {
      if (secs(Clock::now() - t0) > limit) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return secs(Clock::now() - t0);
  }

 private:
  std::thread thread_;
  clockid_t clock_ = CLOCK_THREAD_CPUTIME_ID;
  std::atomic<int> reloads_{0};
  std::atomic<std::uint64_t> scans_{0};
  std::atomic<std::uint64_t> passes_{0};
  std::atomic<std::int64_t> busy_ns_{0};
};

double bound(double cpu, double wall) {
  const auto ns = [](double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
  };
  return std::chrono::duration<double>(unreported_change_bound(ns(cpu), ns(wall))).count();
}

std::string pick_file(const std::string& dir) {
  // A file from the middle of the folder's order on disk.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_type == DT_REG) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return names.empty() ? std::string() : ks_core::paths::join(dir, names[names.size() / 2]);
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: watch DIR [IDLE-SECONDS]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is known
  const std::string dir = argv[1];
  const double idle = argc > 2 ? std::atof(argv[2]) : 10.0;
  const std::string file = pick_file(dir);
  if (file.empty()) {
    std::fprintf(stderr, "watch: no file in %s\n", dir.c_str());
    return 1;
  }
  const double limit = 3600;
  const off_t was = size_of(file);

  // One whole reading, as the watcher makes it; the best of three.
  double reading = 1e9;
  double wall = 1e9;
  std::size_t entries = 0;
  for (int i = 0; i < 3; ++i) {
    const double cpu0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto t0 = Clock::now();
    entries = dir_signature(dir).size();
    reading = std::min(reading, cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0);
    wall = std::min(wall, secs(Clock::now() - t0));
  }
  std::printf("%zu entries: one whole reading %.3f s (CPU %.3f s)\n", entries, wall, reading);

  Watcher off(dir, std::make_unique<Silent>());
  Watcher::until([&] { return off.scans() >= 1; }, limit);
  const double cpu0 = off.cpu();
  const std::uint64_t passes0 = off.passes();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle));
  const double elapsed = secs(Clock::now() - t0);
  const double share = (off.cpu() - cpu0) / elapsed;
  std::printf(
      "notifications off, idle %.0f s: %.3f %% of one core, %.2f wake-ups/s, %llu readings in "
      "all\n",
      idle, 100 * share, static_cast<double>(off.passes() - passes0) / elapsed,
      static_cast<unsigned long long>(off.scans()));

  if (::truncate(file.c_str(), was + 1) != 0) return 1;
  const double cpu1 = off.cpu();
  const double busy1 = off.busy();
  const std::uint64_t scans1 = off.scans();
  const double rewrite = Watcher::until([&] { return off.reloads() >= 1; }, limit);
  if (::truncate(file.c_str(), was) != 0) return 1;
  // The bound from a reading's cost as the watcher pays it: a paced reading
  // goes a piece at a time, its pieces seconds apart and no longer in the
  // cache, and the watcher's own passes are paid from the same share.
  const double paced_scans = static_cast<double>(std::max<std::uint64_t>(1, off.scans() - scans1));
  const double paced = (off.cpu() - cpu1) / paced_scans;
  const double paced_wall = (off.busy() - busy1) / paced_scans;
  std::printf(
      "  a file rewritten in place: re-listed after %.2f s; bound %.0f s from the paced "
      "readings meanwhile (%.3f s of CPU, %.3f s of wall time each, %llu of them), %.0f s from "
      "the whole reading\n",
      rewrite, bound(paced, paced_wall), paced, paced_wall,
      static_cast<unsigned long long>(off.scans() - scans1), bound(reading, wall));
  Watcher::until([&] { return off.reloads() >= 2; }, limit);

  const std::string added = ks_core::paths::join(dir, ".ks-watch-bench-new");
  if (int fd = ::open(added.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0) ::close(fd);
  const double named = Watcher::until([&] { return off.reloads() >= 3; }, limit);
  ::unlink(added.c_str());
  std::printf("  a new name: re-listed after %.2f s\n", named);

  auto source = ks_platform_linux::inotify::open_source();
  if (!source) {
    std::fprintf(stderr, "watch: %s\n", source.error().display().c_str());
    return 1;
  }
  Watcher on(dir, std::move(*source));
  Watcher::until([&] { return on.scans() >= 1; }, limit);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (::truncate(file.c_str(), was + 1) != 0) return 1;
  const double notified = Watcher::until([&] { return on.reloads() >= 1; }, limit);
  if (::truncate(file.c_str(), was) != 0) return 1;
  std::printf("notifications on: a file rewritten in place, re-listed after %.3f s\n", notified);
  std::fflush(stdout);
  // The watcher threads run on; end without waiting for them.
  std::_Exit(0);
}
