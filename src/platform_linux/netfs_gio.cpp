// The GIO side of connect jobs: mounting a share, listing a server's shares,
// unmounting, and whether a folder is on a local file system.
#include <memory>
#include <vector>

#include "core/network.hpp"
#include "core/paths.hpp"
#include "platform_linux/gio_util.hpp"
#include "platform_linux/netfs.hpp"
#include "platform_linux/netfs_chooser.hpp"

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace ks_platform_linux::netfs {
namespace {

using Status = MountOutcome::Status;

GMountOperation* new_mount_operation() {
#ifdef KS_HAVE_GTK
  if (gdk_display_get_default()) return gtk_mount_operation_new(nullptr);
#endif
  return g_mount_operation_new();
}

// The local folder of a mount, or nothing when it has none (gvfs without its
// FUSE bridge answers only URIs).
std::optional<std::string> mount_path(GMount* mount) {
  gio::Object<GFile> root(g_mount_get_root(mount));
  gio::Chars path(root ? g_file_get_path(root.get()) : nullptr);
  if (!path) return std::nullopt;
  std::string text = path.get();
  while (!text.empty() && g_ascii_isspace(text.back())) text.pop_back();
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// How a mount's login went: the server was offered a guest login, and asked
// again with nobody there to answer. `asking` hears when the GTK dialog opens
// and closes.
struct Login {
  bool tried_guest = false;
  bool needs_password = false;
  MountBackend::Asking asking;
  bool dialog_open = false;
};

constexpr const char* kShareNeedsPassword =
    "Could not connect (The share asks for a user name and password)";
constexpr const char* kServerNeedsPassword =
    "Could not connect (The server asks for a user name and password)";

// gvfs asks for a password before trying a guest login. The first question
// is answered "anonymous" when the server allows it, so a guest share mounts
// without a dialog. Later questions go to the GTK dialog when there is one;
// without a display the mount is stopped and the job says why, instead of
// failing with an unrelated error.
void on_ask_password(GMountOperation* operation, gchar*, gchar*, gchar*, GAskPasswordFlags flags,
                     gpointer data) {
  auto* login = static_cast<Login*>(data);
  if ((flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) && !login->tried_guest) {
    login->tried_guest = true;
    g_mount_operation_set_anonymous(operation, TRUE);
    g_signal_stop_emission_by_name(operation, "ask-password");
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
    return;
  }
#ifdef KS_HAVE_GTK
  if (GTK_IS_MOUNT_OPERATION(operation)) {
    // Its own handler shows the dialog; the guest answer given before is
    // not carried into the user's reply.
    g_mount_operation_set_anonymous(operation, FALSE);
    return;
  }
#endif
  login->needs_password = true;
  g_signal_stop_emission_by_name(operation, "ask-password");
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

void tell_dialog(Login& login, bool open) {
  if (login.dialog_open == open) return;
  login.dialog_open = open;
  if (login.asking) login.asking(open);
}

#ifdef KS_HAVE_GTK
// The GTK operation's dialog appeared or went (answered, closed, or taken
// down because the mount was aborted).
void on_dialog_shown(GObject* operation, GParamSpec*, gpointer data) {
  tell_dialog(*static_cast<Login*>(data),
              gtk_mount_operation_is_showing(GTK_MOUNT_OPERATION(operation)) != FALSE);
}
#endif

// A mount operation that answers password questions as above.
gio::Object<GMountOperation> login_operation(Login* login) {
  gio::Object<GMountOperation> operation(new_mount_operation());
  g_signal_connect(operation.get(), "ask-password", G_CALLBACK(on_ask_password), login);
#ifdef KS_HAVE_GTK
  if (GTK_IS_MOUNT_OPERATION(operation.get()))
    g_signal_connect(operation.get(), "notify::is-showing", G_CALLBACK(on_dialog_shown), login);
#endif
  return operation;
}

// The mount is over: the operation no longer speaks for it, and a dialog it
// may still show is no question of the job's any more.
void release_operation(GMountOperation* operation, Login& login) {
  g_signal_handlers_disconnect_by_data(operation, &login);
  tell_dialog(login, false);
}

// The outcome of a mount that did not succeed: a cancel (also a password
// dialog the user closed, which answers FAILED_HANDLED), or the failure.
MountOutcome not_mounted(const GError* error, const Login& login, const char* needs_password) {
  if (login.needs_password) return {Status::Failed, std::nullopt, true, needs_password};
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED)) {
    return {Status::Cancelled, std::nullopt, true, {}};
  }
  return {Status::Failed, std::nullopt, true,
          std::string("Could not connect (") + (error ? error->message : "") + ")"};
}

// ---- mounting a share ----

struct MountCall {
  gio::Object<GFile> file;
  Login login;
  gio::Object<GMountOperation> operation;
  MountBackend::Done done;
  bool fresh = true;
};

void on_enclosing_mount(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<MountCall> call(static_cast<MountCall*>(data));
  gio::Object<GMount> mount(g_file_find_enclosing_mount_finish(G_FILE(source), result, nullptr));
  MountOutcome outcome{
      Status::Mounted, mount ? mount_path(mount.get()) : std::nullopt, call->fresh, {}};
  call->done(std::move(outcome));
}

void on_mounted(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<MountCall> call(static_cast<MountCall*>(data));
  release_operation(call->operation.get(), call->login);
  gio::ErrorSlot error;
  const bool ok = g_file_mount_enclosing_volume_finish(G_FILE(source), result, error.out());
  if (!ok && !call->login.needs_password &&
      g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED))
    call->fresh = false;
  if (ok || !call->fresh) {
    GFile* file = call->file.get();
    g_file_find_enclosing_mount_async(file, G_PRIORITY_DEFAULT, nullptr, on_enclosing_mount,
                                      call.release());
    return;
  }
  call->done(not_mounted(error.get(), call->login, kShareNeedsPassword));
}

void on_unmounted(GObject* source, GAsyncResult* result, gpointer) {
  g_mount_unmount_with_operation_finish(G_MOUNT(source), result, nullptr);
}

// ---- listing a server's shares ----

// gvfs lists a server's shares at its browse location ("smb://srv/"), which
// is mounted first (with the same guest login and password questions as a
// share). Its entries are mountables whose target names the share, though
// without the port the server was reached on; the address keeps the one
// connected to. The browse mount is left as it is: it is no share and
// holds no files.
struct ListCall {
  std::string address;
  gio::Object<GFile> server;
  Login login;
  gio::Object<GMountOperation> operation;
  GCancellable* cancel;
  MountBackend::Listed done;
  gio::Object<GFileEnumerator> entries;
  std::vector<Share> shares;
};

constexpr const char* kEntryAttributes = G_FILE_ATTRIBUTE_STANDARD_NAME
    "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE
    "," G_FILE_ATTRIBUTE_STANDARD_TARGET_URI;

void on_entries(GObject* source, GAsyncResult* result, gpointer data);

void next_entries(ListCall* call) {
  g_file_enumerator_next_files_async(call->entries.get(), 64, G_PRIORITY_DEFAULT, call->cancel,
                                     on_entries, call);
}

void keep_share(ListCall& call, GFileInfo* info) {
  if (g_file_info_get_file_type(info) != G_FILE_TYPE_MOUNTABLE) return;
  const char* target = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_STANDARD_TARGET_URI);
  const std::string address =
      target ? ks_core::network::share_on_server(call.address, target) : std::string();
  if (address.empty()) return;
  const char* name = g_file_info_get_display_name(info);
  call.shares.push_back({name ? name : g_file_info_get_name(info), address});
}

void on_entries(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<ListCall*>(data);
  gio::ErrorSlot error;
  GList* infos =
      g_file_enumerator_next_files_finish(G_FILE_ENUMERATOR(source), result, error.out());
  if (infos) {
    for (GList* item = infos; item; item = item->next) keep_share(*call, G_FILE_INFO(item->data));
    g_list_free_full(infos, g_object_unref);
    return next_entries(call);
  }
  std::unique_ptr<ListCall> owned(call);
  g_file_enumerator_close_async(owned->entries.get(), G_PRIORITY_DEFAULT, nullptr, nullptr,
                                nullptr);
  if (error)
    return owned->done(
        std::unexpected(not_mounted(error.get(), owned->login, kServerNeedsPassword)));
  owned->done(std::move(owned->shares));
}

void on_enumerated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ListCall> call(static_cast<ListCall*>(data));
  gio::ErrorSlot error;
  call->entries.reset(g_file_enumerate_children_finish(G_FILE(source), result, error.out()));
  if (!call->entries)
    return call->done(std::unexpected(not_mounted(error.get(), call->login, kServerNeedsPassword)));
  next_entries(call.release());
}

void on_server_mounted(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ListCall> call(static_cast<ListCall*>(data));
  release_operation(call->operation.get(), call->login);
  gio::ErrorSlot error;
  const bool ok = g_file_mount_enclosing_volume_finish(G_FILE(source), result, error.out());
  if (!ok && (call->login.needs_password ||
              !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED))) {
    return call->done(std::unexpected(not_mounted(error.get(), call->login, kServerNeedsPassword)));
  }
  GFile* server = call->server.get();
  GCancellable* cancel = call->cancel;
  g_file_enumerate_children_async(server, kEntryAttributes, G_FILE_QUERY_INFO_NONE,
                                  G_PRIORITY_DEFAULT, cancel, on_enumerated, call.release());
}

class GioBackend final : public MountBackend {
 public:
  ks_core::model::Expected<void> start(const std::string& address, GCancellable* cancel,
                                       Asking asking, Done done) override {
    auto* call = new MountCall{gio::Object<GFile>(g_file_new_for_uri(address.c_str())),
                               {.asking = std::move(asking)},
                               {},
                               std::move(done)};
    call->operation = login_operation(&call->login);
    g_file_mount_enclosing_volume(call->file.get(), G_MOUNT_MOUNT_NONE, call->operation.get(),
                                  cancel, on_mounted, call);
    return {};
  }

  ks_core::model::Expected<void> unmount(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return std::unexpected("bad path");
    gio::Object<GFile> file(g_file_new_for_path(path.c_str()));
    gio::ErrorSlot error;
    gio::Object<GMount> mount(g_file_find_enclosing_mount(file.get(), nullptr, error.out()));
    if (!mount) return std::unexpected(error.message());
    // Never unmount a share that merely contains the folder.
    const auto root = mount_path(mount.get());
    if (!root || !ks_core::paths::same_path(*root, path))
      return std::unexpected("Not a mount point");
    gio::Object<GMountOperation> operation(new_mount_operation());
    g_mount_unmount_with_operation(mount.get(), G_MOUNT_UNMOUNT_NONE, operation.get(), nullptr,
                                   on_unmounted, nullptr);
    return {};
  }

  void list_shares(const std::string& address, GCancellable* cancel, Asking asking,
                   Listed done) override {
    std::string browse = address;
    while (browse.ends_with('/')) browse.pop_back();
    auto* call = new ListCall{browse,
                              gio::Object<GFile>(g_file_new_for_uri((browse + "/").c_str())),
                              {.asking = std::move(asking)},
                              {},
                              cancel,
                              std::move(done),
                              {},
                              {}};
    call->operation = login_operation(&call->login);
    g_file_mount_enclosing_volume(call->server.get(), G_MOUNT_MOUNT_NONE, call->operation.get(),
                                  cancel, on_server_mounted, call);
  }

  bool ask_share(const std::string& server, const std::vector<std::string>& names,
                 GCancellable* cancel, Chosen done) override {
    return ask_share_in_dialog(server, names, cancel, std::move(done));
  }
};

}  // namespace

MountBackend& gio_backend() {
  static GioBackend backend;
  return backend;
}

ks_core::model::Expected<void> unmount_path(const std::string& path) {
  return gio_backend().unmount(path);
}

std::optional<bool> volume_is_local(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  gio::Object<GFile> file(g_file_new_for_path(path.c_str()));
  gio::Object<GFileInfo> info(g_file_query_filesystem_info(
      file.get(), G_FILE_ATTRIBUTE_FILESYSTEM_REMOTE, nullptr, nullptr));
  if (!info || !g_file_info_has_attribute(info.get(), G_FILE_ATTRIBUTE_FILESYSTEM_REMOTE))
    return std::nullopt;
  return !g_file_info_get_attribute_boolean(info.get(), G_FILE_ATTRIBUTE_FILESYSTEM_REMOTE);
}

}  // namespace ks_platform_linux::netfs
