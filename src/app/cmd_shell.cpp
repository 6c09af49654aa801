// The commands that need only the shell: interface size, bold folders, the
// access wizard flag, the opened folder, the refresh hold, the folder dialog
// and the system commands (about, links, quit, updates).
#include <dirent.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/cmd_env.hpp"
#include "core/paths.hpp"

#ifndef KS_COMMIT
// Stands in when the build defines no commit, so the about command still answers text. KS_VERSION
// has no such fallback here and must be defined elsewhere.
#define KS_COMMIT "0000000"
#endif

namespace ks_app {

using args::Args;

// The handlers that capture the shell do so by reference, which does not keep it alive: it must
// outlive them. The refresh hold copies env instead, because it needs the shared state.
void register_shell_cmds(Dispatcher& d, CmdEnvPtr env) {
  Shell& shell = env->shell;
  d.on("interface_scale",
       [&shell](const Args&) -> WorkResult { return std::to_string(shell.scale()); });
  d.on("set_interface_scale", [&shell](const Args& a) -> WorkResult {
    // An action that yields no size is answered as not found, before anything is applied or saved.
    auto size = ui_scale::next(shell.scale(), a.str("action"));
    if (!size) return cmd::not_found();
    if (auto saved = shell.apply_scale(*size); !saved) return cmd::unsaved(saved.error());
    return std::to_string(*size);
  });
  d.on("bold_folders", [&shell](const Args&) -> WorkResult { return shell.bold(); });
  d.on("set_bold_folders", [&shell](const Args& a) -> WorkResult {
    // The flag is echoed back only once it is saved; a failed save is answered as unsaved.
    if (auto saved = shell.apply_bold(a.flag("on")); !saved) return cmd::unsaved(saved.error());
    return a.flag("on");
  });
  d.on("take_opened_folder", [&shell](const Args&) -> WorkResult {
    auto folder = shell.opened().take();
    if (!folder) return nullptr;
    return *folder;
  });
  d.on("access_wizard_needed",
       [&shell](const Args&) -> WorkResult { return wizard_needed(shell.paths().wizard); });
  d.on("drag_out_native", [](const Args&) -> WorkResult { return true; });
  d.on("quit_app", [&shell](const Args&) -> WorkResult {
    shell.host().quit();
    return nullptr;
  });
  d.on("check_for_updates", [](const Args&) -> WorkResult {
    std::fputs("ks-app: updates come from the system's package manager\n", stderr);
    return nullptr;
  });
  d.on("about", [](const Args&) -> WorkResult {
    Value v = Value::object();
    v["commit"] = KS_COMMIT;
    v["version"] = KS_VERSION;
    return v;
  });
  d.on("open_link", [&shell](const Args& a) -> WorkResult {
    auto address = link_address(a.str("id"));
    if (!address) return std::unexpected("no link for " + a.str("id"));
    if (auto r = shell.host().open_uri(*address); !r) return std::unexpected(r.error());
    return nullptr;
  });
  // No privacy gate on Linux: nothing to open.
  d.on("open_privacy_settings", [](const Args&) -> WorkResult { return nullptr; });
  d.on("full_disk_access", [](const Args&) -> WorkResult {
    const char* home = std::getenv("HOME");
    // Readability is tested by really opening the home folder; an unset or empty HOME counts as no
    // access.
    if (!home || !*home) return false;
    DIR* dir = ::opendir(home);
    if (!dir) return false;
    ::closedir(dir);
    return true;
  });
  d.on("reveal_app", [&shell](const Args&) -> WorkResult {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::unexpected(std::string("Cannot find the running program"));
    // readlink writes no terminating NUL, so the string is built from the returned length.
    std::string exe(buf, static_cast<std::size_t>(n));
    // The folder is opened, not the program: /usr/bin/ks-app gives /usr/bin.
    auto folder = ks_core::paths::parent(exe).value_or("/");
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    auto r = shell.host().open_uri(uri);
    // Both GLib objects are owned here and released before the result is checked, so a failed open
    // frees them too.
    g_free(uri);
    g_object_unref(file);
    if (!r) return std::unexpected(r.error());
    return nullptr;
  });
  d.on("sync_actions", [&shell](const Args& a) -> WorkResult {
    for (const auto& [id, on] : a.record("enabled").items())
      shell.host().set_enabled(id, on.get<bool>());
    return nullptr;
  });
  d.on("panel_hold_refresh", [env](const Args& a) -> WorkResult {
    env->state.hold->set(a.flag("on"));
    return nullptr;
  });
  d.on_async("choose_folder_path", [&shell](const Args&, Done done) {
    // The handler returns while the dialog may still be open, so the callback keeps its own copy
    // of done. Replies carry JSON text, hence the quoted null when no folder comes back.
    shell.host().choose_folder("Choose Folder", [done](std::optional<std::string> folder) {
      done(Reply{true, folder ? ks_core::jsontext::compact(Value(*folder)) : "null"});
    });
  });
}

}  // namespace ks_app
