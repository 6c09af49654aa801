// The hotlist, the command palette's sources and the interface preferences.
// Every change is saved at once, and a save that failed is answered; the
// hotlist is saved while its lock is held (so two saves never interleave),
// the preferences after theirs is released.
#include "app/cmd_env.hpp"
#include "core/jsontext.hpp"
#include "core/ops.hpp"
#include "core/palette.hpp"
#include "core/text.hpp"

namespace ks_app {

namespace {

using args::Args;
using ks_core::model::Side;
using ks_core::workspace::Workspace;
namespace hotlist = ks_core::hotlist;
namespace prefs = ks_core::prefs;

Value items_json(const std::vector<hotlist::HotItem>& items) {
  Value out = Value::array();
  for (const auto& item : items) out.push_back(hotlist::to_json(item, true));
  return out;
}

}  // namespace

void register_hotlist_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env) {
  d.on("hotlist_list", [env](const Args&) -> WorkResult {
    std::lock_guard lock(env->hot.mu);
    return items_json(env->hot.list.view());
  });

  d.on("hotlist_defaults",
       [](const Args&) -> WorkResult { return items_json(hotlist::Hotlist::defaults().view()); });

  d.on("hotlist_add", [env](const Args& a) -> WorkResult {
    auto side = cmd::side_of(a);
    if (!side) return cmd::not_found();
    const std::string folder = ks_core::text::lossy_utf8(
        env->state.with([&](Workspace& w) { return w.panel(*side).path; }));
    std::lock_guard lock(env->hot.mu);
    const auto status = env->hot.list.add_named(a.opt_str("name").value_or(""), folder);
    // A failed save is answered; the entry stays in memory, and the next
    // change that saves writes it too.
    if (auto saved = env->hot.list.save(env->hot.path, &env->hot.guard); !saved)
      return cmd::unsaved(saved.error());
    Value v = Value::object();
    v["path"] = folder;
    v["status"] = hotlist::ADD_STATUS_TEXTS.of(status);
    return v;
  });

  d.on("hotlist_save", [env](const Args& a) -> WorkResult {
    auto items = hotlist::items_from_json(a.record("items"));
    if (!items)
      return std::unexpected(
          args::arg_error("hotlist_save", "items", "not a list of hotlist items"));
    std::lock_guard lock(env->hot.mu);
    env->hot.list.items = std::move(*items);
    if (auto saved = env->hot.list.save(env->hot.path, &env->hot.guard); !saved) {
      return std::unexpected(hotlist::save_error_text(saved.error()));
    }
    return nullptr;
  });

  d.on("hotlist_remove", [env](const Args& a) -> WorkResult {
    std::lock_guard lock(env->hot.mu);
    env->hot.list.remove_path(a.str("path"));
    // As for hotlist_add: the change stays in memory until a save succeeds.
    if (auto saved = env->hot.list.save(env->hot.path, &env->hot.guard); !saved)
      return cmd::unsaved(saved.error());
    return nullptr;
  });

  d.on("hotlist_open", [env](const Args& a) -> WorkResult {
    auto side = cmd::side_of(a);
    if (!side) return cmd::not_found();
    const std::string& path = a.str("path");
    if (!ks_core::ops::is_folder(path)) return std::unexpected(std::string("Folder not available"));
    auto opened = env->state.with([&](Workspace& w) { return w.open(*side, path); });
    if (!opened) return cmd::err(opened.error());
    env->persist_tabs();
    return Value(*opened);
  });

  d.on("palette_sources", [env](const Args&) -> WorkResult {
    std::vector<hotlist::HotItem> entries;
    {
      std::lock_guard lock(env->hot.mu);
      entries = env->hot.list.items;
    }
    std::vector<std::string> recent;
    std::vector<ks_core::palette::PaletteTab> tabs;
    env->state.with([&](Workspace& w) {
      recent = w.recent;
      for (const auto& t : w.open_tabs()) tabs.push_back({t.path, t.side});
    });
    auto rows = env->desktop->volumes();
    return ks_core::palette::to_json(
        ks_core::palette::palette_sources_with(entries, rows, recent, tabs, env->network_shares));
  });

  d.on("ui_prefs", [env](const Args&) -> WorkResult {
    std::lock_guard lock(env->prefs.mu);
    return prefs::to_json(env->prefs.prefs);
  });

  d.on("set_ui_prefs", [env](const Args& a) -> WorkResult {
    auto read = prefs::from_json(a.record("prefs"));
    if (!read)
      return std::unexpected(args::arg_error("set_ui_prefs", "prefs", "not a preferences record"));
    prefs::UiPrefs next = prefs::UiPrefs::normalized(std::move(*read));
    bool icon_changed = false;
    bool appearance_changed = false;
    std::string path;
    {
      std::lock_guard lock(env->prefs.mu);
      icon_changed = next.app_icon != env->prefs.prefs.app_icon;
      appearance_changed = next.appearance != env->prefs.prefs.appearance;
      env->prefs.prefs = next;
      path = env->prefs.path;
    }
    if (icon_changed) env->desktop->apply_icon(next.app_icon);
    if (appearance_changed) env->desktop->apply_appearance(next.appearance);
    // The record stays in memory and the next change saves it again; a save
    // that failed is answered.
    if (auto saved = next.save(path, &env->prefs.guard); !saved) return cmd::unsaved(saved.error());
    return prefs::to_json(next);
  });
}

}  // namespace ks_app
