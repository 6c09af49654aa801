// Workspace navigation: creating the two panels, installing new listings
// with what they keep from the old ones, opening, re-reading, going up and
// through the history, the recent folders, and the item answers.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/sort.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace ks_core::workspace {

namespace {

using model::KIND_DIR;
using model::KIND_LINK;
using model::KIND_PARENT;

std::optional<std::string> cursor_name(const Panel& panel) {
  if (const Entry* row = panel.cursor_row()) return row->disk_name();
  return std::nullopt;
}

// The cursor's place among the rows the panel shows: the position of the
// first shown row at or after it (rows and shown rows are one list without a
// name filter).
std::size_t shown_place(const Panel& panel) {
  const std::uint32_t at = panel.clamped_cursor();
  if (panel.name_filter.empty()) return at;
  const std::vector<std::size_t> shown = shown_positions(panel);
  return static_cast<std::size_t>(std::lower_bound(shown.begin(), shown.end(), at) - shown.begin());
}

// The row the cursor goes to when a re-listing no longer holds the cursor's
// own row: the first shown row after it that `fresh` still holds, else the
// last one before it; none when `fresh` holds none of them.
const Entry* successor(const Panel& old, const Panel& fresh) {
  std::unordered_set<std::string_view> kept;
  kept.reserve(fresh.entries.size());
  for (const Entry& row : fresh.entries) kept.insert(row.disk_name());
  const std::vector<std::size_t> shown = shown_positions(old);
  const std::size_t at = old.clamped_cursor();
  const auto after = std::upper_bound(shown.begin(), shown.end(), at);
  for (auto i = after; i != shown.end(); ++i) {
    if (kept.contains(old.entries[*i].disk_name())) return &old.entries[*i];
  }
  for (auto i = std::lower_bound(shown.begin(), after, at); i != shown.begin();) {
    --i;
    if (kept.contains(old.entries[*i].disk_name())) return &old.entries[*i];
  }
  return nullptr;
}

// Puts the cursor on the shown row at `place`, or on the last shown row.
void put_at_shown(Panel& panel, std::size_t place) {
  if (panel.name_filter.empty()) {
    const std::size_t rows = panel.entries.size();
    panel.cursor = rows == 0 ? 0 : static_cast<std::uint32_t>(std::min(place, rows - 1));
    return;
  }
  const std::vector<std::size_t> shown = shown_positions(panel);
  panel.cursor =
      shown.empty() ? 0 : static_cast<std::uint32_t>(shown[std::min(place, shown.size() - 1)]);
}

// Selection, counted sizes and incomplete marks of a re-read folder, taken
// over by name. Only rows that carry something are remembered, so the cost
// follows the selection and the counted folders, not the folder size.
bool carry_marks(const Panel& old, Panel& fresh) {
  constexpr std::uint8_t kCountMarks = model::ENTRY_SIZE_KNOWN | model::ENTRY_COUNT_INCOMPLETE;
  std::unordered_map<std::string_view, const Entry*> remembered;
  for (const Entry& row : old.entries) {
    if (row.kind == KIND_PARENT) continue;
    const bool marked =
        row.has(model::ENTRY_SELECTED) || (row.kind == KIND_DIR && (row.flags & kCountMarks) != 0);
    if (marked) remembered.emplace(row.disk_name(), &row);
  }
  if (remembered.empty()) return false;
  bool taken = false;
  for (Entry& row : fresh.entries) {
    if (row.kind == KIND_PARENT) continue;
    auto it = remembered.find(row.disk_name());
    if (it == remembered.end()) continue;
    const Entry& was = *it->second;
    if (was.has(model::ENTRY_SELECTED)) {
      row.flags |= model::ENTRY_SELECTED;
      taken = true;
    }
    // A counted size belongs to a folder: a file that took the name of a
    // counted folder keeps its own size.
    if (row.kind == KIND_DIR && was.kind == KIND_DIR) {
      if (was.has(model::ENTRY_SIZE_KNOWN)) {
        row.size = was.size;
        row.flags |= model::ENTRY_SIZE_KNOWN;
        taken = true;
      }
      if (was.has(model::ENTRY_COUNT_INCOMPLETE)) {
        row.flags |= model::ENTRY_COUNT_INCOMPLETE;
        taken = true;
      }
    }
  }
  return taken;
}

}  // namespace

Result<Workspace> Workspace::create(std::shared_ptr<platform::DirectorySource> source,
                                    const std::string& left_folder,
                                    const std::string& right_folder) {
  auto [left, right] = load_both(*source, LoadRequest{left_folder, {}, std::nullopt, 0, false},
                                 LoadRequest{right_folder, {}, std::nullopt, 0, false});
  if (!left) return model::fail(left.error());
  if (!right) return model::fail(right.error());
  Workspace ws;
  ws.left = std::move(*left);
  ws.right = std::move(*right);
  ws.source = std::move(source);
  ws.note_recent(ws.right.path);
  ws.note_recent(ws.left.path);
  return ws;
}

Snapshot Workspace::snapshot() const {
  Snapshot s;
  s.left = left.view(Side::Left);
  s.right = right.view(Side::Right);
  s.active = std::string(model::side_text(active));
  s.seq = seq.value.fetch_add(1) + 1;
  return s;
}

void Workspace::replace_listing(Side side, Panel fresh) {
  Panel& old = panel(side);
  const bool same = paths::same_path(old.path, fresh.path);

  if (same && carry_marks(old, fresh)) fresh.recount();

  fresh.back = old.back;
  fresh.forward = old.forward;
  if (record_history && !same) {
    fresh.back.push_back(old.path);
    fresh.forward.clear();
  }
  fresh.tabs = old.tabs;
  fresh.active_tab = old.active_tab;
  fresh.layout = old.layout;
  if (same) fresh.name_filter = old.name_filter;
  fresh.sync_tab();

  old = std::move(fresh);
  Panel& now = panel(side);
  if (!same) {
    note_recent(now.path);
    if (on_new_folder) on_new_folder();
  }
  share_space(side);

  // Counts whose folder or folders are no longer shown stop at once.
  bool side_counts = false;
  for (const ActiveCount& count : counts) side_counts |= count.side == side;
  if (!side_counts) return;
  std::unordered_set<std::string_view> folder_names;
  for (const Entry& row : now.entries) {
    if (row.kind == KIND_DIR) folder_names.insert(row.disk_name());
  }
  std::vector<std::uint64_t> stale;
  for (const ActiveCount& count : counts) {
    if (count.side != side) continue;
    bool gone = !paths::same_path(count.path, now.path);
    for (const std::string& name : count.handle.names) {
      if (gone) break;
      gone = !folder_names.contains(name);
    }
    if (gone) stale.push_back(count.id);
  }
  for (std::uint64_t id : stale) halt_job(id);
  const bool remains = std::any_of(counts.begin(), counts.end(),
                                   [&](const ActiveCount& c) { return c.side == side; });
  if (remains) (void)paint_count(Repaint::Always);
}

void Workspace::share_space(Side side) {
  const Panel& fresh = panel(side);
  Panel& other = panel(model::other_side(side));
  if (!fresh.space_device || other.space_device != fresh.space_device) return;
  other.free_bytes = fresh.free_bytes;
  other.total_bytes = fresh.total_bytes;
}

Result<Snapshot> Workspace::open(Side side, const std::string& path) {
  const Panel& p = panel(side);
  auto fresh = load(*source, path, p.order, std::nullopt, p.gen, show_hidden);
  if (!fresh) return model::fail(fresh.error());
  replace_listing(side, std::move(*fresh));
  return snapshot();
}

Status Workspace::relist(Side side) {
  const Panel& p = panel(side);
  const std::optional<std::string> name = cursor_name(p);
  const std::size_t place = shown_place(p);
  auto fresh = load(*source, p.path, p.order, name, p.gen, show_hidden);
  if (!fresh) return model::fail(fresh.error());
  // The cursor follows its row by name; when the row itself has gone
  // (deleted, trashed, moved away, hidden, by this program or another), it
  // goes to the first row after it that remains (else the last before it),
  // whatever else went with it.
  const Entry* at = fresh->cursor_row();
  const bool gone = name && (at == nullptr || at->disk_name() != *name);
  std::optional<std::string> next;
  if (gone) {
    if (const Entry* row = successor(p, *fresh)) next = row->disk_name();
  }
  replace_listing(side, std::move(*fresh));
  if (gone) {
    Panel& now = panel(side);
    if (next)
      now.focus_disk_name(*next);
    else
      put_at_shown(now, place);
    now.sync_tab();
  }
  return {};
}

Result<Snapshot> Workspace::reload(Side side) {
  if (auto done = relist(side); !done) return model::fail(done.error());
  return snapshot();
}

Result<Snapshot> Workspace::up(Side side, std::uint32_t gen) {
  Panel& p = panel(side);
  if (gen != p.gen) return model::fail(CoreError::stale_gen());
  const std::string cur = p.path;
  auto parent = paths::parent(cur);
  if (!parent || parent->empty()) return snapshot();

  std::optional<std::string> focus = paths::file_name(cur);

  // Going up to the folder we came from is a step back through the history.
  const std::vector<std::string> back_before = p.back;
  const std::vector<std::string> forward_before = p.forward;
  bool walk = false;
  if (!p.back.empty() && paths::same_path(p.back.back(), *parent)) {
    p.back.pop_back();
    p.forward.push_back(cur);
    record_history = false;
    walk = true;
  }

  auto fresh = load(*source, *parent, p.order, std::move(focus), p.gen, show_hidden);
  if (!fresh) {
    // A failed walk leaves both lists exactly as they were.
    if (walk) {
      record_history = true;
      p.back = back_before;
      p.forward = forward_before;
    }
    return model::fail(fresh.error());
  }
  replace_listing(side, std::move(*fresh));
  record_history = true;
  return snapshot();
}

Result<Snapshot> Workspace::history(Side side, bool forward) {
  Panel& p = panel(side);
  std::vector<std::string>& from = forward ? p.forward : p.back;
  std::vector<std::string>& to = forward ? p.back : p.forward;
  if (from.empty()) return snapshot();
  const std::vector<std::string> back_before = p.back;
  const std::vector<std::string> forward_before = p.forward;
  std::string target = std::move(from.back());
  from.pop_back();
  to.push_back(p.path);

  record_history = false;
  auto result = open(side, target);
  record_history = true;
  if (!result) {
    Panel& still = panel(side);
    still.back = back_before;
    still.forward = forward_before;
  }
  return result;
}

void Workspace::note_recent(const std::string& path) {
  if (path.empty()) return;
  std::erase_if(recent, [&](const std::string& r) { return paths::same_path(r, path); });
  recent.insert(recent.begin(), path);
  if (recent.size() > kRecentMax) recent.resize(kRecentMax);
}

Snapshot Workspace::restore_sort(Side side, SortSpec order) {
  Panel& p = panel(side);
  const Entry* at = p.cursor_row();
  std::optional<std::string> remembered =
      at ? std::optional<std::string>(at->disk_name()) : std::nullopt;
  p.order = order;
  sort::sort_entries(p.entries, order);
  p.gen = next_gen(p.gen);
  p.cursor = 0;
  if (remembered) p.focus_disk_name(*remembered);
  p.sync_tab();
  return snapshot();
}

Snapshot Workspace::set_cursor(Side side, std::string_view name, std::optional<std::uint32_t> index,
                               std::uint32_t gen) {
  Panel& p = panel(side);
  if (name == "..") {
    // The parent row has a name no entry can have.
    p.focus_disk_name(name);
  } else if (auto row = ops::named_row(p.entries, name, pointed_row(p, index, gen))) {
    p.cursor = static_cast<std::uint32_t>(*row);
  }
  return snapshot();
}

Snapshot Workspace::set_layout(Side side, model::Layout layout) {
  panel(side).layout = layout;
  return snapshot();
}

Result<std::optional<Snapshot>> Workspace::reload_dirs(const std::vector<std::string>& dirs) {
  auto shown = [&](const std::string& folder) {
    return std::any_of(dirs.begin(), dirs.end(),
                       [&](const std::string& d) { return paths::same_path(d, folder); });
  };
  bool listed = false;
  for (Side side : {Side::Left, Side::Right}) {
    if (!shown(panel(side).path)) continue;
    if (auto done = relist(side); !done) return model::fail(done.error());
    listed = true;
  }
  if (!listed) return std::optional<Snapshot>{};
  return std::optional<Snapshot>{snapshot()};
}

Status Workspace::reload_peer(const std::string& dir, Side side) {
  const Side peer = model::other_side(side);
  if (!paths::same_path(panel(peer).path, dir)) return {};
  return relist(peer);
}

std::vector<std::string> Workspace::visible_dirs() const {
  std::vector<std::string> out{left.path};
  if (!paths::same_path(left.path, right.path)) out.push_back(right.path);
  return out;
}

Result<ItemInfo> Workspace::info_named(Side side, std::uint32_t gen, std::string_view name,
                                       std::optional<std::uint32_t> index) const {
  const Panel& p = panel(side);
  auto named = named_entry(side, gen, name, index);
  if (!named) {
    // A name that no row shows may belong to the listing the caller saw.
    const bool gone = std::none_of(p.entries.begin(), p.entries.end(),
                                   [&](const Entry& e) { return e.name == name; });
    if (gen != p.gen && gone) return model::fail(CoreError::stale_gen());
    return model::fail(named.error());
  }
  const Entry* row = *named;
  ItemInfo info;
  info.name = std::string(name);
  info.path = text::lossy_utf8(paths::join(p.path, row->disk_name()));
  info.kind = row->kind == KIND_DIR ? "Folder" : row->kind == KIND_LINK ? "Link" : "File";
  info.size = row->size;
  info.size_known = row->size != model::SIZE_UNKNOWN;
  info.mtime_ms = row->mtime;
  return info;
}

EnterOutcome Workspace::file_outcome(const std::string& path, std::string name) const {
  EnterOutcome out;
  out.snapshot = snapshot();
  out.opened_path = text::lossy_utf8(path);
  out.opened_name = std::move(name);
  return out;
}

}  // namespace ks_core::workspace
