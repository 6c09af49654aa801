// The viewer, opening in an editor, item information, revealing, the
// terminal, shell lines and Quick Look. The viewer reads its file under the
// workspace lock; opening, revealing, the terminal and shell lines run with
// it released.

#include "app/cmd_env.hpp"
#include "core/shell.hpp"
#include "core/text.hpp"

namespace ks_app {

namespace {

using namespace cmd;

// The folder the terminal opens in: a named folder (or link to one), else
// the panel's folder. A stale generation counts only for a name that is gone.
ks_core::model::Expected<std::string> terminal_folder(Workspace& w, Side side, Panel& p,
                                                      const Args& a) {
  const std::string& name = a.str("name");
  if (name.empty() || name == "..") return p.path;
  auto info = w.info_named(side, a.u32("gen"), name, a.opt_u32("index"));
  if (!info) {
    // A name several rows show, with no row pointed at, opens nowhere.
    if (info.error().kind != CoreError::Kind::NotFound) return err(info.error());
    return p.path;
  }
  const model::Entry* row = *w.named_entry(side, a.u32("gen"), name, a.opt_u32("index"));
  if (row->kind == model::KIND_DIR || row->has(model::ENTRY_DIR_LINK)) {
    return paths::join(p.path, row->disk_name());
  }
  return p.path;
}

}  // namespace

void register_open_cmds(Dispatcher& d, CmdEnvPtr env) {
  d.on("panel_view", [env](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) {
      return answer(w.view_entry(side, a.u32("gen"), a.str("name"), a.opt_u32("index")));
    });
  });

  d.on("panel_edit", [env](const Args& a) -> WorkResult {
    auto target = on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) {
      auto t = w.edit_target(side, a.u32("gen"), a.str("name"), a.opt_u32("index"));
      return t ? ks_core::model::Expected<std::pair<std::string, std::string>>(*t) : err(t.error());
    });
    if (!target) return std::unexpected(target.error());
    if (auto r = env->opener->open(target->first); !r) return err(r.error());
    Value v = Value::object();
    v["path"] = ks_core::text::lossy_utf8(target->first);
    v["name"] = target->second;
    return v;
  });

  d.on("panel_info", [env](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) {
      return answer(w.info_named(side, a.u32("gen"), a.str("name"), a.opt_u32("index")));
    });
  });

  d.on("panel_reveal", [env](const Args& a) -> WorkResult {
    auto path =
        on_panel(*env, a, Gen::Any,
                 [&](Workspace& w, Side side, Panel& p) -> ks_core::model::Expected<std::string> {
                   auto info = w.info_named(side, a.u32("gen"), a.str("name"), a.opt_u32("index"));
                   if (!info) return err(info.error());
                   const model::Entry* row =
                       *w.named_entry(side, a.u32("gen"), a.str("name"), a.opt_u32("index"));
                   return paths::join(p.path, row->disk_name());
                 });
    if (!path) return std::unexpected(path.error());
    if (auto r = env->reveal(*path); !r) return err(r.error());
    return ks_core::text::lossy_utf8(*path);
  });

  d.on("panel_terminal", [env](const Args& a) -> WorkResult {
    auto folder = on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel& p) {
      return terminal_folder(w, side, p, a);
    });
    if (!folder) return std::unexpected(folder.error());
    if (auto r = env->terminal(*folder); !r) return err(r.error());
    return ks_core::text::lossy_utf8(*folder);
  });

  // A shell line runs off the main thread, so a slow command never freezes
  // the window; its output is bounded by the shell runner.
  d.on_async("run_shell_cmd", [env](const Args& a, Done done) {
    auto side = side_of(a);
    if (!side) return done(refused(CoreError::not_found()));
    std::string folder = env->state.with([&](Workspace& w) { return w.panel(*side).path; });
    auto started = env->errands.start(
        "ks-shell-cmd", [folder, command = a.str("command"), done](std::stop_token stop) {
          auto out = ks_core::shell::run_shell(folder, command, stop);
          done(out ? Reply{true, ks_core::jsontext::compact(Value(*out))} : refused(out.error()));
        });
    if (!started) done(refused(CoreError::io(started.error().text)));
  });

  d.on("quick_look", [env](const Args& a) -> WorkResult {
    if (!side_of(a)) return not_found();
    // A stale generation or nothing chosen shows nothing. The previewer gets
    // the paths' bytes, so a name that is not UTF-8 is shown, and never a
    // file whose name merely looks the same.
    auto chosen = chosen_checked(*env, a);
    // The previewer toggles unless the page asks it to follow the cursor.
    env->preview(chosen ? std::move(*chosen) : std::vector<std::string>{}, !a.flag("follow"));
    return nullptr;
  });
}

}  // namespace ks_app
