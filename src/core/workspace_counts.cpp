// The folder-size counts of the workspace: starting them, painting their
// progress into the panels' rows, and stopping them.
//
// Everything here runs with the workspace lock held by the caller. The
// counting threads never take that lock; a paint first copies every count's
// progress (each progress mutex held only for its own copy) and then makes
// all row updates from the copies. Rows are found by name through an index
// of the panel's folder rows made once per paint, so a paint costs one pass
// over the rows whatever the number of counted folders.
#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/paths.hpp"
#include "core/workspace.hpp"

namespace ks_core::workspace {

namespace {

using model::ENTRY_COUNT_INCOMPLETE;
using model::ENTRY_COUNTING;
using model::ENTRY_SIZE_KNOWN;
using model::KIND_DIR;

// The folder rows of a panel by their disk name: counts name their folders
// by the bytes on disk, which no other row of the folder shares (the first
// row wins should two). Holds pointers into the rows: valid while no row is
// added or removed.
class FolderRows {
 public:
  explicit FolderRows(Panel& panel) {
    rows_.reserve(panel.entries.size());
    for (Entry& row : panel.entries) {
      if (row.kind == KIND_DIR) rows_.emplace(row.disk_name(), &row);
    }
  }
  Entry* find(std::string_view name) const {
    auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, Entry*> rows_;
};

bool has_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void clear_flags(Entry& row, std::uint8_t flags) { row.flags &= static_cast<std::uint8_t>(~flags); }

// A count taken away: its rows still waiting go back to the unknown size,
// and the panel counts nothing until its flags are brought in line again.
void forget_counting(Panel& panel, const std::vector<std::string>& names) {
  const FolderRows rows(panel);
  for (const auto& name : names) {
    if (Entry* row = rows.find(name)) {
      if (!row->has(ENTRY_SIZE_KNOWN)) row->size = model::SIZE_UNKNOWN;
      clear_flags(*row, ENTRY_COUNTING);
    }
  }
  panel.counting = false;
  panel.count_skipped = 0;
  panel.recount();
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

  // Its progress moved since the last paint looked.
  bool moved() const {
    return bytes != last_bytes || unreadable != last_unreadable || results.size() != last_rows;
  }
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

// What the paint saw of a count, for the next paint to compare with.
void record_seen(std::vector<ActiveCount>& counts, const CountView& v) {
  for (ActiveCount& c : counts) {
    if (c.id != v.id) continue;
    c.last_bytes = v.bytes;
    c.last_unreadable = v.unreadable;
    c.last_rows = v.results.size();
  }
}

// A count whose panel no longer shows its folder, or one of its folders.
bool count_is_stale(const Panel& panel, const FolderRows& rows, const CountView& v) {
  if (!paths::same_path(panel.path, v.path)) return true;
  return std::any_of(v.names.begin(), v.names.end(),
                     [&](const auto& name) { return rows.find(name) == nullptr; });
}

// The rows of the folders counted to their end.
void paint_results(const FolderRows& rows, const CountView& v) {
  for (const auto& r : v.results) {
    Entry* row = rows.find(r.name);
    if (row == nullptr) continue;
    if (r.complete) {
      row->size = r.bytes;
      row->flags |= ENTRY_SIZE_KNOWN;
      clear_flags(*row, ENTRY_COUNTING | ENTRY_COUNT_INCOMPLETE);
    } else {
      row->flags |= ENTRY_COUNT_INCOMPLETE;
      clear_flags(*row, ENTRY_COUNTING);
    }
  }
}

// While a count runs: the folders still waiting show the counting mark, and
// the folder being counted its running total instead.
void paint_running(const FolderRows& rows, const CountView& v) {
  std::unordered_set<std::string_view> finished;
  for (const auto& r : v.results) finished.insert(r.name);
  for (const auto& name : v.names) {
    Entry* row = rows.find(name);
    if (row == nullptr) continue;
    if (finished.contains(name) || (name == v.current && v.bytes != 0) ||
        row->has(ENTRY_SIZE_KNOWN)) {
      clear_flags(*row, ENTRY_COUNTING);
    } else {
      row->flags |= ENTRY_COUNTING;
    }
  }
  if (v.bytes == 0) return;
  Entry* row = rows.find(v.current);
  if (row != nullptr && !row->has(ENTRY_SIZE_KNOWN)) row->size = v.bytes;
}

// A side's `counting` flag and unreadable sum follow the counts left;
// answers whether that changed what the panel shows.
bool sync_counting(Panel& p, Side side, const std::vector<ActiveCount>& counts) {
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
    return true;
  }
  if (!any) {
    p.count_skipped = 0;
    return false;
  }
  if (p.count_skipped == skipped) return false;
  p.count_skipped = skipped;
  return true;
}

}  // namespace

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
  const FolderRows rows(p);
  for (const auto& item : items) {
    if (Entry* row = rows.find(item.name)) {
      row->flags |= ENTRY_COUNTING;
      clear_flags(*row, ENTRY_COUNT_INCOMPLETE);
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

Painted Workspace::paint_count(Repaint repaint) {
  if (counts.empty()) return Painted::Nothing;
  std::vector<CountView> views;
  views.reserve(counts.size());
  for (const ActiveCount& c : counts) views.push_back(view_of(c));

  bool changed = false;
  std::vector<std::uint64_t> to_halt, finished;
  std::vector<const CountView*> cancelled;
  std::optional<FolderRows> rows[2];  // by side, made when first needed
  for (const CountView& v : views) {
    if (!v.moved() && repaint == Repaint::IfMoved && v.running) continue;
    changed = true;
    Panel& p = panel(v.side);
    auto& index = rows[v.side == Side::Left ? 0 : 1];
    if (!index) index.emplace(p);
    if (count_is_stale(p, *index, v)) {
      to_halt.push_back(v.id);
      continue;
    }
    paint_results(*index, v);
    if (v.running) paint_running(*index, v);
    p.recount();
    record_seen(counts, v);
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
    forget_counting(panel(v->side), v->names);
  }

  for (Side side : {Side::Left, Side::Right})
    changed = sync_counting(panel(side), side, counts) || changed;
  return changed ? Painted::Changed : Painted::Nothing;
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

}  // namespace ks_core::workspace
