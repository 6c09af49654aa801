#include "app/cmd_env.hpp"

#include <gio/gio.h>

#include <map>

#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform_linux/opener.hpp"
#include "platform_linux/trash.hpp"
#ifdef KS_HAVE_PLATFORM
#include "platform_linux/bridges.hpp"
#endif

namespace ks_app {

namespace {

namespace network = ks_core::network;
namespace space = ks_core::space;

// Share mounting through GIO (gvfs). The outcome arrives on the main loop
// and is put on the mount board; a job cancelled meanwhile is unmounted
// again by the board's rules (its `succeed` refuses it).
class SystemDesktop final : public Desktop {
 public:
  ~SystemDesktop() override {
    std::lock_guard lock(mu_);
    for (auto& [id, c] : pending_) g_object_unref(c);
  }

  std::optional<std::string> start_mount(std::uint64_t id, const std::string& url) override {
    GFile* file = g_file_new_for_uri(url.c_str());
    if (file == nullptr) return std::string("Enter a server address");
    GCancellable* cancel = g_cancellable_new();
    {
      std::lock_guard lock(mu_);
      pending_[id] = G_CANCELLABLE(g_object_ref(cancel));
    }
    GMountOperation* op = g_mount_operation_new();
    auto* call = new Call{this, id, file};
    g_file_mount_enclosing_volume(file, G_MOUNT_MOUNT_NONE, op, cancel, &SystemDesktop::mounted,
                                  call);
    g_object_unref(op);
    g_object_unref(cancel);
    return std::nullopt;
  }

  void cancel_mount(std::uint64_t id) override {
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(id); it != pending_.end()) g_cancellable_cancel(it->second);
  }

  std::optional<bool> volume_is_local(const std::string&) override { return std::nullopt; }
  std::vector<space::MountedVolume> mounted_volumes() override { return space::mounted_volumes(); }
  network::MountFacts probe_mount(const std::string& folder) override {
    return network::probe_mount(folder);
  }
  std::optional<std::string> unmount(const std::string& folder) override {
    return network::unmount_path(folder);
  }
  std::vector<space::VolumeChoice> volumes() override { return space::list_volumes(); }
  // The window's icon: "2" the second drawing, anything else the standard one.
  void apply_icon(const std::string& choice) override {
#ifdef KS_HAVE_PLATFORM
    tricon_apply(choice.c_str());
#else
    (void)choice;
#endif
  }

 private:
  struct Call {
    SystemDesktop* self;
    std::uint64_t id;
    GFile* file;
  };

  static void mounted(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    bool ok = g_file_mount_enclosing_volume_finish(G_FILE(source), result, &error);
    if (!ok && error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED))
      ok = true;
    auto& board = network::mount_jobs();
    if (ok) {
      std::string path;
      if (GMount* mount = g_file_find_enclosing_mount(call->file, nullptr, nullptr)) {
        GFile* root = g_mount_get_root(mount);
        if (char* p = g_file_get_path(root)) {
          path = p;
          g_free(p);
        }
        g_object_unref(root);
        g_object_unref(mount);
      }
      if (path.empty()) {
        board.fail(call->id, "Could not connect");
      } else {
        (void)board.succeed(call->id, path);
      }
    } else if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      board.cancel(call->id);
    } else {
      board.fail(call->id, error != nullptr
                               ? "Could not connect (" + std::string(error->message) + ")"
                               : std::string("Could not connect"));
    }
    if (error != nullptr) g_error_free(error);
    {
      std::lock_guard lock(call->self->mu_);
      if (auto it = call->self->pending_.find(call->id); it != call->self->pending_.end()) {
        g_object_unref(it->second);
        call->self->pending_.erase(it);
      }
    }
    g_object_unref(call->file);
  }

  std::mutex mu_;
  std::map<std::uint64_t, GCancellable*> pending_;
};

}  // namespace

std::unique_ptr<Desktop> system_desktop() { return std::make_unique<SystemDesktop>(); }

std::shared_ptr<CmdEnv> make_cmd_env(AppState& state, Shell& shell,
                                     std::unique_ptr<Desktop> desktop,
                                     std::function<void()> persist_tabs, bool network_shares) {
  auto env = std::shared_ptr<CmdEnv>(new CmdEnv{
      .state = state,
      .shell = shell,
      .desktop = std::move(desktop),
      .persist_tabs = std::move(persist_tabs),
      .opener = std::make_shared<ks_platform_linux::opener::LinuxOpener>(),
      .trash = std::make_shared<ks_platform_linux::trash::LinuxTrash>(),
      .network_shares = network_shares,
      .hot = {},
      .prefs = {},
      .find = {},
      .home = {},
  });
  env->hot.path = shell.paths().hotlist;
  env->hot.list = ks_core::hotlist::Hotlist::load(env->hot.path);
  env->prefs.path = shell.paths().prefs;
  env->prefs.prefs =
      ks_core::prefs::UiPrefs::normalized(ks_core::prefs::UiPrefs::load(env->prefs.path));
  return env;
}

void apply_stored_icon(CmdEnv& env) {
  std::string choice;
  {
    std::lock_guard lock(env.prefs.mu);
    choice = env.prefs.prefs.app_icon;
  }
  env.desktop->apply_icon(choice);
}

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

std::expected<std::vector<std::string>, std::string> chosen_paths(
    const ks_core::workspace::Panel& p, std::string_view name) {
  auto names = ks_core::ops::chosen_names(p.entries, name);
  if (!names) return std::unexpected(names.error().display());
  std::vector<std::string> out;
  out.reserve(names->size());
  for (const auto& n : *names) out.push_back(ks_core::paths::join(p.path, n));
  return out;
}

std::vector<std::string> path_texts(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(ks_core::text::lossy_utf8(p));
  return out;
}

}  // namespace cmd

}  // namespace ks_app
