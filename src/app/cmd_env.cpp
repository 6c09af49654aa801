/*
 * Builds the environment the command groups share, connects it to the platform's services and
 * registers the groups on a dispatcher. `make_cmd_env` has to run first, as it loads the
 * preferences that `apply_stored_prefs` passes to the desktop. The groups receive the same shared
 * pointer, and so work on the same state and mutexes. The helpers at the end turn chosen panel
 * rows into full paths, and paths into text fit for the page.
 */
#include "app/cmd_env.hpp"

#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform_linux/bridges.hpp"
#include "platform_linux/desktop.hpp"
#include "platform_linux/netfs.hpp"
#include "platform_linux/opener.hpp"
#include "platform_linux/trash.hpp"
#ifdef KS_HAVE_GTK
#include "platform_linux/appearance.hpp"
#endif

namespace ks_app {

namespace {

namespace network = ks_core::network;
namespace space = ks_core::space;

// Share mounting through the platform's GIO mounter, whose outcomes land on
// the process-wide mount board (guest logins, the password dialog, and
// unmounting a share that arrived after its job was cancelled are its work).
class SystemDesktop final : public Desktop {
 public:
  ks_core::model::Expected<void> start_mount(std::uint64_t id, const std::string& url) override {
    return ks_platform_linux::netfs::start_netfs_mount(id, url);
  }
  void cancel_mount(std::uint64_t id) override { ks_platform_linux::netfs::cancel_netfs_mount(id); }
  std::optional<bool> volume_is_local(const std::string& folder) override {
    return ks_platform_linux::netfs::volume_is_local(folder);
  }
  std::vector<space::MountedVolume> mounted_volumes() override { return space::mounted_volumes(); }
  network::MountFacts probe_mount(const std::string& folder) override {
    return network::probe_mount(folder);
  }
  // gvfs shares are not kernel mounts: GIO unmounts them (and kernel mounts
  // it knows of) from their mount root.
  ks_core::model::Expected<void> unmount(const std::string& folder) override {
    return ks_platform_linux::netfs::unmount_path(folder);
  }
  std::vector<space::VolumeChoice> volumes() override {
    // The platform's locality test is passed in as a function, so the core's listing can ask it
    // about a folder.
    return space::list_volumes(ks_platform_linux::netfs::volume_is_local);
  }
  // The window's icon: "2" the second drawing, anything else the standard one.
  void apply_icon(const std::string& choice) override {
#ifdef KS_HAVE_PLATFORM
    tricon_apply(choice.c_str());
#else
    (void)choice;
#endif
  }
  void apply_appearance(const std::string& appearance) override {
#ifdef KS_HAVE_GTK
    // The text is captured by value, since the task may outlive the caller's string. The GTK
    // settings are fetched inside the task because GTK belongs to the main thread.
    ks_platform_linux::bridges::queue_on_main([appearance] {
      ks_platform_linux::appearance::apply(gtk_settings_get_default(), appearance);
    });
#else
    (void)appearance;
#endif
  }
};

}  // namespace

std::unique_ptr<Desktop> system_desktop() { return std::make_unique<SystemDesktop>(); }

// `state` and `shell` are kept as references, so both must outlive the environment and any handler
// still holding it. The desktop is owned by the environment from here on.
std::shared_ptr<CmdEnv> make_cmd_env(AppState& state, Shell& shell,
                                     std::unique_ptr<Desktop> desktop,
                                     std::function<void()> persist_tabs, bool network_shares) {
  // The mutexes inside make the struct immovable, so it is built in place. Designated initialisers
  // must follow the order of declaration; `io` is not named and stays null, which means the
  // system's file operations.
  auto env = std::shared_ptr<CmdEnv>(new CmdEnv{
      .state = state,
      .shell = shell,
      .desktop = std::move(desktop),
      .persist_tabs = std::move(persist_tabs),
      .opener = std::make_shared<ks_platform_linux::opener::LinuxOpener>(),
      .trash = std::make_shared<ks_platform_linux::trash::LinuxTrash>(),
      .reveal = ks_platform_linux::reveal_path,
      .terminal = ks_platform_linux::open_terminal,
      .preview = ks_platform_linux::quicklook::show,
      .network_shares = network_shares,
      .hot = {},
      .prefs = {},
      .find = {},
      .home = {},
      .errands = {},
  });
  // The settings are filled in without locking, as no other thread can know the environment before
  // it is returned.
  env->hot.path = shell.paths().hotlist;
  auto hot = ks_core::hotlist::Hotlist::read(env->hot.path);
  env->hot.list = std::move(hot.list);
  // The guard learns how the file was found at reading, which it needs before the first save
  // replaces that file.
  env->hot.guard.arm(hot.found, shell.kept_reporter());
  env->prefs.path = shell.paths().prefs;
  auto prefs = ks_core::prefs::UiPrefs::read(env->prefs.path);
  // The normalised form is what gets stored, so later readers do not meet the file's raw values.
  env->prefs.prefs = ks_core::prefs::UiPrefs::normalized(std::move(prefs.prefs));
  env->prefs.guard.arm(prefs.found, shell.kept_reporter());
  return env;
}

void apply_stored_prefs(CmdEnv& env) {
  ks_core::prefs::UiPrefs stored;
  {
    // The preferences are copied under the lock and the block ends before the desktop is called,
    // because `Desktop` expects no state lock to be held.
    std::lock_guard lock(env.prefs.mu);
    stored = env.prefs.prefs;
  }
  env.desktop->apply_icon(stored.app_icon);
  env.desktop->apply_appearance(stored.appearance);
}

// A new group has to be added here; without it the dispatcher does not know its commands, and the
// bridge answers them with the not-found text.
void register_all_cmds(Dispatcher& d, std::shared_ptr<CmdEnv> env) {
  register_shell_cmds(d, env);
  register_nav_cmds(d, env);
  register_listing_cmds(d, env);
  register_fileop_cmds(d, env);
  register_transfer_cmds(d, env);
  register_open_cmds(d, env);
  register_clipboard_cmds(d, env);
  register_places_cmds(d, env);
  register_hotlist_cmds(d, env);
  register_find_cmds(d, env);
}

namespace cmd {

// Reads the panel's entries and path, so a caller with a live workspace panel must hold the
// workspace lock throughout. It is all or nothing: if the choice fails, the error text is returned
// and no path. In a panel at "/data", the chosen names "a" and "b" give "/data/a" and "/data/b".
ks_core::model::Expected<std::vector<std::string>> chosen_paths(
    const ks_core::workspace::Panel& p, std::string_view name, std::optional<std::size_t> pointed) {
  auto names = ks_core::ops::chosen_names(p.entries, name, pointed);
  if (!names) return std::unexpected(names.error().display());
  std::vector<std::string> out;
  out.reserve(names->size());
  for (const auto& n : *names) out.push_back(ks_core::paths::join(p.path, n));
  return out;
}

// Gives one text per path, in the same order. The result is for showing only: bytes that are not
// valid UTF-8 are replaced, so such a text no longer names its file. File operations must keep
// using the original paths, as "copy_files" does when it writes the clipboard and returns these
// texts.
std::vector<std::string> path_texts(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(ks_core::text::lossy_utf8(p));
  return out;
}

}  // namespace cmd

}  // namespace ks_app
