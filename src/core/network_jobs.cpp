// The board of connect jobs.
#include "core/network.hpp"

namespace ks_core::network {

// Tracks connect jobs by number while one side works on them and another asks how they stand.
// begin hands out an id, the worker ends the job with succeed or fail, and poll turns its state
// into a MountStatus, which to_json writes out. The first outcome stands: a job that has left
// Pending is not changed by a later succeed, fail or cancel, apart from its cancel flag. The job
// map is reached under mutex_ throughout.
jsontext::Json to_json(const MountStatus& status) {
  jsontext::Json j = jsontext::Json::object();
  j["phase"] = status.phase;
  j["path"] = status.path;
  j["error"] = status.error;
  return j;
}

// The lock is held as long as the result lives; other threads' calls to the board wait for it.
MountBoard::Locked MountBoard::jobs() { return {std::unique_lock(mutex_), jobs_}; }

std::uint64_t MountBoard::begin() {
  // Taken before the lock, so concurrent begins never share an id.
  std::uint64_t id = counter_.fetch_add(1) + 1;
  std::lock_guard lock(mutex_);
  jobs_[id] = Job{};
  return id;
}

bool MountBoard::cancelled(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  // An unknown id counts as not cancelled.
  return it != jobs_.end() &&
         (it->second.cancel_requested || it->second.state == Job::State::Cancelled);
}

void MountBoard::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  it->second.cancel_requested = true;
  if (it->second.state == Job::State::Pending) it->second.state = Job::State::Cancelled;
}

// False means the path was not recorded, because the job is unknown, cancelled or already ended.
bool MountBoard::succeed(std::uint64_t id, std::string path) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return false;
  Job& job = it->second;
  if (job.state != Job::State::Pending) return false;
  if (job.cancel_requested) {
    job.state = Job::State::Cancelled;
    return false;
  }
  job.state = Job::State::Done;
  job.text = std::move(path);
  return true;
}

void MountBoard::fail(std::uint64_t id, std::string message) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second.state != Job::State::Pending) return;
  Job& job = it->second;
  if (job.cancel_requested) {
    job.state = Job::State::Cancelled;
    return;
  }
  job.state = Job::State::Failed;
  job.text = std::move(message);
}

MountStatus MountBoard::poll(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  // Reported as failed rather than pending, so a caller polling a wrong id does not wait forever.
  if (it == jobs_.end()) return {"failed", "", "Unknown connection"};
  const Job& job = it->second;
  switch (job.state) {
    case Job::State::Done:
      return {"done", job.text, ""};
    case Job::State::Failed:
      return {"failed", "", job.text};
    case Job::State::Cancelled:
      return {"cancelled", "", ""};
    case Job::State::Pending:
      break;
  }
  return {"pending", "", ""};
}

MountBoard& mount_jobs() {
  static MountBoard* const board = new MountBoard();  // lives until exit
  return *board;
}

}  // namespace ks_core::network
