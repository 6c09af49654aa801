// Renaming, new folders, the Trash, deleting, and the texts the confirmation
// dialogs show (the other panel's folder, the chosen items' label).
#include "app/cmd_env.hpp"
#include "core/mount_points.hpp"
#include "core/text.hpp"

namespace ks_app {

namespace {

using namespace cmd;

using ks_core::mount_points::MountPoints;
using RemoveOne = std::function<model::Status(const std::string&, const MountPoints&)>;

// Trash and delete: the paths were taken under the lock, the work runs without
// it and stops at the first failure (or when `stop` is asked, as at quit),
// then every panel showing the folder is listed again, also after a failure.
// The items are checked against one reading of the mount table.
WorkResult remove_all(CmdEnv& env, const Args& a, const std::vector<std::string>& targets,
                      const RemoveOne& remove_one, const std::stop_token& stop = {}) {
  const MountPoints mounts = MountPoints::read();
  model::Status removed;
  for (const auto& path : targets) {
    if (stop.stop_requested()) return err(CoreError::cancellation());
    removed = remove_one(path, mounts);
    if (!removed) break;
  }
  const Side side = *side_of(a);
  auto listed = env.state.with([&](Workspace& w) { return w.reload_dirs({w.panel(side).path}); });
  if (!listed) return err(listed.error());
  if (!*listed) return not_found();
  if (!removed) return err(removed.error());
  return Value(**listed);
}

}  // namespace

void register_fileop_cmds(Dispatcher& d, CmdEnvPtr env) {
  d.on("panel_rename", [env](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) {
      return answer(
          w.rename_entry(side, a.u32("gen"), a.str("name"), a.str("newName"), a.opt_u32("index")));
    });
  });
  d.on("panel_mkdir", saving_tabs(env, [env](const Args& a) -> WorkResult {
         return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) {
           return answer(w.make_folder(side, a.u32("gen"), a.str("name")));
         });
       }));

  // A Trash of many items takes a while: it runs off the main thread, so the
  // window answers other commands meanwhile.
  d.on_async("panel_trash", [env](const Args& a, Done done) {
    // The chosen items are taken now, in the order the commands came.
    auto targets = chosen_checked(*env, a);
    if (!targets) return done(Reply{false, targets.error()});
    // The errands are joined before the rest of `env` goes: it outlives the work.
    auto work = [env = env.get(), a, targets = std::move(*targets), done](std::stop_token stop) {
      auto trashed = remove_all(
          *env, a, targets,
          [env](const std::string& path, const MountPoints& mounts) -> model::Status {
            // The Trash takes an item by renaming it: a volume mounted inside
            // would go along, for whatever empties the Trash to delete.
            if (auto kept = ops::check_holds_no_mount(path, ops::MountAct::Trash, mounts); !kept) {
              return kept;
            }
            auto moved = env->trash->trash(path);
            if (!moved) return model::fail(moved.error());
            if (moved->empty())
              return model::fail(CoreError::io("The item was not moved to the Trash"));
            return {};
          },
          stop);
      done(trashed ? Reply{true, std::move(*trashed).json()} : Reply{false, trashed.error()});
    };
    auto started = env->errands.start("ks-trash", std::move(work));
    if (!started) done(refused(CoreError::io(started.error().text)));
  });
  d.on("panel_delete", [env](const Args& a) -> WorkResult {
    auto targets = chosen_checked(*env, a);
    if (!targets) return std::unexpected(targets.error());
    return remove_all(*env, a, *targets, [](const std::string& path, const MountPoints& mounts) {
      return ops::delete_path(path, &mounts);
    });
  });

  d.on("panel_dest", [env](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) -> WorkResult {
      std::string text = ks_core::text::lossy_utf8(w.panel(model::other_side(side)).path);
      if (!text.ends_with('/')) text += '/';
      return text;
    });
  });
  d.on("panel_target_label", [env](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Checked, [&](Workspace&, Side, Panel& p) -> WorkResult {
      auto rows = ops::chosen_rows(p.entries, a.str("name"), pointed(p, a));
      if (!rows) return err(rows.error());
      std::vector<std::pair<std::string, bool>> items;
      for (auto i : *rows) {
        const model::Entry& r = p.entries[i];
        items.emplace_back(r.name, r.kind == model::KIND_DIR || r.has(model::ENTRY_DIR_LINK));
      }
      return answer(ops::describe_targets(items));
    });
  });
}

}  // namespace ks_app
