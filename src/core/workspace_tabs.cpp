// Tabs of a panel: showing, adding, closing and cycling them, restoring the
// saved set, and the lists the tabs file and the command palette take.
#include <algorithm>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace ks_core::workspace {

namespace {

// What showing the active tab of `side` reads.
LoadRequest tab_request(const Workspace& w, Side side) {
  const Panel& p = w.panel(side);
  const Tab& tab = p.tabs[p.active_tab];
  return LoadRequest{tab.path, tab.order, tab.focus, p.gen, w.show_hidden};
}

// Installs what reading the active tab gave. A tab whose folder has gone
// shows the broken panel; the other tabs stay.
void install_tab(Workspace& w, Side side, Result<Panel> fresh) {
  const Panel& p = w.panel(side);
  const Tab& tab = p.tabs[p.active_tab];
  Panel next = fresh ? std::move(*fresh) : Panel::broken(tab.path, tab.order, p.gen);
  w.replace_listing(side, std::move(next));
}

// One tab per path (name order, ascending), the one at `active_pos` (or the
// last) made active; an empty list changes nothing and answers false.
bool set_tabs(Panel& p, const std::vector<std::string>& folders, std::uint32_t active_pos) {
  if (folders.empty()) return false;
  p.tabs.clear();
  for (const std::string& folder : folders)
    p.tabs.push_back(Tab{paths::lexical_normal(folder), std::nullopt, false, Column::Name});
  p.active_tab = std::min<std::size_t>(active_pos, folders.size() - 1);
  return true;
}

}  // namespace

Result<Snapshot> Workspace::show_tab(Side side, std::size_t index) {
  Panel& p = panel(side);
  if (index >= p.tabs.size()) return model::fail(CoreError::not_found());
  p.active_tab = index;
  install_tab(*this, side, load(*source, tab_request(*this, side)));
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
  if (p.tabs.size() < 2) return model::fail(CoreError::last_tab());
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

void Workspace::restore_side(Side side, const std::vector<std::string>& paths,
                             std::uint32_t active_pos) {
  Panel& p = panel(side);
  // set_tabs leaves a valid active tab, so showing it cannot fail (a folder
  // that cannot be listed shows in the panel as broken).
  if (set_tabs(p, paths, active_pos)) (void)show_tab(side, p.active_tab);
}

Snapshot Workspace::restore_tabs(const TabDump& dump) {
  const bool left_set = set_tabs(left, dump.left, dump.left_index);
  const bool right_set = set_tabs(right, dump.right, dump.right_index);
  if (left_set && right_set) {
    // Both sides' folders are read at once (once, when they are the same).
    auto [l, r] =
        load_both(*source, tab_request(*this, Side::Left), tab_request(*this, Side::Right));
    install_tab(*this, Side::Left, std::move(l));
    install_tab(*this, Side::Right, std::move(r));
  } else if (left_set) {
    // As in restore_side, this cannot fail.
    (void)show_tab(Side::Left, left.active_tab);
  } else if (right_set) {
    (void)show_tab(Side::Right, right.active_tab);
  }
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
