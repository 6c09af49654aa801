// Selection, folder sizes, sort, filter, layout, hidden files and quick
// search: the commands that change how a panel shows its folder. The sort
// order and the layouts are saved after the lock is released.
#include "app/cmd_env.hpp"
#include "app/settings.hpp"
#include "core/masks.hpp"
#include "core/sort.hpp"
#include "core/trim.hpp"

namespace ks_app {

namespace {

using namespace cmd;

// A command whose prologue includes the generation check.
template <typename Work>
Dispatcher::Sync checked(const CmdEnvPtr& env, Work work) {
  return [env, work](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Checked,
                    [&](Workspace& w, Side side, Panel& p) { return work(w, side, p, a); });
  };
}

// Every row but "..", then the counts again.
template <typename F>
void each_row(Panel& p, F f) {
  for (auto& r : p.entries) {
    if (r.kind != model::KIND_PARENT) f(r);
  }
  p.recount();
}

void set_selected(model::Entry& r, bool on) {
  r.flags = on ? (r.flags | model::ENTRY_SELECTED) : (r.flags & ~model::ENTRY_SELECTED);
}

// Toggles the row at a display index, starting or stopping its folder count
// when asked, and moves the cursor to the next shown row.
WorkResult select_one(Workspace& w, Side side, Panel& p, const Args& a) {
  auto pos = ks_core::workspace::map_display(p, a.u32("index"));
  if (!pos) return err(pos.error());
  model::Entry& row = p.entries[*pos];
  const bool selected = row.has(model::ENTRY_SELECTED);
  // Starting or stopping a count changes flags and the generation, never
  // the rows, so the row stays at its position (a name could belong to a
  // look-alike row).
  if (a.flag("calcDir") && row.kind == model::KIND_DIR && !selected &&
      !row.has(model::ENTRY_SIZE_KNOWN)) {
    w.start_count(side, {{row.disk_name(), ks_core::paths::join(p.path, row.disk_name())}});
  } else if (a.flag("calcDir") && row.kind == model::KIND_DIR && selected) {
    w.halt_if_current(side, row.disk_name());
  }
  const auto shown = ks_core::workspace::shown_positions(p);
  std::uint32_t focus = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != *pos) continue;
    if (row.kind != model::KIND_PARENT) row.flags ^= model::ENTRY_SELECTED;
    focus = static_cast<std::uint32_t>(
        row.kind == model::KIND_PARENT ? i : std::min(i + 1, shown.size() - 1));
    break;
  }
  p.recount();
  if (!shown.empty()) p.cursor = static_cast<std::uint32_t>(shown[focus]);
  Value v = Value::object();
  v["snapshot"] = w.snapshot();
  v["focus_index"] = focus;
  return v;
}

WorkResult select_span(Workspace& w, Side, Panel& p, const Args& a) {
  const auto shown = ks_core::workspace::shown_positions(p);
  auto lo = std::min(a.u32("from"), a.u32("to")), hi = std::max(a.u32("from"), a.u32("to"));
  for (std::size_t i = lo; i <= hi && i < shown.size(); ++i) {
    model::Entry& r = p.entries[shown[i]];
    if (r.kind != model::KIND_PARENT) r.flags |= model::ENTRY_SELECTED;
  }
  if (!shown.empty())
    p.cursor =
        static_cast<std::uint32_t>(shown[std::min<std::size_t>(a.u32("to"), shown.size() - 1)]);
  p.recount();
  return Value(w.snapshot());
}

// Sorts by a column (the same column again flips the direction; size and
// date start descending), keeping the cursor on the row the page focused.
WorkResult sort_by(Workspace& w, Panel& p, model::Column column, const Args& a) {
  const bool desc = column == p.order.column
                        ? !p.order.desc
                        : (column == model::Column::Size || column == model::Column::Date);
  // The focused row is found again by its disk name, which no other row of
  // the folder has.
  std::optional<std::string> focus;
  if (auto pos = ks_core::workspace::map_display(p, a.u32("focusIndex")))
    focus = p.entries[*pos].disk_name();
  p.order = {desc, column};
  ks_core::sort::sort_entries(p.entries, p.order);
  p.gen = ks_core::workspace::next_gen(p.gen);
  p.cursor = 0;
  if (focus) p.focus_disk_name(*focus);
  p.sync_tab();
  return Value(w.snapshot());
}

// A quick-search step on a panel; answers the snapshot.
template <typename Step>
Dispatcher::Sync quick_search(const CmdEnvPtr& env, Step step) {
  return [env, step](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side, Panel& p) -> WorkResult {
      step(p, a);
      return Value(w.snapshot());
    });
  };
}

// Saves a settings file of a command whose answer is the panels it changed:
// the page needs that answer to draw them, so a failed save is told apart.
void save_beside_answer(CmdEnv& env, const std::string& path, std::string_view text) {
  if (auto saved = save_text(path, text); !saved) env.shell.tell_unsaved(path, saved.error());
}

}  // namespace

void register_listing_cmds(Dispatcher& d, CmdEnvPtr env) {
  d.on("panel_select", checked(env, select_one));
  d.on("panel_select_span", checked(env, select_span));
  d.on("panel_select_all",
       checked(env, [](Workspace& w, Side, Panel& p, const Args& a) -> WorkResult {
         const bool on = a.flag("on");
         each_row(p, [on](model::Entry& r) { set_selected(r, on); });
         return Value(w.snapshot());
       }));
  d.on("panel_select_mask",
       checked(env, [](Workspace& w, Side, Panel& p, const Args& a) -> WorkResult {
         const bool on = a.flag("select");
         const std::string& mask = a.str("mask");
         each_row(p, [&](model::Entry& r) {
           if (!mask.empty() && ks_core::ops::mask_match(r.name, mask)) set_selected(r, on);
         });
         return Value(w.snapshot());
       }));
  d.on("panel_invert_selection",
       checked(env, [](Workspace& w, Side, Panel& p, const Args&) -> WorkResult {
         each_row(p, [](model::Entry& r) { r.flags ^= model::ENTRY_SELECTED; });
         return Value(w.snapshot());
       }));
  d.on("panel_calc_dirs",
       checked(env, [](Workspace& w, Side side, Panel& p, const Args&) -> WorkResult {
         std::vector<ks_core::dirsize::CountItem> items;
         for (const auto& r : p.entries) {
           if (r.kind == model::KIND_DIR && !r.has(model::ENTRY_SIZE_KNOWN)) {
             items.push_back({r.disk_name(), ks_core::paths::join(p.path, r.disk_name())});
           }
         }
         w.start_count(side, std::move(items));
         return Value(w.snapshot());
       }));
  d.on("panel_count_cancel", [env](const Args&) -> WorkResult {
    return env->state.with([](Workspace& w) {
      std::vector<std::uint64_t> ids;
      for (const auto& c : w.counts) ids.push_back(c.id);
      for (auto id : ids) w.halt_job(id);
      return Value(w.snapshot());
    });
  });

  // An unknown column is refused like an unknown side, before the lock.
  d.on("panel_set_sort", [env](const Args& a) -> WorkResult {
    auto column = model::parse_column(a.str("column"));
    if (!column) return not_found();
    WorkResult r = on_panel(*env, a, Gen::Checked, [&](Workspace& w, Side, Panel& p) {
      return sort_by(w, p, *column, a);
    });
    if (r) {
      std::string text =
          env->state.with([](Workspace& w) { return sorts_text(w.left.order, w.right.order); });
      save_beside_answer(*env, env->shell.paths().sort, text);
    }
    return r;
  });
  d.on("panel_set_filter", [env](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side, Panel& p) -> WorkResult {
      p.name_filter = std::string(ks_core::text::trim_space(a.str("text")));
      p.gen = ks_core::workspace::next_gen(p.gen);
      return Value(w.snapshot());
    });
  });
  d.on("panel_set_layout", [env](const Args& a) -> WorkResult {
    std::string text;
    WorkResult r = on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) -> WorkResult {
      Value s = Value(w.set_layout(side, model::parse_layout(a.str("layout"))));
      text = layouts_text(w.left.layout, w.right.layout);
      return s;
    });
    if (r) save_beside_answer(*env, env->shell.paths().layout, text);
    return r;
  });
  d.on("panel_toggle_hidden", [env](const Args&) -> WorkResult {
    bool on = false;
    Value s = env->state.with([&](Workspace& w) {
      w.show_hidden = !w.show_hidden;
      on = w.show_hidden;
      // A panel whose folder cannot be read again keeps its rows until the
      // next listing; the switch itself has taken effect either way.
      (void)w.relist(Side::Left);
      (void)w.relist(Side::Right);
      return Value(w.snapshot());
    });
    env->shell.host().set_checked("toggle-hidden", on);
    return s;
  });
  d.on("panel_shows_hidden", [env](const Args&) -> WorkResult {
    return env->state.with([](Workspace& w) { return w.show_hidden; });
  });

  d.on("panel_qs_type", quick_search(env, [](Panel& p, const Args& a) {
         p.qs_type(a.str("code"), a.flag("shift"), a.opt_str("key").value_or(""));
       }));
  d.on("panel_qs_backspace", quick_search(env, [](Panel& p, const Args&) { p.qs_backspace(); }));
  d.on("panel_qs_step",
       quick_search(env, [](Panel& p, const Args& a) { p.qs_step(a.i32("dir")); }));
  d.on("panel_qs_close", quick_search(env, [](Panel& p, const Args&) { p.qs_close(); }));
}

}  // namespace ks_app
