// What the command groups (cmd_*.cpp) work on: the workspace state, the
// shell, the hotlist, preferences and find states, and the system services
// behind one narrow interface so tests can stand in for share mounting.
//
// Each group registers its commands with `register_*(Dispatcher&, env)`; the
// lambdas keep the shared `CmdEnv` alive for as long as the dispatcher lives.
// No command holds two of the mutexes below at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "app/model.hpp"
#include "app/shell.hpp"
#include "core/find.hpp"
#include "core/hotlist.hpp"
#include "core/network.hpp"
#include "core/prefs.hpp"
#include "core/space.hpp"

namespace ks_app {

// The system services the places commands use, behind one interface so tests
// can stand in for share mounting and the mount table. Called on the main
// thread with no state lock held.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Share mounting. `start_mount` answers an error text when the mount could
  // not even start; otherwise the outcome lands on the mount board later.
  virtual std::optional<std::string> start_mount(std::uint64_t id, const std::string& url) = 0;
  virtual void cancel_mount(std::uint64_t id) = 0;
  // Nothing when the system cannot tell.
  virtual std::optional<bool> volume_is_local(const std::string& folder) = 0;
  virtual std::vector<ks_core::space::MountedVolume> mounted_volumes() = 0;
  virtual ks_core::network::MountFacts probe_mount(const std::string& folder) = 0;
  // Error text, or nothing on success.
  virtual std::optional<std::string> unmount(const std::string& folder) = 0;
  virtual std::vector<ks_core::space::VolumeChoice> volumes() = 0;
  // Applies the application icon choice.
  virtual void apply_icon(const std::string& choice) = 0;
};

// The desktop of this machine (GTK clipboard, GIO, D-Bus, the mount table).
std::unique_ptr<Desktop> system_desktop();

struct HotState {
  std::mutex mu;
  std::string path;  // "hotlist.json"
  ks_core::hotlist::Hotlist list;
};

struct PrefsState {
  std::mutex mu;
  std::string path;  // "ui-prefs.json"
  ks_core::prefs::UiPrefs prefs;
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
  bool network_shares = false;
  HotState hot;
  PrefsState prefs;
  FindState find;
  // The folder for `request_place`; the starting folder when empty.
  std::string home;
};

// Loads the hotlist and the preferences from the shell's settings paths.
std::shared_ptr<CmdEnv> make_cmd_env(AppState& state, Shell& shell,
                                     std::unique_ptr<Desktop> desktop,
                                     std::function<void()> persist_tabs, bool network_shares);

// Hands the stored application-icon choice to the desktop (start-up).
void apply_stored_icon(CmdEnv& env);

// The command groups.
void register_file_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env);    // the synchronous transfer
void register_places_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env);  // places, network shares
void register_hotlist_cmds(Dispatcher& d,
                           std::shared_ptr<CmdEnv> env);  // hotlist, palette, preferences
void register_find_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env);  // find files

// All of the above.
void register_all_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env);

// Shared by the groups.
namespace cmd {
inline std::unexpected<std::string> err(const ks_core::model::CoreError& e) {
  return std::unexpected(e.display());
}
inline std::unexpected<std::string> not_found() { return std::unexpected(std::string("NotFound")); }
inline std::unexpected<std::string> stale() { return std::unexpected(std::string("StaleGen")); }
// The entry whose text name is exactly `name` (never ".." or an empty name).
const ks_core::model::Entry* entry_named(const ks_core::workspace::Panel& p, std::string_view name);
// The folder joined with the chosen entries' disk names, or the error text.
std::expected<std::vector<std::string>, std::string> chosen_paths(
    const ks_core::workspace::Panel& p, std::string_view name);
}  // namespace cmd

}  // namespace ks_app
