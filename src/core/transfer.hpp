// The background copy or move: one "ks-xfer" thread commits a list of items in
// order, each safely through a hidden partial copy, and publishes its progress
// in a shared `Progress` that the workspace and the transfer pump poll without
// ever waiting on the thread (three short texts, each behind its own lock, the
// counters and the phase as atomics). The thread never takes the workspace lock.
//
// The first failure ends the run and keeps what was committed before it,
// except for an item the commit left out where it was (marked `LeftOut`):
// the run goes on past it, and its text leads the run's error. A cancel is
// noticed before each item and, inside the commit, between the entries of a
// folder and after a file's copy.
//
// Two workers never share partial files: a transfer started while another one
// runs is handed the old handle and begins its first item only after the old
// thread has ended.
//
// Also here: the JSON records around a transfer (`PlannedItem`, `XferTick`,
// `XferStatus`); the user's choices are in xfer_choice.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/locked.hpp"
#include "core/model.hpp"
#include "core/ops_io.hpp"
#include "core/ops_modes.hpp"
#include "core/platform.hpp"
#include "core/threads.hpp"
#include "core/views.hpp"
#include "core/xfer_choice.hpp"

namespace ks_core::transfer {

inline constexpr std::uint8_t PHASE_RUN = 0;
inline constexpr std::uint8_t PHASE_DONE = 1;
inline constexpr std::uint8_t PHASE_CANCEL = 2;

// "run", "done" or "cancel" (any unknown value reads as "run").
std::string_view phase_text(std::uint8_t phase);

struct XferItem {
  std::string src;
  std::string dst;  // the full target path: destination folder joined with the (new) name
  ops::Overwrite overwrite = ops::Overwrite::No;
  // The source's folder listing showed a small plain file with data
  // (neither a folder, a link nor an empty, large or special file), so it
  // needs no look before its copy (the copy checks what it opens).
  bool listed_file = false;
};

// The largest file copied without a look first. Such a copy lets go of its
// name with those of the next few, so a large one, whose look costs nothing
// beside its data, takes the way that lets go at once.
inline constexpr std::uint64_t SMALL_FILE_BYTES = 1u << 20;

// True when a listed row is a small plain file with data, which
// `listed_file` may say: a device, a FIFO or a socket lists no size, so no
// such row is opened before a look at what it is.
bool small_plain_file(const model::Entry& row);

class Progress {
 public:
  explicit Progress(std::uint32_t total_items) : total(total_items) {}

  std::atomic<std::uint32_t> done{0};
  const std::uint32_t total;
  std::atomic<std::uint8_t> phase{PHASE_RUN};

  std::string current() const { return current_.get(); }
  // The name shown as being worked on: written into the room of the one
  // before, since it changes with every file.
  void set_current(std::string_view name);
  std::string error() const { return error_.get(); }
  void set_error(std::string text) { error_.set(std::move(text)); }
  // The names of the targets whose old folder was deleted for good (no
  // Trash took it), in order.
  std::vector<std::string> deleted() const { return deleted_.get(); }
  void set_deleted(std::vector<std::string> names) { deleted_.set(std::move(names)); }

 private:
  Locked<std::string> current_;
  Locked<std::string> error_;
  Locked<std::vector<std::string>> deleted_;
};

struct XferProgress {
  std::string current;
  std::string phase;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::string error;
  bool operator==(const XferProgress&) const = default;
};

// Set once when the worker thread has finished its last file-system step.
using Ended = threads::EndMark;

struct XferHandle {
  XferHandle();

  // Sets the cancel flag; the thread notices it at its next check.
  void cancel() const { cancel_->store(true); }
  // Phase, then the current name, then the error, then the counters; not one
  // atomic copy, so a new name may come with an older count.
  XferProgress snapshot() const;
  // True once the worker thread will touch nothing more.
  bool ended() const { return ended_->is_set(); }
  void wait_ended() const { ended_->wait(); }

  std::shared_ptr<Progress> progress;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<Ended> ended_;
};

// Commits one item; the seam between the worker and the file operations.
using CommitFn = std::function<model::Status(
    const XferItem& item, ops::Move move, ops::Preserve preserve, const std::atomic<bool>& cancel)>;

// The real commit: the hidden partial copy and backup swap of the file operations.
model::Status commit(const XferItem& item, ops::Move move, ops::Preserve preserve,
                     const std::atomic<bool>& cancel);

// Starts the "ks-xfer" thread and returns at once. `after`, when given, is the
// transfer this one replaces: the caller has cancelled it, and the new thread
// waits for its thread to end before its first item. `commit_fn` replaces the
// real commit (tests). Folders replaced by an overwrite go to `trash` where
// their file system has one; without it they are deleted. `io` is the real
// commit's file-system seam (null: the system's); it must outlive the thread.
XferHandle spawn_xfer(std::vector<XferItem> items, ops::Move move, ops::Preserve preserve,
                      std::optional<XferHandle> after = std::nullopt, CommitFn commit_fn = {},
                      std::shared_ptr<platform::Trash> trash = nullptr, ops::FileIo* io = nullptr);

// For the program's exit, which ends every thread: cancels each transfer and
// waits until `deadline` at most for their threads to end. A cancelled
// commit stops between two of its steps and takes its own hidden partial
// away; the exit itself never touches a partial a thread may still rename.
// A thread still inside a step at the deadline (a long flush, a stalled file
// system) ends with the process, as by a kill: its partial stays, recorded,
// for the next commit of that name to clear. True when every thread ended in
// time.
bool abandon(const std::vector<std::shared_ptr<XferHandle>>& transfers,
             std::chrono::steady_clock::time_point deadline);

struct PlannedItem {
  std::string name;
  bool exists = false;
  bool operator==(const PlannedItem&) const = default;
};
// The plan as the page reads it, a JSON array of {"name", "exists"} objects,
// written straight as text: a plan may name a million items.
std::string plan_text(const std::vector<PlannedItem>& plan);

// What makes a planned name count as taken. `Reached`: an item a stat
// reaches through links, or a backup waiting to be put back (what the plan
// shows the page). `Anything`: also a dangling link, which the start of a
// transfer refuses too; one look per name answers both.
enum class Taken { Reached, Anything };

// The payload of the "transfer" event; `snapshot` only in the tick that
// reports the end, once both panels were listed again.
struct XferTick {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::string current;
  std::string phase;
  std::string error;
  std::optional<model::Snapshot> snapshot;
  // The names whose old folder was deleted for good, not trashed.
  std::vector<std::string> deleted{};
};
// {"done", "total", "current", "phase", "error", "snapshot"}, the snapshot
// null without one; then "deleted" only when some old folder was.
void to_json(nlohmann::ordered_json& out, const XferTick& tick);

// The phase answer: "run", "done", "cancel" or "idle", the error text, and
// "deleted" only when some old folder was deleted for good.
struct XferStatus {
  std::string phase = "idle";
  std::string error;
  std::vector<std::string> deleted{};  // as in the tick
  bool operator==(const XferStatus&) const = default;
};
void to_json(nlohmann::ordered_json& out, const XferStatus& status);

}  // namespace ks_core::transfer
