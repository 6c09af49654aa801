// One panel: its constructors, totals, tab bookkeeping, the name filter, the
// view sent to the interface, and the small path helpers of the workspace.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/listing.hpp"
#include "core/masks.hpp"
#include "core/paths.hpp"
#include "core/qs.hpp"
#include "core/space.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/trim.hpp"
#include "core/workspace.hpp"

namespace ks_core::workspace {

namespace {

using model::KIND_DIR;
using model::KIND_PARENT;

// Saturating sum. The room left above `a` is compared first, since `a + b` itself would wrap: with
// `a` five below the maximum, a `b` of 5 just reaches it and a `b` of 6 is held there.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

std::uint32_t inc_sat(std::uint32_t n) { return n == UINT32_MAX ? n : n + 1; }

std::uint32_t clamp_u32(std::size_t n) {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

// A kind past the known ones has no name.
std::string_view kind_text(std::uint8_t kind) {
  const auto& texts = model::ROW_KIND_TEXTS.texts;
  return kind < texts.size() ? texts[kind] : std::string_view{};
}

// The filter as a whole-name mask, folded once for the whole folder: a filter
// without wildcards matches names that contain it.
ops::Mask filter_mask(std::string_view filter) {
  // Typed wildcards are taken as they stand, so `*.txt` has to fit the whole name; plain `txt`
  // becomes `*txt*` and may sit anywhere in it.
  if (filter.find_first_of("*?") != std::string_view::npos) return ops::Mask(filter, false);
  std::string mask = "*";
  mask.append(filter);
  mask.push_back('*');
  return ops::Mask(mask, false);
}

// The parent row passes every filter, so it stays among the shown rows and takes a place in their
// numbering.
bool passes_mask(const Entry& row, const ops::Mask& mask) {
  return row.kind == KIND_PARENT || mask.matches(row.name);
}

// Follows links, so the device is that of the folder a link leads to. On failure `dev` is left
// untouched.
bool stat_dev(const std::string& path, dev_t& dev) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  dev = st.st_dev;
  return true;
}

}  // namespace

// Builds a panel with one tab from rows that are already sorted and filtered. A `focus` that no
// row bears leaves the cursor at its initial place, yet the tab still remembers the name.
Panel Panel::from_listed(std::string path, SortSpec order, std::vector<Entry> rows,
                         std::optional<std::string> focus, std::uint32_t prev_gen) {
  Panel p;
  if (auto space = space::volume_space(path)) {
    p.free_bytes = space->first;
    p.total_bytes = space->second;
    // The device is noted only when the space figures were read: `share_space` copies the figures
    // to the other panel on the strength of this field, and would otherwise spread figures nobody
    // had read.
    if (dev_t dev{}; stat_dev(path, dev)) p.space_device = static_cast<std::uint64_t>(dev);
  }
  p.path = std::move(path);
  p.entries = std::move(rows);
  // The row has to be found before the next line moves `focus` into the tab.
  if (focus) p.focus_disk_name(*focus);
  p.tabs.push_back(Tab{p.path, std::move(focus), order});
  p.active_tab = 0;
  p.order = order;
  p.recount();
  p.gen = next_gen(prev_gen);
  return p;
}

// A panel for a folder that cannot be listed: the error text and, unless the path has no parent,
// the one row that leads up. It gets no tab here; the first `sync_tab` on a panel without tabs
// creates one.
Panel Panel::broken(std::string path, SortSpec order, std::uint32_t prev_gen) {
  Panel p;
  path = paths::lexical_normal(path);
  auto parent = paths::parent(path);
  if (parent && !parent->empty()) {
    Entry up = listing::parent_entry();
    up.ext_off = 0;
    p.entries.push_back(std::move(up));
  }
  p.path = std::move(path);
  p.error = std::string(kBrokenText);
  p.order = order;
  p.gen = next_gen(prev_gen);
  return p;
}

// The cursor may lie past the end of the rows. A cursor of 9 with 4 rows gives 3, and an empty
// panel gives 0, which is answered first because `size() - 1` would wrap.
std::uint32_t Panel::clamped_cursor() const {
  if (entries.empty()) return 0;
  return std::min<std::uint32_t>(cursor, clamp_u32(entries.size() - 1));
}

// Unlike `clamped_cursor`, a cursor past the end gives null here, not the last row. The pointer
// goes into `entries` and lasts only until the rows are replaced or moved.
const Entry* Panel::cursor_row() const {
  return cursor < entries.size() ? &entries[cursor] : nullptr;
}

// Without a match the cursor stays where it was, so a caller that wants a fallback sets it first,
// as `restore_sort` does with 0. The name compared is the one on disk, not the one displayed.
void Panel::focus_disk_name(std::string_view disk_name) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].disk_name() == disk_name) {
      cursor = clamp_u32(i);
      return;
    }
  }
}

// Writes the panel's path, order and cursor row back into the active tab, so it belongs after any
// change to these. A cursor on the parent row is stored as no focus at all.
void Panel::sync_tab() {
  std::optional<std::string> focus;
  if (const Entry* row = cursor_row(); row && row->kind != KIND_PARENT) focus = row->disk_name();
  if (tabs.empty()) {
    tabs.push_back(Tab{path, std::move(focus), order});
    active_tab = 0;
    return;
  }
  if (active_tab >= tabs.size()) return;
  Tab& tab = tabs[active_tab];
  tab.path = path;
  tab.order = order;
  tab.focus = std::move(focus);
}

// Starts every total from zero, so it can be repeated after any change to rows or flags. Whatever
// is not a folder counts as a file, links included. A selected 10-byte file, an unselected 5-byte
// file and a selected folder counted at 100 bytes give `files_bytes` 15, `selected_bytes` 110 and
// `selected_count` 2.
void Panel::recount() {
  file_count = dir_count = selected_count = selected_files = selected_dirs = 0;
  files_bytes = selected_bytes = 0;
  for (const Entry& row : entries) {
    if (row.kind == KIND_PARENT) continue;
    const bool is_dir = row.kind == KIND_DIR;
    if (is_dir) {
      dir_count = inc_sat(dir_count);
    } else {
      file_count = inc_sat(file_count);
      if (row.size != model::SIZE_UNKNOWN) files_bytes = add_sat(files_bytes, row.size);
    }
    if (!row.has(model::ENTRY_SELECTED)) continue;
    selected_count = inc_sat(selected_count);
    if (is_dir) {
      selected_dirs = inc_sat(selected_dirs);
      // A selected folder adds bytes only once its size has been counted; until then it raises the
      // selection's count but not its bytes.
      if (row.has(model::ENTRY_SIZE_KNOWN)) selected_bytes = add_sat(selected_bytes, row.size);
    } else {
      selected_files = inc_sat(selected_files);
      if (row.size != model::SIZE_UNKNOWN) selected_bytes = add_sat(selected_bytes, row.size);
    }
  }
}

PanelView Panel::view(Side side) const {
  PanelView v;
  const std::uint32_t at = clamped_cursor();
  const bool has_rows = !entries.empty();

  if (!qs_text.empty()) {
    std::vector<std::uint32_t> hits = qs::match_list(entries, qs_text);
    v.qs_count = clamp_u32(hits.size());
    if (!hits.empty()) {
      auto it = std::find(hits.begin(), hits.end(), at);
      // The place among the hits is counted from 1: with hits at rows 2, 5 and 9 and the cursor on
      // 5 it is 2. A cursor that is on no hit is reported as 1.
      v.qs_at = it == hits.end() ? 1 : clamp_u32(it - hits.begin() + 1);
    }
  }

  if (name_filter.empty()) {
    v.total = clamp_u32(entries.size());
    v.focus_index = at;
  } else {
    const ops::Mask mask = filter_mask(name_filter);
    std::uint32_t shown = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!passes_mask(entries[i], mask)) continue;
      // The index sent out counts shown rows, not entries: if rows 0, 3 and 7 pass and the cursor
      // is on 3, it is 1. `map_display` is the way back.
      if (i == at) v.focus_index = shown;
      shown = inc_sat(shown);
    }
    v.total = shown;
  }

  if (has_rows) {
    const Entry& row = entries[at];
    v.focus_name = row.name;
    v.focus_kind = std::string(kind_text(row.kind));
    v.focus_flags = row.flags;
  }

  v.side = std::string(model::side_text(side));
  v.title = title_of(path);
  // The view carries text made valid as UTF-8, which may differ from the bytes on disk; `path` in
  // the panel keeps the real bytes and is the one to open files with.
  v.path = text::lossy_utf8(path);
  v.display_path = space::display_path(path);
  if (auto up = paths::parent(path); up && !up->empty()) v.parent = text::lossy_utf8(*up);
  v.volume = space::volume_label(path);
  v.gen = gen;
  v.sort_column = std::string(model::column_text(order.column));
  v.sort_desc = order.desc;
  v.free_bytes = free_bytes;
  v.total_bytes = total_bytes;
  v.file_count = file_count;
  v.dir_count = dir_count;
  v.files_bytes = files_bytes;
  v.selected_count = selected_count;
  v.selected_files = selected_files;
  v.selected_dirs = selected_dirs;
  v.selected_bytes = selected_bytes;
  v.qs_open = !qs_text.empty();
  v.qs_text = qs_text;
  v.qs_miss = qs_miss;
  v.tabs.reserve(tabs.size());
  for (std::size_t i = 0; i < tabs.size(); ++i)
    v.tabs.push_back({title_of(tabs[i].path), i == active_tab});
  v.error = error;
  v.counting = counting;
  v.count_skipped = count_skipped;
  v.layout = std::string(model::layout_text(layout));
  v.name_filter = name_filter;
  return v;
}

// A key that types no character changes nothing. On a miss the cursor stays on its row, while the
// text is still replaced by what `apply_char` returns.
void Panel::qs_type(std::string_view code, bool shift, std::string_view given) {
  auto ch = qs::typed_char(code, shift, given);
  if (!ch) return;
  qs::Typed typed = qs::apply_char(entries, qs_text, *ch, cursor);
  qs_text = std::move(typed.text);
  qs_miss = typed.miss;
  if (!typed.miss) cursor = typed.cursor;
}

// Deleting the last character leaves the cursor where the search had brought it, and the empty
// text is also what makes `view` report the search as closed.
void Panel::qs_backspace() {
  qs::Shortened shorter = qs::backspace(entries, qs_text);
  qs_miss = false;
  qs_text = std::move(shorter.text);
  if (!qs_text.empty() && shorter.cursor) cursor = *shorter.cursor;
}

void Panel::qs_step(std::int32_t dir) {
  if (qs_text.empty()) return;
  cursor = qs::cycle(entries, qs_text, cursor, dir);
  qs_miss = false;
}

void Panel::qs_close() {
  qs_text.clear();
  qs_miss = false;
}

// Builds the mask anew on each call, so it suits a single row; the loops over a whole folder below
// build one mask and use `passes_mask`.
bool passes_filter(const Entry& row, std::string_view filter) {
  if (filter.empty()) return true;
  return passes_mask(row, filter_mask(filter));
}

// The positions come out in ascending order, which the binary searches in `shown_place` and
// `successor` depend on. Without a filter each position is simply its own index.
std::vector<std::size_t> shown_positions(const Panel& panel) {
  std::vector<std::size_t> out;
  if (panel.name_filter.empty()) {
    out.resize(panel.entries.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
  }
  const ops::Mask mask = filter_mask(panel.name_filter);
  for (std::size_t i = 0; i < panel.entries.size(); ++i) {
    if (passes_mask(panel.entries[i], mask)) out.push_back(i);
  }
  return out;
}

std::uint32_t shown_count(const Panel& panel) {
  if (panel.name_filter.empty()) return clamp_u32(panel.entries.size());
  const ops::Mask mask = filter_mask(panel.name_filter);
  std::uint32_t n = 0;
  for (const Entry& row : panel.entries) {
    if (passes_mask(row, mask)) n = inc_sat(n);
  }
  return n;
}

// Turns a place among the shown rows into a position in `entries`. If rows 0, 3 and 7 pass the
// filter, index 1 gives 3 and index 3 is not found.
Result<std::uint32_t> map_display(const Panel& panel, std::uint32_t index) {
  if (panel.name_filter.empty()) {
    if (index < panel.entries.size()) return index;
    return model::fail(CoreError::not_found());
  }
  const ops::Mask mask = filter_mask(panel.name_filter);
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < panel.entries.size(); ++i) {
    if (!passes_mask(panel.entries[i], mask)) continue;
    if (seen == index) return static_cast<std::uint32_t>(i);
    ++seen;
  }
  return model::fail(CoreError::not_found());
}

// An index means something only in the listing it was taken from: after a reload or a new sort the
// same number may be another row. With another generation the answer is therefore none, and
// callers such as `set_cursor` are left with the name.
std::optional<std::size_t> pointed_row(const Panel& panel, std::optional<std::uint32_t> index,
                                       std::uint32_t gen) {
  if (!index || gen != panel.gen) return std::nullopt;
  auto pos = map_display(panel, *index);
  if (!pos) return std::nullopt;
  return *pos;
}

std::vector<Entry> filtered_rows(const Panel& panel) {
  if (panel.name_filter.empty()) return panel.entries;
  const ops::Mask mask = filter_mask(panel.name_filter);
  std::vector<Entry> out;
  for (const Entry& row : panel.entries) {
    if (passes_mask(row, mask)) out.push_back(row);
  }
  return out;
}

// A path with no last name, such as the root, is its own title.
std::string title_of(std::string_view path) {
  if (auto name = paths::file_name(path); name && !name->empty()) return text::lossy_utf8(*name);
  return text::lossy_utf8(path);
}

// An absolute path stands alone and a relative one is joined to `base`: from `/home/a`, `docs/`
// gives `/home/a/docs` and `/tmp//` gives `/tmp`.
std::string folder_from(std::string_view base, std::string_view typed) {
  std::string_view t = text::trim_space(typed);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  // The root loses its only slash to the loop above and gets it back here.
  if (t.empty()) return "/";
  if (paths::is_absolute(t)) return std::string(t);
  return paths::join(base, t);
}

// `HOME` counts only if it leads to an existing folder; unset, empty or pointing elsewhere, the
// root is used.
std::string starting_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    struct stat st {};
    if (::stat(home, &st) == 0 && S_ISDIR(st.st_mode)) return home;
  }
  return "/";
}

// Climbs from the folder for as long as the parent is on the same device. With a disk mounted at
// `/mnt/disk`, `/mnt/disk/a/b` climbs to `/mnt/disk` and stops there, because `/mnt` is on another
// device.
std::string volume_root_of(const std::string& path) {
  std::string canon = path;
  // Links are resolved first, since the parents of a link's own path may be on another device than
  // its target. The buffer is allocated by `realpath` and has to be freed; if it fails, the path
  // is used as given.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    canon = real;
    std::free(real);
  }
  dev_t dev{};
  if (!stat_dev(canon, dev)) return "/";
  // A folder on the system's own device is answered without climbing. A path in this list that
  // does not exist fails its `stat` and is passed over.
  for (const char* system : {"/", "/System/Volumes/Data"}) {
    dev_t other{};
    if (stat_dev(system, other) && other == dev) return "/";
  }
  std::string reached = canon;
  while (auto up = paths::parent(reached)) {
    if (up->empty()) break;
    dev_t up_dev{};
    if (!stat_dev(*up, up_dev) || up_dev != dev) break;
    reached = std::move(*up);
  }
  return reached;
}

Status writable(const std::string& folder) {
  // `access` would stop reading at an embedded NUL and so test a different, shorter path.
  if (folder.find('\0') != std::string::npos) return model::fail(CoreError::not_found());
  // A folder that does not exist fails here too and would be reported as read-only, so
  // `plan_transfer` and `import_paths` ask `is_folder` first.
  if (::access(folder.c_str(), W_OK) != 0) {
    auto name = paths::file_name(folder);
    return model::fail(CoreError::read_only(text::lossy_utf8(name ? *name : folder)));
  }
  return {};
}

// The second value is the active tab's index into the returned paths.
std::pair<std::vector<std::string>, std::uint32_t> dump_side(const Panel& panel) {
  std::vector<std::string> out;
  out.reserve(panel.tabs.size());
  for (const Tab& tab : panel.tabs) out.push_back(text::lossy_utf8(tab.path));
  return {std::move(out), clamp_u32(panel.active_tab)};
}

Result<Panel> load(platform::DirectorySource& source, const std::string& path, SortSpec order,
                   std::optional<std::string> focus, std::uint32_t prev_gen, bool show_hidden) {
  // Whatever asked for the folder (a typed path, a hotlist entry, a saved
  // tab), the panel reads and names it as the shell's `cd` would, so the
  // path line, the tab, the history and going up all agree.
  std::string folder = paths::lexical_normal(path);
  auto listed = listing::list_directory(source, folder, order);
  if (!listed) return model::fail(listed.error());
  std::vector<Entry> rows = std::move(listed->entries);
  if (!show_hidden) {
    // Dropped before the panel is built, so the cursor, the totals and the positions all refer to
    // the rows that remain. The parent row stays even if it is marked hidden.
    std::erase_if(rows, [](const Entry& row) {
      return row.kind != KIND_PARENT && row.has(model::ENTRY_HIDDEN);
    });
  }
  return Panel::from_listed(std::move(folder), order, std::move(rows), std::move(focus), prev_gen);
}

Result<Panel> load(platform::DirectorySource& source, const LoadRequest& r) {
  return load(source, r.path, r.order, r.focus, r.prev_gen, r.show_hidden);
}

// `prev_gen` is left out of the comparison: it does not affect what is read, and two panels on one
// folder then need a single read of the disk.
std::pair<Result<Panel>, Result<Panel>> load_both(platform::DirectorySource& source,
                                                  const LoadRequest& left,
                                                  const LoadRequest& right) {
  // One folder by the name `load` gives it: the copy then names it the same.
  const bool same = paths::lexical_normal(left.path) == paths::lexical_normal(right.path) &&
                    left.order == right.order && left.focus == right.focus &&
                    left.show_hidden == right.show_hidden;
  if (same) {
    Result<Panel> first = load(source, left);
    Result<Panel> second = first;
    // The copy carries a generation derived from the left panel's; the right panel's has to follow
    // from its own previous one, or an index from its old listing could pass as current.
    if (second) second->gen = next_gen(right.prev_gen);
    return {std::move(first), std::move(second)};
  }
  std::optional<Result<Panel>> first;
  std::optional<Result<Panel>> second;
  {
    // The thread writes `first` by reference while this one reads the right folder. The inner
    // block ends the handle's life before `first` is looked at, so that lookup must stay outside
    // the block.
    auto other = threads::start("ks-list-left", [&] { first.emplace(load(source, left)); });
    second.emplace(load(source, right));
  }
  if (!first) first.emplace(load(source, left));  // no thread to be had: one after the other
  return {std::move(*first), std::move(*second)};
}

}  // namespace ks_core::workspace
