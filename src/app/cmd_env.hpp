// What the command groups (cmd_*.cpp) work on: the workspace state, the
// shell, the hotlist, preferences and find states, the opener and the Trash,
// and the system services behind one narrow interface so tests can stand in
// for share mounting.
//
// Each group registers its commands with `register_*_cmds(Dispatcher&, env)`;
// the lambdas keep the shared `CmdEnv` alive for as long as the dispatcher
// lives. No command holds two of the mutexes below at once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/dispatch.hpp"
#include "app/model.hpp"
#include "app/shell.hpp"
#include "core/find.hpp"
#include "core/hotlist.hpp"
#include "core/jsontext.hpp"
#include "core/model.hpp"
#include "core/network.hpp"
#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/prefs.hpp"
#include "core/space.hpp"
#include "core/threads.hpp"

namespace ks_app {

// The system services the places commands use, behind one interface so tests
// can stand in for share mounting and the mount table. Called on the main
// thread with no state lock held.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Share mounting. `start_mount` fails with an error text when the mount
  // could not even start; otherwise the outcome lands on the mount board later.
  virtual ks_core::model::Expected<void> start_mount(std::uint64_t id, const std::string& url) = 0;
  virtual void cancel_mount(std::uint64_t id) = 0;
  // Nothing when the system cannot tell.
  virtual std::optional<bool> volume_is_local(const std::string& folder) = 0;
  virtual std::vector<ks_core::space::MountedVolume> mounted_volumes() = 0;
  virtual ks_core::network::MountFacts probe_mount(const std::string& folder) = 0;
  // Starts unmounting the share at `folder`; the error text when it cannot.
  virtual ks_core::model::Expected<void> unmount(const std::string& folder) = 0;
  virtual std::vector<ks_core::space::VolumeChoice> volumes() = 0;
  // Applies the application icon choice.
  virtual void apply_icon(const std::string& choice) = 0;
  // Gives the desktop's own parts of the window the page's appearance
  // ("system", "light" or "dark").
  virtual void apply_appearance(const std::string& appearance) = 0;
};

// The desktop of this machine (GTK clipboard, GIO, D-Bus, the mount table).
std::unique_ptr<Desktop> system_desktop();

// Each settings file's guard keeps a file that could not be read at start-up
// beside before the first save over it.
struct HotState {
  std::mutex mu;
  std::string path;  // "hotlist.json"
  ks_core::hotlist::Hotlist list;
  ks_core::files::WriteGuard guard;
};

struct PrefsState {
  std::mutex mu;
  std::string path;  // "ui-prefs.json"
  ks_core::prefs::UiPrefs prefs;
  ks_core::files::WriteGuard guard;
};

struct FindState {
  std::mutex mu;
  std::optional<ks_core::find::FindHandle> search;
};

struct CmdEnv {
  AppState& state;
  Shell& shell;
  std::unique_ptr<Desktop> desktop;
  std::function<void()> persist_tabs;  // saves "tabs.json" (skipped while tabs are held)
  // Opens files with their default application; moves items to the Trash.
  // Called with no state lock held.
  std::shared_ptr<ks_core::platform::Opener> opener;
  std::shared_ptr<ks_core::platform::Trash> trash;
  // The file-system seam of the commands that copy or move (drop, paste,
  // import, the synchronous and the background transfer); null: the
  // system's. Tests break it.
  ks_core::ops::FileIo* io = nullptr;
  // Hands items to the desktop by their paths (bytes): the file manager
  // shows one, a terminal opens in a folder, the previewer shows the first
  // of a list (toggling, unless it follows the cursor). Called with no state
  // lock held.
  std::function<ks_core::model::Status(const std::string& path)> reveal;
  std::function<ks_core::model::Status(const std::string& folder)> terminal;
  std::function<void(std::vector<std::string> paths, bool toggle)> preview;
  bool network_shares = false;
  HotState hot;
  PrefsState prefs;
  FindState find;
  // The folder for `request_place`; the starting folder when empty.
  std::string home;
  // The threads of the asynchronous commands that answer from a thread of
  // their own; stopped and joined when the application ends.
  ks_core::threads::Group errands;
};

// Loads the hotlist and the preferences from the shell's settings paths; the
// opener and the Trash are this system's.
std::shared_ptr<CmdEnv> make_cmd_env(AppState& state, Shell& shell,
                                     std::unique_ptr<Desktop> desktop,
                                     std::function<void()> persist_tabs, bool network_shares);

// Hands the stored application-icon and appearance choices to the desktop
// (start-up).
void apply_stored_prefs(CmdEnv& env);

// The command groups.
using CmdEnvPtr = std::shared_ptr<CmdEnv>;
void register_shell_cmds(Dispatcher& d, CmdEnvPtr env);      // interface size, wizard, system
void register_nav_cmds(Dispatcher& d, CmdEnvPtr env);        // snapshot, folders, tabs
void register_listing_cmds(Dispatcher& d, CmdEnvPtr env);    // selection, sort, filter, search
void register_fileop_cmds(Dispatcher& d, CmdEnvPtr env);     // rename, new folder, trash, delete
void register_transfer_cmds(Dispatcher& d, CmdEnvPtr env);   // copy and move
void register_open_cmds(Dispatcher& d, CmdEnvPtr env);       // viewer, editor, info, terminal
void register_clipboard_cmds(Dispatcher& d, CmdEnvPtr env);  // clipboard, drag and drop
void register_places_cmds(Dispatcher& d, CmdEnvPtr env);     // places, network shares
void register_hotlist_cmds(Dispatcher& d, CmdEnvPtr env);    // hotlist, palette, preferences
void register_find_cmds(Dispatcher& d, CmdEnvPtr env);       // find files

// All of the above.
void register_all_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env);

// Shared by the groups.
namespace cmd {
using args::Args;
using ks_core::model::CoreError;
using ks_core::model::Side;
using ks_core::workspace::Panel;
using ks_core::workspace::Workspace;
namespace model = ks_core::model;
namespace ops = ks_core::ops;
namespace paths = ks_core::paths;

inline std::unexpected<std::string> err(const CoreError& e) { return std::unexpected(e.display()); }
// A settings save that failed, as the command that made it answers:
// "Io: " and the system's word ("No space left on device (os error 28)").
inline std::unexpected<std::string> unsaved(const CoreError& e) {
  return err(CoreError::io(ks_core::files::save_error_text(e)));
}
inline std::unexpected<std::string> not_found() { return err(CoreError::not_found()); }
inline std::unexpected<std::string> stale() { return err(CoreError::stale_gen()); }
// The refusal of a command that answers through its `Done`.
inline Reply refused(const CoreError& e) { return Reply{false, e.display()}; }

// The folder joined with the chosen entries' disk names, or the error text.
ks_core::model::Expected<std::vector<std::string>> chosen_paths(
    const Panel& p, std::string_view name, std::optional<std::size_t> pointed = std::nullopt);
// Paths as the page shows them (lossy UTF-8).
std::vector<std::string> path_texts(const std::vector<std::string>& paths);

// A core result as an answer: its value's JSON, or its error's display text.
template <typename T>
WorkResult answer(const model::Result<T>& r) {
  if (!r) return err(r.error());
  return Value(*r);
}

// The side named by `key`: nothing for any text but "left" and "right".
inline std::optional<Side> side_of(const Args& a, std::string_view key = "side") {
  return model::parse_side(a.str(key));
}

// The row position the page pointed at with its `index` argument (the shown
// row in the listing of generation `gen`); nothing when it sent none or drew
// another listing.
inline std::optional<std::size_t> pointed(const Panel& p, const Args& a,
                                          std::string_view index_key = "index",
                                          std::string_view gen_key = "gen") {
  return ks_core::workspace::pointed_row(p, a.opt_u32(index_key), a.u32(gen_key));
}

// Whether the prologue compares the `gen` argument with the panel's.
enum class Gen : bool { Any, Checked };

// The prologue of the panel commands: resolve the side ("NotFound" before any
// lock), lock the workspace, with `Gen::Checked` compare `gen` with the
// panel's listing generation ("StaleGen"), then run `work(w, side, panel)`
// under the lock. Its answer type is any `ks_core::model::Expected<_>`.
template <typename Work>
auto on_panel(CmdEnv& env, const Args& a, Gen gen, Work&& work) {
  using R = std::invoke_result_t<Work&, Workspace&, Side, Panel&>;
  const auto side = side_of(a);
  if (!side) return R(not_found());
  return env.state.with([&](Workspace& w) -> R {
    Panel& p = w.panel(*side);
    if (gen == Gen::Checked && a.u32("gen") != p.gen) return R(stale());
    return work(w, *side, p);
  });
}

// The prologue with the generation check, then the chosen paths of the
// `name` argument, taken under the lock.
inline ks_core::model::Expected<std::vector<std::string>> chosen_checked(CmdEnv& env,
                                                                         const Args& a) {
  return on_panel(env, a, Gen::Checked, [&](Workspace&, Side, Panel& p) {
    return chosen_paths(p, a.str("name"), pointed(p, a));
  });
}

// A command that saves the tabs after it succeeded, once the lock is released.
template <typename Work>
Dispatcher::Sync saving_tabs(const CmdEnvPtr& env, Work work) {
  return [env, work = std::move(work)](const Args& a) -> WorkResult {
    WorkResult r = work(a);
    if (r) env->persist_tabs();
    return r;
  };
}

}  // namespace cmd

}  // namespace ks_app
