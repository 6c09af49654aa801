#include "core/transfer.hpp"

#include <limits>

#include "core/jsontext.hpp"
#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace ks_core::transfer {

std::string_view phase_text(std::uint8_t phase) {
  switch (phase) {
    case PHASE_DONE:
      return "done";
    case PHASE_CANCEL:
      return "cancel";
    default:
      return "run";
  }
}

bool small_plain_file(const model::Entry& row) {
  return row.kind == model::KIND_FILE && row.size != model::SIZE_UNKNOWN && row.size > 0 &&
         row.size <= SMALL_FILE_BYTES;
}

XferHandle::XferHandle()
    : progress(std::make_shared<Progress>(0)),
      cancel_(std::make_shared<std::atomic<bool>>(false)),
      ended_(std::make_shared<Ended>()) {}

XferProgress XferHandle::snapshot() const {
  XferProgress out;
  out.phase = std::string(phase_text(progress->phase.load()));
  out.current = progress->current();
  out.error = progress->error();
  out.done = progress->done.load();
  out.total = progress->total;
  return out;
}

void Progress::set_current(std::string_view name) {
  current_.with([name](std::string& now) {
    if (text::is_valid_utf8(name)) {
      now.assign(name);
    } else {
      now = text::lossy_utf8(name);
    }
  });
}

namespace {

struct Worker {
  std::vector<XferItem> items;
  ops::Move move = ops::Move::No;
  ops::Preserve preserve = ops::Preserve::No;
  std::optional<XferHandle> after;
  CommitFn commit_fn;
  std::shared_ptr<platform::Trash> trash;
  ops::FileIo* io = nullptr;
  XferHandle handle;

  void run() {
    if (after) {
      after->wait_ended();  // never two workers over the same partial files
      after.reset();
    }
    Progress& p = *handle.progress;
    const std::atomic<bool>& cancel = *handle.cancel_;
    // The real commit keeps what belongs to the target folders for the whole
    // run; its end flushes the names the run's renames changed before the
    // phase says the run is over.
    std::optional<ops::Committer> run;
    if (!commit_fn) {
      run.emplace(ops::CommitOptions{move, preserve, &cancel, io, trash.get()});
    }
    // The items left out on the way, which end no run, then what ended it:
    // one text, its kind said once.
    std::string said;
    auto say = [&](const model::CoreError& e) {
      if (said.empty()) {
        said = e.display();
      } else {
        said += "; " + (e.text.empty() ? e.display() : e.text);
      }
    };
    auto end = [&](std::uint8_t phase, std::optional<model::CoreError> error = std::nullopt) {
      if (run) {
        if (auto finished = run->finish(); !finished && !error && phase == PHASE_DONE) {
          error = finished.error();
        }
      }
      if (phase == PHASE_CANCEL) said.clear();
      if (error) say(*error);
      // A run that ended on another failure still says which sources
      // changed while they were copied.
      if (auto changed = run ? run->changed_sources() : std::nullopt;
          changed && phase == PHASE_DONE && (!error || error->display() != changed->display())) {
        say(*changed);
      }
      if (!said.empty()) p.set_error(std::move(said));
      p.phase.store(phase);
    };
    std::size_t deleted = 0;  // old folders deleted for good so far
    for (const XferItem& item : items) {
      if (cancel.load()) return end(PHASE_CANCEL);
      p.set_current(paths::file_name_view(item.dst).value_or(""));
      // No pause after an item: the pump reads the progress every 40 ms
      // whatever the thread does.
      const model::Status r = run ? run->commit(item.src, item.dst, item.overwrite,
                                                item.listed_file ? ops::Committer::Listed::File
                                                                 : ops::Committer::Listed::Unknown)
                                  : commit_fn(item, move, preserve, cancel);
      if (run && run->deleted_for_good().size() != deleted) {
        deleted = run->deleted_for_good().size();
        std::vector<std::string> names;
        for (const std::string& target : run->deleted_for_good()) {
          names.push_back(text::lossy_utf8(paths::file_name(target).value_or("")));
        }
        p.set_deleted(std::move(names));
      }
      if (r) {
        p.done.fetch_add(1);
        continue;
      }
      if (cancel.load() || r.error().is(model::CoreError::Mark::Cancelled)) {
        return end(PHASE_CANCEL);
      }
      if (r.error().is(model::CoreError::Mark::LeftOut)) {
        say(r.error());
        continue;
      }
      return end(PHASE_DONE, r.error());
    }
    end(PHASE_DONE);
  }
};

}  // namespace

XferHandle spawn_xfer(std::vector<XferItem> items, ops::Move move, ops::Preserve preserve,
                      std::optional<XferHandle> after, CommitFn commit_fn,
                      std::shared_ptr<platform::Trash> trash, ops::FileIo* io) {
  XferHandle handle;
  const auto count = std::min<std::size_t>(items.size(), std::numeric_limits<std::uint32_t>::max());
  handle.progress = std::make_shared<Progress>(static_cast<std::uint32_t>(count));
  auto worker = std::make_shared<Worker>();
  worker->items = std::move(items);
  worker->move = move;
  worker->preserve = preserve;
  worker->after = std::move(after);
  worker->commit_fn = std::move(commit_fn);
  worker->trash = std::move(trash);
  worker->io = io;
  worker->handle = handle;
  // The thread ends with its work and holds all it uses; the workspace
  // cancels it and the exit waits for its end (`abandon`).
  auto thread = threads::start("ks-xfer", [worker]() mutable {
    const std::shared_ptr<Ended> ended = worker->handle.ended_;
    worker->run();
    worker.reset();  // what the transfer held goes before its end is told
    ended->mark();
  });
  if (thread) {
    thread->detach();
  } else {
    // Without a thread the transfer ends at once, and says why.
    if (worker->after) worker->after->wait_ended();
    handle.progress->set_error("Io: The transfer could not be started: " + thread.error().text);
    handle.progress->phase.store(PHASE_DONE);
    handle.ended_->mark();
  }
  return handle;
}

bool abandon(const std::vector<std::shared_ptr<XferHandle>>& transfers,
             std::chrono::steady_clock::time_point deadline) {
  for (const auto& t : transfers) t->cancel();
  bool all_ended = true;
  for (const auto& t : transfers) all_ended = t->ended_->wait_until(deadline) && all_ended;
  return all_ended;
}

std::string plan_text(const std::vector<PlannedItem>& plan) {
  std::string out = "[";
  out.reserve(2 + plan.size() * 40);
  for (const PlannedItem& item : plan) {
    if (out.size() > 1) out.push_back(',');
    out += "{\"name\":";
    jsontext::append_quoted(out, item.name);
    out += item.exists ? ",\"exists\":true}" : ",\"exists\":false}";
  }
  out.push_back(']');
  return out;
}

void to_json(nlohmann::ordered_json& out, const XferTick& tick) {
  out = nlohmann::ordered_json{{"done", tick.done},       {"total", tick.total},
                               {"current", tick.current}, {"phase", tick.phase},
                               {"error", tick.error},     {"snapshot", nullptr}};
  if (tick.snapshot) out["snapshot"] = *tick.snapshot;
  if (!tick.deleted.empty()) out["deleted"] = tick.deleted;
}

void to_json(nlohmann::ordered_json& out, const XferStatus& status) {
  out = nlohmann::ordered_json{{"phase", status.phase}, {"error", status.error}};
  if (!status.deleted.empty()) out["deleted"] = status.deleted;
}

model::Status commit(const XferItem& item, ops::Move move, ops::Preserve preserve,
                     const std::atomic<bool>& cancel) {
  return ops::commit_item(item.src, item.dst, move, preserve, item.overwrite, cancel);
}

}  // namespace ks_core::transfer
