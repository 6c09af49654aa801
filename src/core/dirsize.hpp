// Background folder-size counting for the panel's size column.
//
// `spawn_fs_count` queues one job (a list of folders) on a process-wide pool of
// three long-lived threads ("ks-dirsize-0" .. "ks-dirsize-2") and returns a
// `CountHandle` at once; the threads wait for jobs until the pool is closed
// (`close_pool`, at the application's end) or the process ends. A job's folders are counted one
// after the other; the tree below each is walked by its counting thread and up to three helpers
// ("ks-dirsize-0-1" ...) that share the folders still to read. The walkers
// publish the progress in the shared `FsProgress`: atomics for the running
// byte counter (added to every 64 files and at the end of each folder), the
// unreadable count and the phase, and two short mutexes for the current
// folder name and the finished rows. Readers (the workspace, under its own
// lock) copy those fields; no counting thread ever takes the workspace lock.
// The count pump's 40 ms paints pace what the panel shows; the walk itself
// does not pause.
//
// What is counted: the logical size of every regular file below a folder, once
// per name (hard links count once per name); folders, links and special files
// add nothing. Links are never followed inside the walk; a link given as the
// job's folder itself is followed, because the folder is opened by its path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/locked.hpp"

namespace ks_core::dirsize {

// Progress ticks (one per 64 files and one per folder) between two 8 ms
// pauses of a walker; 0, the default, never pauses. Read on every tick, so a
// test may slow jobs down while they run.
inline std::atomic<std::uint32_t> PAUSE_EVERY{0};

inline constexpr std::uint8_t PHASE_RUNNING = 0;
inline constexpr std::uint8_t PHASE_DONE = 1;
inline constexpr std::uint8_t PHASE_CANCELLED = 2;

// One folder to count: the row's disk name and the folder's path (bytes).
struct CountItem {
  std::string name;
  std::string path;
};

// One folder counted to its end.
struct FsRow {
  std::string name;
  std::uint64_t bytes = 0;
  bool complete = true;
  bool operator==(const FsRow&) const = default;
};

// Shared between one job and its handle; written only by the counting thread.
class FsProgress {
 public:
  explicit FsProgress(std::string first_name) : current_(std::move(first_name)) {}

  // Bytes counted so far in the folder being counted (0 when a folder starts).
  std::atomic<std::uint64_t> bytes{0};
  // Folders that could not be read (the job's own folders, and deeper ones
  // only when they were missing or refused).
  std::atomic<std::uint32_t> unreadable{0};
  std::atomic<std::uint8_t> phase{PHASE_RUNNING};

  bool running() const { return phase.load() == PHASE_RUNNING; }
  bool phase_done() const { return phase.load() == PHASE_DONE; }

  std::string current() const { return current_.get(); }
  void set_current(std::string name) { current_.set(std::move(name)); }
  std::vector<FsRow> results() const { return results_.get(); }
  std::size_t result_count() const {
    return results_.with([](const std::vector<FsRow>& r) { return r.size(); });
  }
  void add_result(FsRow row) {
    results_.with([&](std::vector<FsRow>& r) { r.push_back(std::move(row)); });
  }

 private:
  Locked<std::string> current_;
  Locked<std::vector<FsRow>> results_;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct FsJob {
  std::vector<CountItem> folders;
  std::shared_ptr<FsProgress> progress;
  CancelFlag cancel;
};

// What the caller keeps. Dropping it does not stop the job: set the flag.
struct CountHandle {
  std::vector<std::string> names;
  std::shared_ptr<FsProgress> progress;
  CancelFlag cancel;

  void request_cancel() const { cancel->store(true); }
};

// Queues the job and returns at once; starts the pool on first use.
CountHandle spawn_fs_count(std::vector<CountItem> folders);

// Closes the pool when the application ends: jobs still queued end
// cancelled, the running ones are cancelled, and the threads are asked to
// stop and joined until `deadline`. False when one was still inside a system
// call then (it is left to end with the process). A later job opens the pool
// again.
[[nodiscard]] bool close_pool(std::chrono::steady_clock::time_point deadline);

// Builds the job and its handle without queueing it (for `run_job` in tests).
FsJob make_job(std::vector<CountItem> folders, CountHandle* handle);

// Counts one job on the calling thread, as a pool thread does.
void run_job(const FsJob& job);

}  // namespace ks_core::dirsize
