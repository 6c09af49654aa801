// Copy and move: the plan the page confirms, starting, cancelling and
// following the background transfer, and the synchronous copy or move of a
// panel's chosen items into a folder. The page uses the background transfer;
// the synchronous one stays for any page that speaks the command set: it runs
// under the workspace lock, and every source is checked before the first byte
// is written.
#include <unordered_map>

#include "app/cmd_env.hpp"
#include "core/mount_points.hpp"
#include "core/transfer.hpp"

namespace ks_app {

namespace {

using namespace cmd;
namespace transfer = ks_core::transfer;
using transfer::XferAction;

// The page's flags as the commit's choices.
ops::Move move_of(const Args& a) { return a.flag("moveItems") ? ops::Move::Yes : ops::Move::No; }
ops::Preserve preserve_of(const Args& a) {
  return a.flag("preserve") ? ops::Preserve::Yes : ops::Preserve::No;
}

// The choices of the plan's items, taken in plan order. Names that are not
// UTF-8 may show alike, so several items can share one name as the page sees
// it; the page answers each item in plan order, so an item takes the choice
// of the same rank among the choices of its name (the first one for a name
// only one item has), and none when there are fewer. Found by name, so that
// a plan of many items costs no look at every earlier one.
class Choices {
 public:
  explicit Choices(const std::vector<transfer::XferChoice>& choices) {
    for (const auto& c : choices) by_name_[c.name].push_back(&c);
  }
  // The choice of the next item of the plan, named `name`.
  const transfer::XferChoice* next(const std::string& name) {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return nullptr;
    const std::size_t rank = seen_[name]++;
    return rank < it->second.size() ? it->second[rank] : nullptr;
  }

 private:
  std::unordered_map<std::string, std::vector<const transfer::XferChoice*>> by_name_;
  std::unordered_map<std::string, std::size_t> seen_;  // items of each name taken so far
};

// The steps of a background transfer: the fresh plan's items in order, each
// as its choice says (left out, overwriting, renamed to a checked new name,
// or a copy that refuses an existing target; an item without a choice is a
// copy too).
ks_core::model::Expected<std::vector<transfer::XferItem>> transfer_steps(
    Workspace& w, Side side, const Args& a, const std::vector<transfer::XferChoice>& choices) {
  // A dangling link at the target counts too.
  auto plan = w.plan_transfer(side, a.u32("gen"), a.str("dest"), a.str("name"), a.opt_u32("index"),
                              transfer::Taken::Anything);
  if (!plan) return err(plan.error());
  const Panel& p = w.panel(side);
  const std::string dest = ks_core::workspace::folder_from(p.path, a.str("dest"));
  auto rows = ops::chosen_rows(p.entries, a.str("name"), pointed(p, a));
  if (!rows) return err(rows.error());
  std::vector<transfer::XferItem> items;
  Choices chosen(choices);
  const ops::Move move = move_of(a);
  std::optional<ks_core::mount_points::MountPoints> mounts;  // read when a row first needs it
  auto no_mount = [&](const std::string& path, ops::MountAct act) {
    if (!mounts) mounts = ks_core::mount_points::MountPoints::read();
    return ops::check_holds_no_mount(path, act, *mounts);
  };
  for (std::size_t i = 0; i < plan->size() && i < rows->size(); ++i) {
    const model::Entry& row = p.entries[(*rows)[i]];
    const transfer::XferChoice* choice = chosen.next((*plan)[i].name);
    transfer::XferItem item{paths::join(p.path, row.disk_name()),
                            paths::join(dest, row.disk_name()), ops::Overwrite::No,
                            transfer::small_plain_file(row)};
    const XferAction action = choice ? choice->action : XferAction::Copy;
    if (action == XferAction::Skip) continue;
    // A mount point, and a folder that holds one, is refused before
    // anything moves; a file mounted over another one, which no listing
    // tells, is refused by its commit.
    if (move == ops::Move::Yes && row.kind != model::KIND_FILE) {
      if (auto movable = ops::check_movable(item.src); !movable) return err(movable.error());
      if (auto kept = no_mount(item.src, ops::MountAct::Move); !kept) return err(kept.error());
    }
    if (action == XferAction::Overwrite) {
      item.overwrite = ops::Overwrite::Yes;
      if ((*plan)[i].exists) {
        if (auto kept = no_mount(item.dst, ops::MountAct::Replace); !kept) return err(kept.error());
      }
    } else if (action == XferAction::Rename) {
      if (auto ok = ops::check_name(choice->new_name); !ok) return err(ok.error());
      auto renamed = ops::typed_disk_name(row.disk_name(), choice->new_name);
      if (!renamed) return err(renamed.error());
      item.dst = paths::join(dest, *renamed);
    } else if ((*plan)[i].exists) {
      return err(ops::already_exists(item.dst));
    }
    items.push_back(std::move(item));
  }
  return items;
}

WorkResult transfer_now(const CmdEnv& env, Workspace& w, Panel& p, const Args& a) {
  auto sources = chosen_paths(p, a.str("name"), pointed(p, a));
  if (!sources) return std::unexpected(sources.error());
  const std::string target = ks_core::workspace::folder_from(p.path, a.str("dest"));
  if (!ops::is_folder(target)) return err(CoreError::io("That folder does not exist"));
  const ops::Move move = move_of(a);
  std::optional<ks_core::mount_points::MountPoints> mounts;  // read for a move only
  if (move == ops::Move::Yes) mounts = ks_core::mount_points::MountPoints::read();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& src : *sources) {
    auto name = paths::file_name(src);
    if (!name) return not_found();
    std::string dst = paths::join(target, *name);
    if (auto outside = ops::check_not_inside(src, dst); !outside) return err(outside.error());
    if (move == ops::Move::Yes) {
      if (auto movable = ops::check_movable(src); !movable) return err(movable.error());
      if (auto kept = ops::check_holds_no_mount(src, ops::MountAct::Move, *mounts); !kept) {
        return err(kept.error());
      }
    }
    // A dangling link at the target is something there too.
    if (ops::exists(dst)) return err(ops::already_exists(dst));
    pairs.emplace_back(src, std::move(dst));
  }
  // A move keeps permission bits and times, as `move_path` does; the pairs
  // are one run of commits.
  const ops::Preserve preserve = move == ops::Move::Yes ? ops::Preserve::Yes : preserve_of(a);
  ops::Committer run({move, preserve, nullptr, env.io, nullptr});
  model::Status failed;
  for (const auto& [src, dst] : pairs) {
    failed = run.commit(src, dst, ops::Overwrite::No);
    if (!failed) break;
  }
  if (auto finished = run.finish(); !finished && failed) failed = finished;
  // The answer is the right panel's listing or its failure; the left panel
  // keeps what it showed when its folder cannot be read again.
  (void)w.reload(Side::Left);
  auto right = w.reload(Side::Right);
  if (!right) return err(right.error());
  if (!failed) return err(failed.error());
  return Value(*right);
}

}  // namespace

void register_transfer_cmds(Dispatcher& d, CmdEnvPtr env) {
  d.on("panel_transfer_plan", [env](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) -> WorkResult {
      auto plan =
          w.plan_transfer(side, a.u32("gen"), a.str("dest"), a.str("name"), a.opt_u32("index"));
      if (!plan) return err(plan.error());
      return Answer::written(transfer::plan_text(*plan));
    });
  });
  // Whether a new name typed for a conflicting item can be used in the
  // target folder: "invalid" when the name rules refuse it, "taken" when
  // anything (also a dangling link) is there already, else "free". Asked
  // while the conflict dialog is open, so a refused name is asked again
  // instead of failing the whole start.
  d.on("panel_transfer_name", [env](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Any, [&](Workspace&, Side, Panel& p) -> WorkResult {
      const std::string name = a.str("newName");
      if (!ops::check_name(name)) return Value("invalid");
      const std::string dest = ks_core::workspace::folder_from(p.path, a.str("dest"));
      return Value(ops::exists(paths::join(dest, name)) ? "taken" : "free");
    });
  });
  d.on("panel_transfer_start", [env](const Args& a) -> WorkResult {
    if (!side_of(a)) return not_found();
    return on_panel(*env, a, Gen::Any, [&](Workspace& w, Side side, Panel&) -> WorkResult {
      auto steps = transfer_steps(w, side, a, a.choices("choices"));
      if (!steps) return std::unexpected(steps.error());
      w.start_transfer(std::move(*steps), move_of(a), preserve_of(a), env->trash, env->io);
      return nullptr;
    });
  });
  d.on("panel_transfer_cancel", [env](const Args&) -> WorkResult {
    env->state.with([](Workspace& w) {
      if (w.xfer && w.xfer->handle) w.xfer->handle->cancel();
    });
    return nullptr;
  });
  d.on("panel_transfer_phase", [env](const Args&) -> WorkResult {
    return env->state.with([](Workspace& w) { return Value(w.transfer_status()); });
  });
  d.on("panel_transfer", [env](const Args& a) -> WorkResult {
    return on_panel(*env, a, Gen::Checked,
                    [&](Workspace& w, Side, Panel& p) { return transfer_now(*env, w, p, a); });
  });
}

}  // namespace ks_app
