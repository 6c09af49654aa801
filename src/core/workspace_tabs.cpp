// Tabs of a panel: showing, adding, closing and cycling them, restoring the
// saved set, and the lists the tabs file and the command palette take.
#include <algorithm>

#include "core/text.hpp"
#include "core/workspace.hpp"

namespace ks_core::workspace {

Result<Snapshot> Workspace::show_tab(Side side, std::size_t index) {
  Panel& p = panel(side);
  if (index >= p.tabs.size()) return model::fail(CoreError::not_found());
  const Tab tab = p.tabs[index];
  p.active_tab = index;
  auto fresh = load(*source, tab.path, tab.sort_desc, tab.sort_column, tab.focus, p.gen, show_hidden);
  // A tab whose folder has gone shows the broken panel; the other tabs stay.
  Panel next = fresh ? std::move(*fresh) : Panel::broken(tab.path, tab.sort_desc, tab.sort_column, p.gen);
  replace_listing(side, std::move(next));
  return snapshot();
}

Snapshot Workspace::new_tab(Side side) {
  active = side;
  Panel& p = panel(side);
  p.sync_tab();
  const std::size_t at = std::min(p.active_tab, p.tabs.size() - 1);
  const Tab copy = p.tabs[at];
  p.tabs.insert(p.tabs.begin() + static_cast<std::ptrdiff_t>(at) + 1, copy);
  p.active_tab = at + 1;
  return snapshot();
}

Result<Snapshot> Workspace::close_tab(Side side, std::size_t index) {
  Panel& p = panel(side);
  if (p.tabs.size() < 2) return model::fail(CoreError::io("The last tab stays open"));
  active = side;
  if (index >= p.tabs.size()) return model::fail(CoreError::not_found());
  p.tabs.erase(p.tabs.begin() + static_cast<std::ptrdiff_t>(index));
  if (index == p.active_tab) {
    const std::size_t next = std::min(index, p.tabs.size() - 1);
    return show_tab(side, next);
  }
  if (index < p.active_tab) --p.active_tab;
  return snapshot();
}

Snapshot Workspace::cycle_tab(Side side, std::int32_t dir) {
  active = side;
  Panel& p = panel(side);
  if (p.tabs.size() < 2) return snapshot();
  const auto n = static_cast<std::int64_t>(p.tabs.size());
  std::int64_t next = (static_cast<std::int64_t>(p.active_tab) + dir) % n;
  if (next < 0) next += n;
  // The position is always valid, so showing it cannot fail.
  auto shown = show_tab(side, static_cast<std::size_t>(next));
  return shown ? std::move(*shown) : snapshot();
}

void Workspace::restore_side(Side side, const std::vector<std::string>& paths, std::uint32_t active_pos) {
  if (paths.empty()) return;
  Panel& p = panel(side);
  p.tabs.clear();
  for (const std::string& path : paths) p.tabs.push_back(Tab{path, std::nullopt, false, Column::Name});
  const std::size_t at = std::min<std::size_t>(active_pos, paths.size() - 1);
  p.active_tab = at;
  (void)show_tab(side, at);
}

Snapshot Workspace::restore_tabs(const TabDump& dump) {
  restore_side(Side::Left, dump.left, dump.left_index);
  restore_side(Side::Right, dump.right, dump.right_index);
  return snapshot();
}

TabDump Workspace::dump_tabs() const {
  auto [left_tabs, left_index] = dump_side(left);
  auto [right_tabs, right_index] = dump_side(right);
  return TabDump{std::move(left_tabs), left_index, std::move(right_tabs), right_index};
}

std::vector<OpenTab> Workspace::open_tabs() const {
  std::vector<OpenTab> out;
  for (Side side : {Side::Left, Side::Right}) {
    const Panel& p = panel(side);
    if (p.tabs.empty()) {
      out.push_back(OpenTab{p.path, 0, side});
      continue;
    }
    for (std::size_t i = 0; i < p.tabs.size(); ++i) {
      out.push_back(OpenTab{p.tabs[i].path, static_cast<std::uint32_t>(i), side});
    }
  }
  return out;
}

}  // namespace ks_core::workspace
