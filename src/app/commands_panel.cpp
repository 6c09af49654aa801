// Navigation, tabs, selection, sort, filter, layout, hidden files and quick
// search: the commands that change what the panels show.
#include <cstdio>

#include "app/app.hpp"
#include "app/model.hpp"
#include "core/masks.hpp"
#include "core/paths.hpp"
#include "core/shell.hpp"
#include "core/sort.hpp"
#include "core/space.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_app {

namespace {

using args::Args;
using ks_core::model::CoreError;
using ks_core::model::Side;
using ks_core::model::Snapshot;
using ks_core::workspace::Panel;
using ks_core::workspace::Workspace;
namespace model = ks_core::model;

// Turns the error into the text the page receives. The kind is gone afterwards, so panel_enter
// tests for a denied permission before it gets here.
std::unexpected<std::string> err(const CoreError& e) { return std::unexpected(e.display()); }

std::optional<Side> side_of(const Args& a, std::string_view key = "side") {
  return model::parse_side(a.str(key));
}

// Lets a handler return a snapshot directly; the overload below does the same for calls that can
// fail. With both, one expression covers either kind of workspace call.
WorkResult snap(const Snapshot& s) { return Value(s); }

template <typename T>
WorkResult snap(const model::Result<T>& r) {
  if (!r) return err(r.error());
  return Value(*r);
}

}  // namespace

// Registers the commands that change what the panels show. Handlers that pick rows by index
// compare the page's generation first, and most answer with a fresh snapshot, from which the page
// redraws and learns the current generation. Writing to disk and calls to the desktop come after
// st.with has returned, so they do not hold up other users of the workspace.
void App::wire_panel() {
  Dispatcher& d = dispatcher_;
  AppState& st = *state_;
  const auto not_found = std::unexpected(std::string("NotFound"));

  d.on("snapshot", [&st](const Args&) -> WorkResult {
    return st.with([](Workspace& w) { return snap(w.snapshot()); });
  });

  // Commands that save the tabs after a success, once the lock is released.
  auto saving = [this](auto work) {
    // The wrapped work takes and releases the lock itself, so persist_tabs runs after it. Work
    // passed in here must therefore return only once its own st.with has ended. A failed command
    // leaves the saved tabs as they were.
    return [this, work](const Args& a) -> WorkResult {
      WorkResult r = work(a);
      if (r) persist_tabs();
      return r;
    };
  };

  d.on("panel_enter", [this, &st, not_found](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // Filled under the lock and read after it, as the file is opened only once the lock is free.
    std::string opened_path;
    auto outcome = st.with([&](Workspace& w) -> model::Result<model::EnterOutcome> {
      Panel& p = w.panel(*side);
      if (a.u32("gen") != p.gen) return model::fail(CoreError::stale_gen());
      // The page counts the rows it shows, while p.entries also holds rows that a filter hides.
      // The index has to be mapped before it is used on p.entries.
      auto pos = ks_core::workspace::map_display(p, a.u32("index"));
      if (!pos) return model::fail(pos.error());
      // A copy and not a reference, because opening a folder can replace the entries while the row
      // is still in use.
      const model::Entry row = p.entries[*pos];
      const std::string path = ks_core::paths::join(p.path, row.disk_name());
      auto as_folder = [&]() -> model::Result<model::EnterOutcome> {
        auto s = w.open(*side, path);
        if (!s) return model::fail(s.error());
        return model::EnterOutcome{*s, std::nullopt, std::nullopt};
      };
      if (row.kind == model::KIND_DIR) return as_folder();
      // The parent row goes through up() and not through a joined path, so moving up behaves the
      // same here as in panel_up.
      if (row.kind == model::KIND_PARENT) {
        auto s = w.up(*side, a.u32("gen"));
        if (!s) return model::fail(s.error());
        return model::EnterOutcome{*s, std::nullopt, std::nullopt};
      }
      if (row.kind == model::KIND_LINK) {
        // The value is true when the target is not a folder, so a present false means the link
        // leads to a folder and is entered like one.
        auto not_dir = w.source->link_target(path);
        if (not_dir && !*not_dir) return as_folder();
        // Only a denied permission is reported here. A link whose target cannot be examined for
        // another reason is handled like a file, and the opener then decides.
        if (!not_dir && not_dir.error().kind == CoreError::Kind::PermissionDenied) {
          return model::fail(CoreError::permission_denied());
        }
      }
      opened_path = path;
      return w.file_outcome(path, row.name);
    });
    if (!outcome) return err(outcome.error());
    // No opened path means the panel moved to a folder, so the tabs are saved and nothing is
    // launched. Otherwise the panel stayed where it was and the file goes to the opener.
    if (!outcome->opened_path) {
      persist_tabs();
      return Value(*outcome);
    }
    if (auto r = opener_->open(opened_path); !r) return err(r.error());
    return Value(*outcome);
  });

  d.on("panel_up", saving([&st, not_found](const Args& a) -> WorkResult {
         auto side = side_of(a);
         if (!side) return not_found;
         return st.with([&](Workspace& w) { return snap(w.up(*side, a.u32("gen"))); });
       }));
  d.on("panel_cd", saving([&st, not_found](const Args& a) -> WorkResult {
         auto side = side_of(a);
         if (!side) return not_found;
         return st.with([&](Workspace& w) {
           // The typed path is resolved against the panel's current folder, under the same lock as
           // the open, so the base cannot change between the two.
           return snap(
               w.open(*side, ks_core::shell::resolve_cd(w.panel(*side).path, a.str("path"))));
         });
       }));
  d.on("panel_root", saving([&st, not_found](const Args& a) -> WorkResult {
         auto side = side_of(a);
         if (!side) return not_found;
         return st.with([&](Workspace& w) {
           return snap(w.open(*side, ks_core::workspace::volume_root_of(w.panel(*side).path)));
         });
       }));
  d.on("panel_open_volume", saving([&st, not_found](const Args& a) -> WorkResult {
         auto side = side_of(a);
         if (!side) return not_found;
         return st.with([&](Workspace& w) -> WorkResult {
           // An id without a volume ends the command before the panel is touched.
           auto root = ks_core::space::volume_root(a.str("id"));
           if (!root) return err(root.error());
           return snap(w.open(*side, *root));
         });
       }));
  d.on("panel_history", [&st, not_found](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    return st.with([&](Workspace& w) { return snap(w.history(*side, a.flag("forward"))); });
  });
  d.on("panel_focus", [&st, not_found](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // Only the active side changes. The snapshot is taken in the same hold, so it already shows
    // the new focus.
    return st.with([&](Workspace& w) {
      w.active = *side;
      return snap(w.snapshot());
    });
  });
  d.on("panel_reread", [&st, not_found](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    return st.with([&](Workspace& w) -> WorkResult {
      // The result has two layers. An error means the reload failed, and an empty value means that
      // no open panel matched the folder. Only when both are ruled out is there a snapshot to
      // unwrap twice.
      auto r = w.reload_dirs({w.panel(*side).path});
      if (!r) return err(r.error());
      if (!*r) return err(CoreError::io("That folder is not open"));
      return snap(**r);
    });
  });
  d.on("panel_set_cursor", [&st, not_found](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    return st.with([&](Workspace& w) { return snap(w.set_cursor(*side, a.str("name"))); });
  });
  d.on("panel_tab_new", saving([&st, not_found](const Args& a) -> WorkResult {
         auto side = side_of(a);
         if (!side) return not_found;
         return st.with([&](Workspace& w) {
           // Set before the tab call, so the snapshot that call returns already has this side
           // active.
           w.active = *side;
           return snap(w.new_tab(*side));
         });
       }));
  d.on("panel_tab_close", saving([&st, not_found](const Args& a) -> WorkResult {
         auto side = side_of(a);
         if (!side) return not_found;
         return st.with([&](Workspace& w) { return snap(w.close_tab(*side, a.u32("index"))); });
       }));
  d.on("panel_tab_select", saving([&st, not_found](const Args& a) -> WorkResult {
         auto side = side_of(a);
         if (!side) return not_found;
         return st.with([&](Workspace& w) {
           w.active = *side;
           return snap(w.show_tab(*side, a.u32("index")));
         });
       }));
  d.on("panel_tab_cycle", saving([&st, not_found](const Args& a) -> WorkResult {
         auto side = side_of(a);
         if (!side) return not_found;
         return st.with([&](Workspace& w) {
           w.active = *side;
           // The step is read as a signed number, so one command can serve both directions.
           return snap(w.cycle_tab(*side, a.i32("dir")));
         });
       }));

  // --- selection ---
  auto checked = [&st, not_found](auto work) {
    // Wraps the commands that act on rows. The work runs with the lock held, after the generation
    // check, and gets the panel by reference, so it may use indexes from the page once they are
    // mapped.
    return [&st, not_found, work](const Args& a) -> WorkResult {
      auto side = side_of(a);
      if (!side) return not_found;
      return st.with([&](Workspace& w) -> WorkResult {
        Panel& p = w.panel(*side);
        if (a.u32("gen") != p.gen) return err(CoreError::stale_gen());
        return work(w, *side, p, a);
      });
    };
  };
  d.on("panel_select", checked([](Workspace& w, Side side, Panel& p, const Args& a) -> WorkResult {
         auto pos = ks_core::workspace::map_display(p, a.u32("index"));
         if (!pos) return err(pos.error());
         model::Entry& row = p.entries[*pos];
         // The state before the toggle, read now because the calls below can change the panel. The
         // name is saved for the same reason and used to find the row again.
         const bool selected = row.has(model::ENTRY_SELECTED);
         const std::string name = row.name;
         // Selecting a folder whose size is unknown starts a count, and deselecting it halts one,
         // provided the page asked for this with calcDir. Since selected is the old state, "not
         // selected" here means the row is about to be selected.
         if (a.flag("calcDir") && row.kind == model::KIND_DIR && !selected &&
             !row.has(model::ENTRY_SIZE_KNOWN)) {
           w.start_count(side, {{row.disk_name(), ks_core::paths::join(p.path, row.disk_name())}});
         } else if (a.flag("calcDir") && row.kind == model::KIND_DIR && selected) {
           w.halt_if_current(side, row.disk_name());
         }
         // Fetched again along with the shown rows, so nothing below relies on references taken
         // before the count was started or halted.
         Panel& q = w.panel(side);
         const auto shown = ks_core::workspace::shown_positions(q);
         std::uint32_t focus = 0;
         for (std::size_t i = 0; i < shown.size(); ++i) {
           model::Entry& r = q.entries[shown[i]];
           if (r.name != name) continue;
           // Exclusive or flips just the selection bit and leaves the other flags alone. The
           // parent row is not selectable.
           if (r.kind != model::KIND_PARENT) r.flags ^= model::ENTRY_SELECTED;
           // The focus moves one row down so that repeated presses walk through the list. With 5
           // shown rows, toggling row 2 gives 3, and toggling row 4 gives min(5, 4) = 4, so it
           // stays on the last row. On the parent row the focus does not move.
           focus = static_cast<std::uint32_t>(
               r.kind == model::KIND_PARENT ? i : std::min(i + 1, shown.size() - 1));
           break;
         }
         // The panel's totals depend on the selection flags, so they are recomputed after the
         // flags change and before the snapshot is taken.
         q.recount();
         // Two kinds of index meet here: the cursor is a position in q.entries, while focus counts
         // shown rows. If entries 0, 4 and 9 are shown and focus is 1, the cursor becomes 4 and
         // the page is told 1.
         if (!shown.empty()) q.cursor = static_cast<std::uint32_t>(shown[focus]);
         Value v = Value::object();
         v["snapshot"] = w.snapshot();
         v["focus_index"] = focus;
         return v;
       }));
  d.on("panel_select_span", checked([](Workspace& w, Side, Panel& p, const Args& a) -> WorkResult {
         const auto shown = ks_core::workspace::shown_positions(p);
         // The span may be dragged either way: from 5 to 2 gives lo 2 and hi 5, and rows 2 to 5
         // are selected, both ends included.
         auto lo = std::min(a.u32("from"), a.u32("to")), hi = std::max(a.u32("from"), a.u32("to"));
         // An end past the list simply stops at the last shown row. Flags are only added, so rows
         // selected earlier stay selected.
         for (std::size_t i = lo; i <= hi && i < shown.size(); ++i) {
           model::Entry& r = p.entries[shown[i]];
           if (r.kind != model::KIND_PARENT) r.flags |= model::ENTRY_SELECTED;
         }
         // The cursor follows the end the user moved to, not the larger index. The test for an
         // empty list matters because size() - 1 would wrap around to a huge number.
         if (!shown.empty())
           p.cursor = static_cast<std::uint32_t>(
               shown[std::min<std::size_t>(a.u32("to"), shown.size() - 1)]);
         p.recount();
         return snap(w.snapshot());
       }));
  // Runs f on the panel's rows except the parent, then recounts once. It walks p.entries and not
  // the shown rows, so rows hidden by a filter are changed as well.
  auto each_row = [](Panel& p, auto f) {
    for (auto& r : p.entries) {
      if (r.kind != model::KIND_PARENT) f(r);
    }
    p.recount();
  };
  d.on("panel_select_all",
       checked([each_row](Workspace& w, Side, Panel& p, const Args& a) -> WorkResult {
         const bool on = a.flag("on");
         each_row(p, [on](model::Entry& r) {
           r.flags = on ? (r.flags | model::ENTRY_SELECTED) : (r.flags & ~model::ENTRY_SELECTED);
         });
         return snap(w.snapshot());
       }));
  d.on("panel_select_mask",
       checked([each_row](Workspace& w, Side, Panel& p, const Args& a) -> WorkResult {
         const bool on = a.flag("select");
         const std::string& mask = a.str("mask");
         each_row(p, [&](model::Entry& r) {
           // An empty mask changes nothing. Rows that do not match keep their state, so several
           // masks can be applied one after another to build up a selection.
           if (mask.empty() || !ks_core::ops::mask_match(r.name, mask)) return;
           r.flags = on ? (r.flags | model::ENTRY_SELECTED) : (r.flags & ~model::ENTRY_SELECTED);
         });
         return snap(w.snapshot());
       }));
  d.on("panel_invert_selection",
       checked([each_row](Workspace& w, Side, Panel& p, const Args&) -> WorkResult {
         each_row(p, [](model::Entry& r) { r.flags ^= model::ENTRY_SELECTED; });
         return snap(w.snapshot());
       }));
  d.on("panel_calc_dirs", checked([](Workspace& w, Side side, Panel& p, const Args&) -> WorkResult {
         std::vector<ks_core::dirsize::CountItem> items;
         for (const auto& r : p.entries) {
           // Folders with a known size are left out, so running the command again does not count
           // them twice. Links to folders have another kind and are not included either.
           if (r.kind == model::KIND_DIR && !r.has(model::ENTRY_SIZE_KNOWN)) {
             items.push_back({r.disk_name(), ks_core::paths::join(p.path, r.disk_name())});
           }
         }
         w.start_count(side, std::move(items));
         return snap(w.snapshot());
       }));
  d.on("panel_count_cancel", [&st](const Args&) -> WorkResult {
    return st.with([](Workspace& w) {
      // The ids are collected first because halting a job may change w.counts, and a loop over
      // that list would then be using broken iterators.
      std::vector<std::uint64_t> ids;
      for (const auto& c : w.counts) ids.push_back(c.id);
      for (auto id : ids) w.halt_job(id);
      return snap(w.snapshot());
    });
  });

  d.on("panel_set_sort", [this, &st, not_found](const Args& a) -> WorkResult {
    auto side = side_of(a);
    auto column = model::parse_column(a.str("column"));
    if (!side || !column) return not_found;
    WorkResult r = st.with([&](Workspace& w) -> WorkResult {
      Panel& p = w.panel(*side);
      // Choosing the current column again flips the order. A new column starts descending for Size
      // and Date and ascending for the others. Coming from Name, the first click on Size gives
      // descending and the second gives ascending.
      const bool desc = *column == p.sort_column
                            ? !p.sort_desc
                            : (*column == model::Column::Size || *column == model::Column::Date);
      if (a.u32("gen") != p.gen) return err(CoreError::stale_gen());
      // The focused row is remembered by name because sorting moves it to another position. An
      // index that cannot be mapped leaves this empty, and the cursor then goes to the first
      // entry.
      std::optional<std::string> focus;
      if (auto pos = ks_core::workspace::map_display(p, a.u32("focusIndex")))
        focus = p.entries[*pos].name;
      p.sort_desc = desc;
      p.sort_column = *column;
      ks_core::sort::sort_entries(p.entries, desc, *column);
      // Sorting changes which row an index means, so the generation moves on. Requests made from
      // the old order are then refused as stale instead of hitting the wrong row.
      p.gen = ks_core::workspace::next_gen(p.gen);
      p.cursor = 0;
      if (focus) {
        for (std::size_t i = 0; i < p.entries.size(); ++i) {
          if (p.entries[i].name == *focus) {
            p.cursor = static_cast<std::uint32_t>(i);
            break;
          }
        }
      }
      p.sync_tab();
      return snap(w.snapshot());
    });
    if (r) {
      // Both sides are encoded together, since one file holds the order of both panels. The text
      // is built under the lock and written after it.
      std::string text = st.with([](Workspace& w) {
        return ks_core::sort::encode_sorts(w.left.sort_desc, w.left.sort_column, w.right.sort_desc,
                                           w.right.sort_column);
      });
      save_text(shell_.paths().sort, text);
    }
    return r;
  });
  d.on("panel_set_filter", [&st, not_found](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    return st.with([&](Workspace& w) {
      Panel& p = w.panel(*side);
      // Surrounding spaces are dropped, so a text of spaces alone becomes an empty filter.
      p.name_filter = std::string(ks_core::text::trim_space(a.str("text")));
      // A new filter changes which rows are shown and so what the page's indexes mean. The
      // generation must move on even though p.entries itself is untouched.
      p.gen = ks_core::workspace::next_gen(p.gen);
      return snap(w.snapshot());
    });
  });
  d.on("panel_set_layout", [this, &st, not_found](const Args& a) -> WorkResult {
    auto side = side_of(a);
    if (!side) return not_found;
    // The snapshot and the text for both sides come from one hold of the lock, so they agree. Both
    // are copies, which lets the file be written after the release.
    auto [s, text] = st.with([&](Workspace& w) {
      Snapshot s = w.set_layout(*side, a.str("layout"));
      return std::pair{s, layouts_text(w.left.layout, w.right.layout)};
    });
    save_text(shell_.paths().layout, text);
    return snap(s);
  });
  d.on("panel_toggle_hidden", [this, &st](const Args&) -> WorkResult {
    auto s = st.with([](Workspace& w) {
      // The setting belongs to the workspace and not to one panel, so both sides are listed again.
      // A failed listing does not stop the command.
      w.show_hidden = !w.show_hidden;
      (void)w.relist(Side::Left);
      (void)w.relist(Side::Right);
      return w.snapshot();
    });
    bool on = st.with([](Workspace& w) { return w.show_hidden; });
    // Keeps the menu's check mark in step with the setting. The host is called outside the lock.
    shell_.host().set_checked("toggle-hidden", on);
    return snap(s);
  });
  d.on("panel_shows_hidden", [&st](const Args&) -> WorkResult {
    return st.with([](Workspace& w) { return w.show_hidden; });
  });

  // --- quick search ---
  auto qs = [&st, not_found](auto step) {
    // Wraps the quick search steps, which change the panel and cannot fail. They use no row index
    // from the page, so no generation is asked for.
    return [&st, not_found, step](const Args& a) -> WorkResult {
      auto side = side_of(a);
      if (!side) return not_found;
      return st.with([&](Workspace& w) {
        step(w.panel(*side), a);
        return snap(w.snapshot());
      });
    };
  };
  d.on("panel_qs_type",
       qs([](Panel& p, const Args& a) { p.qs_type(a.str("code"), a.flag("shift")); }));
  d.on("panel_qs_backspace", qs([](Panel& p, const Args&) { p.qs_backspace(); }));
  d.on("panel_qs_step", qs([](Panel& p, const Args& a) { p.qs_step(a.i32("dir")); }));
  d.on("panel_qs_close", qs([](Panel& p, const Args&) { p.qs_close(); }));

  d.on("access_wizard_close", [this, &st](const Args& a) -> WorkResult {
    // The mark is written only when the page says the wizard was finished, so closing it early
    // leaves the file alone.
    if (a.flag("done")) save_text(shell_.paths().wizard, "1");
    auto pending = shell_.take_pending();
    // With nothing waiting to be restored the reply is null, and the page has no new snapshot to
    // draw.
    if (!pending) return nullptr;
    // Both sides are restored in one hold of the lock, so the snapshot shows them together and no
    // other command sees only one of them in place.
    return st.with([&](Workspace& w) {
      w.restore_side(Side::Left, pending->left, pending->left_index);
      w.restore_side(Side::Right, pending->right, pending->right_index);
      return snap(w.snapshot());
    });
  });

  d.on_async("pick_folder", [this, &st, not_found](const Args& a, Done done) {
    auto side = side_of(a);
    if (!side) return done(Reply{false, "NotFound"});
    // The answer comes later through the callback, so side and done are copied into it. The lock
    // is taken only once a folder has been chosen, so the workspace stays usable while the dialog
    // is open.
    shell_.host().choose_folder(
        "Open Folder", [this, &st, side, done](std::optional<std::string> folder) {
          // Closing the dialog without a choice is a success with null, so the page does not show
          // an error for it.
          if (!folder) return done(Reply{true, "null"});
          auto r = st.with([&](Workspace& w) { return w.open(*side, *folder); });
          if (!r) return done(Reply{false, r.error().display()});
          // Saved after the open has succeeded and its lock is released, the same order that the
          // saving wrapper keeps. This handler answers through done, so it cannot use that
          // wrapper.
          persist_tabs();
          done(Reply{true, json_text(Value(*r))});
        });
  });
  (void)not_found;
}

}  // namespace ks_app
