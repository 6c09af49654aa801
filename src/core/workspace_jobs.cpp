// The job half of the workspace: folder-size counts (start, paint, halt), the
// background transfer (plan, start, poll, phase), importing dropped or pasted
// paths, and the two pump threads that turn job progress into events.
//
// Everything here runs with the workspace lock held by the caller. The
// counting and transfer threads never take that lock; their progress is
// copied from the shared records (each mutex held only for its own copy) and
// every row update is then made from the copies.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "core/ops.hpp"
#include "core/ops_spelling.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "core/workspace.hpp"

namespace ks_core::workspace {

namespace {

using model::ENTRY_COUNT_INCOMPLETE;
using model::ENTRY_COUNTING;
using model::ENTRY_SIZE_KNOWN;
using model::KIND_DIR;

// The folder row whose disk name is `name`: counts name their folders by
// the bytes on disk, which no other row of the folder shares.
Entry* folder_row(Panel& panel, std::string_view name) {
  for (Entry& row : panel.entries) {
    if (row.kind == KIND_DIR && row.disk_name() == name) return &row;
  }
  return nullptr;
}

bool has_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Rows still waiting for a count go back to the unknown size.
void forget_counting(Panel& panel, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (Entry* row = folder_row(panel, name)) {
      if (!row->has(ENTRY_SIZE_KNOWN)) row->size = model::SIZE_UNKNOWN;
      row->flags &= static_cast<std::uint8_t>(~ENTRY_COUNTING);
    }
  }
}

// What one paint works on: a copy of one count's progress.
struct CountView {
  std::string path;
  std::vector<std::string> names;
  std::string current;
  std::vector<dirsize::FsRow> results;
  std::uint64_t id = 0;
  std::uint64_t bytes = 0;
  std::uint64_t last_bytes = 0;
  std::uint64_t last_rows = 0;
  std::uint32_t last_unreadable = 0;
  std::uint32_t unreadable = 0;
  Side side = Side::Left;
  bool running = false;
  bool done = false;
};

CountView view_of(const ActiveCount& c) {
  const dirsize::FsProgress& p = *c.handle.progress;
  CountView v;
  v.path = c.path;
  v.names = c.handle.names;
  v.current = p.current();
  v.results = p.results();
  v.id = c.id;
  v.bytes = p.bytes.load();
  v.last_bytes = c.last_bytes;
  v.last_rows = c.last_rows;
  v.last_unreadable = c.last_unreadable;
  v.unreadable = p.unreadable.load();
  v.side = c.side;
  v.running = p.running();
  v.done = p.phase_done();
  return v;
}

CoreError no_such_folder() { return CoreError::io("That folder does not exist"); }

constexpr auto PUMP_PERIOD = std::chrono::milliseconds(40);

template <typename T>
void spawn_pump(const char* name, std::function<std::optional<T>()> work,
                std::function<void(T)> emit, std::function<void()> wait_for_work) {
  try {
    std::thread([name, work = std::move(work), emit = std::move(emit),
                 wait = std::move(wait_for_work)] {
      ::pthread_setname_np(::pthread_self(), name);
      for (;;) {
        if (wait) wait();
        std::this_thread::sleep_for(PUMP_PERIOD);
        if (auto value = work()) emit(std::move(*value));
      }
    }).detach();
  } catch (const std::system_error&) {
    // A pump that cannot be started is simply missing.
  }
}

}  // namespace

// ---- Folder-size counts -------------------------------------------------

void Workspace::start_count(Side side, std::vector<dirsize::CountItem> items) {
  if (items.empty()) return;
  Panel& p = panel(side);
  std::erase_if(items, [&](const dirsize::CountItem& item) {
    return std::any_of(counts.begin(), counts.end(), [&](const ActiveCount& c) {
      return c.side == side && paths::same_path(c.path, p.path) &&
             has_name(c.handle.names, item.name);
    });
  });
  if (items.empty()) return;
  for (const auto& item : items) {
    if (Entry* row = folder_row(p, item.name)) {
      row->flags |= ENTRY_COUNTING;
      row->flags &= static_cast<std::uint8_t>(~ENTRY_COUNT_INCOMPLETE);
    }
  }
  dirsize::CountHandle handle = dirsize::spawn_fs_count(std::move(items));
  if (next_count_id != std::numeric_limits<std::uint64_t>::max()) ++next_count_id;
  ActiveCount count;
  count.path = p.path;
  count.handle = std::move(handle);
  count.id = next_count_id;
  count.side = side;
  counts.push_back(std::move(count));
  p.counting = true;
  p.error.clear();
  jobs_bell->ring();
}

bool Workspace::paint_count(bool force) {
  if (counts.empty()) return false;
  std::vector<CountView> views;
  views.reserve(counts.size());
  for (const ActiveCount& c : counts) views.push_back(view_of(c));

  bool changed = false;
  std::vector<std::uint64_t> to_halt, finished;
  std::vector<const CountView*> cancelled;
  for (const CountView& v : views) {
    const bool moved = v.bytes != v.last_bytes || v.unreadable != v.last_unreadable ||
                       v.results.size() != v.last_rows;
    if (!moved && !force && v.running) continue;
    changed = true;
    Panel& p = panel(v.side);
    const bool lost_row =
        !v.names.empty() && std::any_of(v.names.begin(), v.names.end(),
                                        [&](const auto& n) { return folder_row(p, n) == nullptr; });
    if (!paths::same_path(p.path, v.path) || lost_row) {
      to_halt.push_back(v.id);
      continue;
    }
    for (const auto& r : v.results) {
      Entry* row = folder_row(p, r.name);
      if (row == nullptr) continue;
      if (r.complete) {
        row->size = r.bytes;
        row->flags |= ENTRY_SIZE_KNOWN;
        row->flags &= static_cast<std::uint8_t>(~(ENTRY_COUNTING | ENTRY_COUNT_INCOMPLETE));
      } else {
        row->flags |= ENTRY_COUNT_INCOMPLETE;
        row->flags &= static_cast<std::uint8_t>(~ENTRY_COUNTING);
      }
    }
    if (v.running) {
      for (const auto& name : v.names) {
        Entry* row = folder_row(p, name);
        if (row == nullptr) continue;
        const bool has_result = std::any_of(v.results.begin(), v.results.end(),
                                            [&](const auto& r) { return r.name == name; });
        // The folder being counted shows its running total instead of the mark.
        if (has_result || (name == v.current && v.bytes != 0) || row->has(ENTRY_SIZE_KNOWN)) {
          row->flags &= static_cast<std::uint8_t>(~ENTRY_COUNTING);
        } else {
          row->flags |= ENTRY_COUNTING;
        }
      }
      if (v.bytes != 0) {
        Entry* row = folder_row(p, v.current);
        if (row != nullptr && !row->has(ENTRY_SIZE_KNOWN)) row->size = v.bytes;
      }
    }
    p.recount();
    for (ActiveCount& c : counts) {
      if (c.id != v.id) continue;
      c.last_bytes = v.bytes;
      c.last_unreadable = v.unreadable;
      c.last_rows = v.results.size();
    }
    if (v.done) {
      finished.push_back(v.id);
    } else if (!v.running) {
      cancelled.push_back(&v);
    }
  }

  for (std::uint64_t id : to_halt) halt_job(id);
  std::erase_if(counts, [&](const ActiveCount& c) {
    return std::find(finished.begin(), finished.end(), c.id) != finished.end();
  });
  for (const CountView* v : cancelled) {
    std::erase_if(counts, [&](const ActiveCount& c) { return c.id == v->id; });
    Panel& p = panel(v->side);
    forget_counting(p, v->names);
    p.counting = false;
    p.count_skipped = 0;
    p.recount();
  }

  for (Side side : {Side::Left, Side::Right}) {
    Panel& p = panel(side);
    bool any = false;
    std::uint64_t sum = 0;
    for (const ActiveCount& c : counts) {
      if (c.side != side) continue;
      any = true;
      if (c.last_unreadable != std::numeric_limits<std::uint32_t>::max()) sum += c.last_unreadable;
    }
    const auto skipped = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
    if (any != p.counting) {
      p.counting = any;
      p.count_skipped = any ? skipped : 0;
      changed = true;
    } else if (!any) {
      p.count_skipped = 0;
    } else if (p.count_skipped != skipped) {
      p.count_skipped = skipped;
      changed = true;
    }
  }
  return changed;
}

void Workspace::halt_job(std::uint64_t id) {
  auto it =
      std::find_if(counts.begin(), counts.end(), [&](const ActiveCount& c) { return c.id == id; });
  if (it == counts.end()) return;
  ActiveCount count = std::move(*it);
  counts.erase(it);
  count.handle.request_cancel();
  Panel& p = panel(count.side);
  forget_counting(p, count.handle.names);
  p.counting = false;
  p.count_skipped = 0;
  p.recount();
  p.gen = next_gen(p.gen);
  p.counting = std::any_of(counts.begin(), counts.end(),
                           [&](const ActiveCount& c) { return c.side == count.side; });
}

void Workspace::halt_if_current(Side side, const std::string& name) {
  std::vector<std::uint64_t> ids;
  for (const ActiveCount& c : counts) {
    if (c.side == side && has_name(c.handle.names, name)) ids.push_back(c.id);
  }
  for (std::uint64_t id : ids) halt_job(id);
}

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
  // The listings read to spell the target's path serve every source.
  ops::Spelling spelling;
  const int look = taken == transfer::Taken::Anything ? AT_SYMLINK_NOFOLLOW : 0;
  std::vector<transfer::PlannedItem> plan;
  plan.reserve(rows->size());
  for (std::size_t row : *rows) {
    const Entry& chosen = p.entries[row];
    const std::string source = paths::join(p.path, chosen.disk_name());
    const auto last = paths::file_name(source);
    if (!last) return model::fail(CoreError::not_found());
    auto there = [&] { return paths::join(target, *last); };
    // A file cannot hold its own target; the commit looks again at each item.
    if (chosen.kind != model::KIND_FILE) {
      if (auto outside = ops::check_not_inside(source, there(), &spelling); !outside) {
        return model::fail(outside.error());
      }
    }
    struct stat st {};
    const bool found = folder.get() >= 0 ? ::fstatat(folder.get(), last->c_str(), &st, look) == 0
                                         : ::fstatat(AT_FDCWD, there().c_str(), &st, look) == 0;
    const bool exists = found || (backups && ops::backup_waiting(there()));
    plan.push_back({text::lossy_utf8(*last), exists});
  }
  return plan;
}

void Workspace::start_transfer(std::vector<transfer::XferItem> items, bool move, bool preserve,
                               std::shared_ptr<platform::Trash> trash, ops::FileIo* io) {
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
    if (auto r = run.commit(item, target, false); !r) {
      outcome = r;
      break;
    }
  }
  if (auto finished = run.finish(); !finished && outcome) outcome = finished;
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

void JobBell::wait_past(std::uint64_t seen) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return rung_ > seen; });
}

void spawn_count_pump(std::function<std::optional<Snapshot>()> paint,
                      std::function<void(Snapshot)> emit, std::function<void()> wait_for_work) {
  spawn_pump<Snapshot>("ks-count-pump", std::move(paint), std::move(emit),
                       std::move(wait_for_work));
}

void spawn_xfer_pump(std::function<std::optional<transfer::XferTick>()> poll,
                     std::function<void(transfer::XferTick)> emit,
                     std::function<void()> wait_for_work) {
  spawn_pump<transfer::XferTick>("ks-xfer-pump", std::move(poll), std::move(emit),
                                 std::move(wait_for_work));
}

}  // namespace ks_core::workspace
