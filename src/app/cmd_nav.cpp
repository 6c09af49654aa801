// The snapshot, navigation and tab commands: entering rows, going up, typed
// folders, volumes, history, focus, re-reading, the cursor, the tabs, the
// folder dialog and giving back the tabs held for the access wizard.
#include "app/cmd_env.hpp"
#include "app/settings.hpp"
#include "core/shell.hpp"
#include "core/space.hpp"

namespace ks_app {

namespace {

using namespace cmd;
using ks_core::platform::LinkTarget;

// Enters the row at a display index: a folder (or a link to one) is opened,
// "..", goes up, anything else is handed to the opener after the lock is
// released. The tabs are saved only when a folder was entered.
WorkResult enter(CmdEnv& env, const Args& a) {
  // Filled under the lock and read after it: the row's path is needed once the panel can no longer
  // be looked at.
  std::string opened_path;
  auto outcome = on_panel(
      env, a, Gen::Checked,
      [&](Workspace& w, Side side, Panel& p) -> ks_core::model::Expected<model::EnterOutcome> {
        // The page counts shown rows, while p.entries also holds the ones not shown, so the index
        // is mapped before use. The generation check in on_panel has already refused an index from
        // an older listing.
        auto pos = ks_core::workspace::map_display(p, a.u32("index"));
        if (!pos) return err(pos.error());
        // A copy, so the row does not depend on p.entries while the workspace calls below change
        // the panel.
        const model::Entry row = p.entries[*pos];
        // Built from the disk name, since the shown name may be shared by a look-alike row. The
        // shown name goes only into the file outcome.
        const std::string path = ks_core::paths::join(p.path, row.disk_name());
        // Turns a navigation result into an outcome with no opened path, which is how the code
        // after the lock tells a folder from a file.
        auto entered = [](const model::Result<model::Snapshot>& s)
            -> ks_core::model::Expected<model::EnterOutcome> {
          if (!s) return err(s.error());
          return model::EnterOutcome{*s, std::nullopt, std::nullopt};
        };
        if (row.kind == model::KIND_DIR) return entered(w.open(side, path));
        if (row.kind == model::KIND_PARENT) return entered(w.up(side, a.u32("gen")));
        // Only a link to a folder is entered. A refused permission is answered as an error, while
        // a link to a file, or one whose target fails for another reason, falls through to the
        // opener like a plain file.
        if (row.kind == model::KIND_LINK) {
          auto target = w.source->link_target(path);
          if (target && *target == LinkTarget::Folder) return entered(w.open(side, path));
          if (!target && target.error().kind == CoreError::Kind::PermissionDenied) {
            return err(CoreError::permission_denied());
          }
        }
        opened_path = path;
        return w.file_outcome(path, row.name);
      });
  if (!outcome) return std::unexpected(outcome.error());
  // No opened path means a folder was entered or left through "..", so the tabs changed and are
  // saved.
  if (!outcome->opened_path) {
    env.persist_tabs();
    return Value(*outcome);
  }
  // Runs without the workspace lock, so a slow opener does not hold up other commands. If it
  // fails, the error is answered in place of the outcome.
  if (auto r = env.opener->open(opened_path); !r) return err(r.error());
  return Value(*outcome);
}

// A panel command answering the workspace's result, without a generation
// check of its own.
template <typename Step>
Dispatcher::Sync panel_step(const CmdEnvPtr& env, Step step) {
  // Both are captured by value, because the handler is called after this function has returned.
  return [env, step](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Any,
                    [&](Workspace& w, Side side, Panel& p) { return step(w, side, p, a); });
  };
}

}  // namespace

void register_nav_cmds(Dispatcher& d, CmdEnvPtr env) {
  d.on("snapshot", [env](const Args&) -> WorkResult {
    return env->state.with([](Workspace& w) { return Value(w.snapshot()); });
  });

  d.on("panel_enter", [env](const Args& a) { return enter(*env, a); });

  d.on("panel_up",
       saving_tabs(env, panel_step(env, [](Workspace& w, Side s, Panel&, const Args& a) {
                     // The page's generation is handed to the workspace here, as panel_step itself
                     // checks none.
                     return answer(w.up(s, a.u32("gen")));
                   })));
  d.on("panel_cd",
       saving_tabs(env, panel_step(env, [](Workspace& w, Side s, Panel& p, const Args& a) {
                     // The typed text is resolved against the panel's folder under the same lock
                     // as the open, so the folder cannot change between the two.
                     return answer(w.open(s, ks_core::shell::resolve_cd(p.path, a.str("path"))));
                   })));
  d.on("panel_root",
       saving_tabs(env, panel_step(env, [](Workspace& w, Side s, Panel& p, const Args&) {
                     return answer(w.open(s, ks_core::workspace::volume_root_of(p.path)));
                   })));
  d.on("panel_open_volume",
       saving_tabs(env,
                   panel_step(env, [](Workspace& w, Side s, Panel&, const Args& a) -> WorkResult {
                     // An id that gives no root is answered before the open, so the panel keeps
                     // its folder.
                     auto root = ks_core::space::volume_root(a.str("id"));
                     if (!root) return err(root.error());
                     return answer(w.open(s, *root));
                   })));
  d.on("panel_history", panel_step(env, [](Workspace& w, Side s, Panel&, const Args& a) {
         return answer(w.history(s, a.flag("forward")));
       }));
  d.on("panel_focus", panel_step(env, [](Workspace& w, Side s, Panel&, const Args&) -> WorkResult {
         w.active = s;
         return Value(w.snapshot());
       }));
  d.on("panel_reread", panel_step(env, [](Workspace& w, Side, Panel& p, const Args&) -> WorkResult {
         auto r = w.reload_dirs({p.path});
         // Two layers are unwrapped: the outer one holds a failed reload, the inner one is empty
         // when no panel shows the folder.
         if (!r) return err(r.error());
         if (!*r) return err(CoreError::io("That folder is not open"));
         return Value(**r);
       }));
  d.on("panel_set_cursor",
       panel_step(env, [](Workspace& w, Side s, Panel&, const Args& a) -> WorkResult {
         // A missing index is passed on as absent, a missing generation as 0.
         return Value(
             w.set_cursor(s, a.str("name"), a.opt_u32("index"), a.opt_u32("gen").value_or(0)));
       }));

  d.on(
      "panel_tab_new",
      saving_tabs(env, panel_step(env, [](Workspace& w, Side s, Panel&, const Args&) -> WorkResult {
                    w.active = s;
                    return Value(w.new_tab(s));
                  })));
  d.on("panel_tab_close",
       saving_tabs(env, panel_step(env, [](Workspace& w, Side s, Panel&, const Args& a) {
                     return answer(w.close_tab(s, a.u32("index")));
                   })));
  d.on("panel_tab_select",
       saving_tabs(env, panel_step(env, [](Workspace& w, Side s, Panel&, const Args& a) {
                     w.active = s;
                     return answer(w.show_tab(s, a.u32("index")));
                   })));
  d.on("panel_tab_cycle",
       saving_tabs(env,
                   panel_step(env, [](Workspace& w, Side s, Panel&, const Args& a) -> WorkResult {
                     w.active = s;
                     return Value(w.cycle_tab(s, a.i32("dir")));
                   })));

  d.on_async("pick_folder", [env](const Args& a, Done done) {
    auto side = side_of(a);
    // Checked before the dialog appears, so a bad side is refused without asking the user for a
    // folder.
    if (!side) return done(refused(CoreError::not_found()));
    // The answer comes from the callback, which may run after this handler has returned, so it
    // holds its own copies of env, side and done. The workspace is not locked while the dialog is
    // open.
    env->shell.host().choose_folder(
        "Open Folder", [env, side, done](std::optional<std::string> folder) {
          // A dismissed dialog is a success answered with JSON null: nothing is opened and no tabs
          // are saved.
          if (!folder) return done(Reply{true, "null"});
          auto r = env->state.with([&](Workspace& w) { return w.open(*side, *folder); });
          if (!r) return done(refused(r.error()));
          env->persist_tabs();
          done(Reply{true, ks_core::jsontext::compact(Value(*r))});
        });
  });

  d.on("access_wizard_close", [env](const Args& a) -> WorkResult {
    // The wizard closes and the held tabs are shown all the same: a marker
    // that could not be saved is told apart (the wizard comes again at the
    // next start).
    if (a.flag("done")) {
      const std::string& marker = env->shell.paths().wizard;
      if (auto saved = save_text(marker, "1"); !saved)
        env->shell.tell_unsaved(marker, saved.error());
    }
    auto pending = env->shell.take_pending();
    // With no tabs held the answer is null and the panels stay as they are.
    if (!pending) return nullptr;
    // Both sides are restored under one lock, so no other command sees one side restored and the
    // other not yet.
    return env->state.with([&](Workspace& w) {
      w.restore_side(Side::Left, pending->left, pending->left_index);
      w.restore_side(Side::Right, pending->right, pending->right_index);
      return Value(w.snapshot());
    });
  });
}

}  // namespace ks_app
