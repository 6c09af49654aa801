// The job half of the workspace: the background transfer (plan, start, poll,
// phase), importing dropped or pasted paths, and the two pump threads that
// turn job progress into events (the folder-size counts are in
// workspace_counts.cpp).
//
// Everything here runs with the workspace lock held by the caller. The
// counting and transfer threads never take that lock; their progress is
// copied from the shared records (each mutex held only for its own copy) and
// every row update is then made from the copies.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "core/ops.hpp"
#include "core/ops_spelling.hpp"
#include "core/ops_target_names.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/unique_fd.hpp"
#include "core/workspace.hpp"

namespace ks_core::workspace {

namespace {

CoreError no_such_folder() { return CoreError::io("That folder does not exist"); }

constexpr auto PUMP_PERIOD = std::chrono::milliseconds(40);

template <typename T>
threads::Thread start_pump(const char* name, std::function<std::optional<T>()> work,
                           std::function<void(T)> emit,
                           std::function<void(const std::stop_token&)> wait_for_work) {
  auto pump = threads::start(name, [work = std::move(work), emit = std::move(emit),
                                    wait = std::move(wait_for_work)](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (wait) wait(stop);
      if (!threads::rest(stop, PUMP_PERIOD)) return;
      if (auto value = work()) emit(std::move(*value));
    }
  });
  // A pump that cannot be started is simply missing.
  return pump ? std::move(*pump) : threads::Thread();
}

}  // namespace

// ---- Transfer -------------------------------------------------------------

Result<std::vector<transfer::PlannedItem>> Workspace::plan_transfer(
    Side side, std::uint32_t gen, const std::string& dest, const std::string& name,
    std::optional<std::uint32_t> index, transfer::Taken taken) {
  const Panel& p = panel(side);
  if (gen != p.gen) return model::fail(CoreError::stale_gen());
  auto rows = ops::chosen_rows(p.entries, name, pointed_row(p, index, gen));
  if (!rows) return model::fail(rows.error());
  const std::string target = folder_from(p.path, dest);
  if (!ops::is_folder(target)) return model::fail(no_such_folder());
  if (auto w = writable(target); !w) return model::fail(w.error());
  // A backup waiting to be put back holds its name too; there is none where
  // the folder holds no record of hidden copies.
  const bool backups = ops::hidden_record_in(target);
  // Each name is looked up from the target folder itself, not walked to
  // from the root again.
  const Fd folder(::open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Read once, its listing spares the look at every name it does not hold.
  const ops::TargetNames there_now(folder.get(), rows->size());
  // The listings read to spell the target's path serve every source.
  ops::Spelling spelling;
  const int look = taken == transfer::Taken::Anything ? AT_SYMLINK_NOFOLLOW : 0;
  std::vector<transfer::PlannedItem> plan;
  plan.reserve(rows->size());
  // A name that is one with an earlier chosen one on the target is taken by
  // that one's copy: the commit will not let it replace that copy.
  ops::Twins twins(rows->size());
  for (std::size_t row : *rows) {
    const Entry& chosen = p.entries[row];
    const std::string& disk = chosen.disk_name();
    auto source = [&] { return paths::join(p.path, disk); };
    // A listed name is its source's last name; only another one costs a
    // path to find it.
    std::optional<std::string> other;
    if (const auto name = paths::file_name_view(disk); !name || name->size() != disk.size()) {
      other = paths::file_name(source());
      if (!other) return model::fail(CoreError::not_found());
    }
    const std::string& last = other ? *other : disk;
    auto there = [&] { return paths::join(target, last); };
    // A file cannot hold its own target; the commit looks again at each item.
    if (chosen.kind != model::KIND_FILE) {
      if (auto outside = ops::check_not_inside(source(), there(), &spelling); !outside) {
        return model::fail(outside.error());
      }
    }
    struct stat st {};
    const bool found = there_now.may_hold(last) &&
                       (folder.get() >= 0 ? ::fstatat(folder.get(), last.c_str(), &st, look) == 0
                                          : ::fstatat(AT_FDCWD, there().c_str(), &st, look) == 0);
    const bool twin = twins.later(target, last);  // every name counts, found or not
    const bool exists = found || (backups && ops::backup_waiting(there())) || twin;
    plan.push_back({text::lossy_utf8(last), exists});
  }
  return plan;
}

void Workspace::start_transfer(std::vector<transfer::XferItem> items, ops::Move move,
                               ops::Preserve preserve, std::shared_ptr<platform::Trash> trash,
                               ops::FileIo* io) {
  std::optional<transfer::XferHandle> after;
  if (xfer && xfer->handle) xfer->handle->cancel();
  if (last_xfer) after = *last_xfer;
  auto handle = std::make_shared<transfer::XferHandle>(transfer::spawn_xfer(
      std::move(items), move, preserve, std::move(after), {}, std::move(trash), io));
  xfer = ActiveXfer{"", handle, std::numeric_limits<std::uint32_t>::max()};
  std::erase_if(unended_xfers, [](const auto& h) { return h->ended(); });
  unended_xfers.push_back(handle);
  last_xfer = std::move(handle);
  jobs_bell->ring();
}

std::vector<std::shared_ptr<transfer::XferHandle>> Workspace::cancel_transfers() {
  std::erase_if(unended_xfers, [](const auto& h) { return h->ended(); });
  for (const auto& h : unended_xfers) h->cancel();
  return unended_xfers;
}

transfer::XferStatus Workspace::transfer_status() const {
  const transfer::XferHandle* h = xfer && xfer->handle ? xfer->handle.get() : last_xfer.get();
  if (h == nullptr) return {"idle", ""};
  const transfer::XferProgress p = h->snapshot();
  return {p.phase, p.error, h->progress->deleted()};
}

std::optional<transfer::XferTick> Workspace::poll_transfer() {
  if (!xfer || !xfer->handle) return std::nullopt;
  const transfer::XferProgress p = xfer->handle->snapshot();
  if (p.done == xfer->last_done && p.phase == xfer->last_phase && p.phase == "run")
    return std::nullopt;
  xfer->last_done = p.done;
  xfer->last_phase = p.phase;
  transfer::XferTick tick{
      p.done,
      p.total,
      p.current,
      p.phase,
      p.error,
      std::nullopt,
      p.phase == "run" ? std::vector<std::string>{} : xfer->handle->progress->deleted()};
  if (p.phase != "run") {
    // `last_xfer` keeps the handle, so the outcome stays answerable.
    xfer.reset();
    // The tick carries the right side's fresh snapshot when there is one; a
    // left folder that cannot be read again keeps its rows.
    (void)relist(Side::Left);
    if (auto snap = reload(Side::Right)) tick.snapshot = std::move(*snap);
  }
  return tick;
}

// ---- Import -----------------------------------------------------------------

Result<Snapshot> Workspace::import_paths(Side side, std::uint32_t gen,
                                         const std::vector<std::string>& items, ops::FileIo* io) {
  const Panel& p = panel(side);
  if (gen != p.gen) return model::fail(CoreError::stale_gen());
  const std::string folder = p.path;
  if (!ops::is_folder(folder)) return model::fail(no_such_folder());
  if (auto w = writable(folder); !w) return model::fail(w.error());
  if (items.empty()) return model::fail(CoreError::not_found());
  Status outcome;
  // One run for all the items: a kill at any point leaves each target whole
  // or absent, never a part of a file or of a tree under its real name.
  ops::Committer run({ops::Move::No, ops::Preserve::No, nullptr, io, nullptr});
  ops::Spelling spelling;
  for (const auto& item : items) {
    struct stat st {};
    if (::stat(item.c_str(), &st) != 0) {
      outcome = model::fail(CoreError::not_found());
      break;
    }
    const auto last = paths::file_name(item);
    if (!last) {
      outcome = model::fail(CoreError::not_found());
      break;
    }
    if (auto outside = ops::check_not_inside(item, paths::join(folder, *last), &spelling);
        !outside) {
      outcome = outside;
      break;
    }
    const std::string target = paths::join(folder, *last);
    if (paths::same_path(target, item)) continue;  // already in this folder
    if (auto r = run.commit(item, target, ops::Overwrite::No); !r) {
      outcome = r;
      break;
    }
  }
  if (auto finished = run.finish(); !finished && outcome) outcome = finished;
  // As after a transfer: the right side's listing is the answer.
  (void)relist(Side::Left);
  auto right = reload(Side::Right);
  if (!right) return model::fail(right.error());
  if (!outcome) return model::fail(outcome.error());
  return right;
}

// ---- Pumps -------------------------------------------------------------------

std::uint64_t JobBell::rung() const {
  std::lock_guard lock(mu_);
  return rung_;
}

void JobBell::ring() {
  {
    std::lock_guard lock(mu_);
    ++rung_;
  }
  cv_.notify_all();
}

void JobBell::wait_past(std::uint64_t seen, const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, stop, [&] { return rung_ > seen; });
}

threads::Thread spawn_count_pump(std::function<std::optional<Snapshot>()> paint,
                                 std::function<void(Snapshot)> emit,
                                 std::function<void(const std::stop_token&)> wait_for_work) {
  return start_pump<Snapshot>("ks-count-pump", std::move(paint), std::move(emit),
                              std::move(wait_for_work));
}

threads::Thread spawn_xfer_pump(std::function<std::optional<transfer::XferTick>()> poll,
                                std::function<void(transfer::XferTick)> emit,
                                std::function<void(const std::stop_token&)> wait_for_work) {
  return start_pump<transfer::XferTick>("ks-xfer-pump", std::move(poll), std::move(emit),
                                        std::move(wait_for_work));
}

}  // namespace ks_core::workspace
