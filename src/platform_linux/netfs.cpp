#include "platform_linux/netfs.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/paths.hpp"
#include "platform_linux/gio_util.hpp"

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

struct MountCall {
  gio::Object<GFile> file;
  gio::Object<GMountOperation> operation;
  MountBackend::Done done;
  bool fresh = true;
  bool tried_guest = false;     // the server was offered a guest login
  bool needs_password = false;  // and asked again, with nobody there to answer
};

constexpr const char* kNeedsPassword =
    "Could not connect (The share asks for a user name and password)";

// gvfs asks for a password before trying a guest login. The first question
// is answered "anonymous" when the server allows it, so a guest share mounts
// without a dialog. Later questions go to the GTK dialog when there is one;
// without a display the mount is stopped and the job says why, instead of
// failing with an unrelated error.
void on_ask_password(GMountOperation* operation, gchar*, gchar*, gchar*, GAskPasswordFlags flags,
                     gpointer data) {
  auto* call = static_cast<MountCall*>(data);
  if ((flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) && !call->tried_guest) {
    call->tried_guest = true;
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
  call->needs_password = true;
  g_signal_stop_emission_by_name(operation, "ask-password");
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

void on_enclosing_mount(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<MountCall> call(static_cast<MountCall*>(data));
  gio::Object<GMount> mount(g_file_find_enclosing_mount_finish(G_FILE(source), result, nullptr));
  MountOutcome outcome{
      Status::Mounted, mount ? mount_path(mount.get()) : std::nullopt, call->fresh, {}};
  call->done(std::move(outcome));
}

void on_mounted(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<MountCall> call(static_cast<MountCall*>(data));
  g_signal_handlers_disconnect_by_data(call->operation.get(), call.get());
  gio::ErrorSlot error;
  const bool ok = g_file_mount_enclosing_volume_finish(G_FILE(source), result, error.out());
  if (!ok && call->needs_password) {
    return call->done({Status::Failed, std::nullopt, true, kNeedsPassword});
  }
  if (!ok && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED))
    call->fresh = false;
  if (ok || !call->fresh) {
    GFile* file = call->file.get();
    g_file_find_enclosing_mount_async(file, G_PRIORITY_DEFAULT, nullptr, on_enclosing_mount,
                                      call.release());
    return;
  }
  // A password dialog the user closed answers FAILED_HANDLED: that is a cancel too.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED)) {
    return call->done({Status::Cancelled, std::nullopt, true, {}});
  }
  call->done({Status::Failed, std::nullopt, true, "Could not connect (" + error.message() + ")"});
}

void on_unmounted(GObject* source, GAsyncResult* result, gpointer) {
  g_mount_unmount_with_operation_finish(G_MOUNT(source), result, nullptr);
}

class GioBackend final : public MountBackend {
 public:
  std::optional<std::string> start(const std::string& address, GCancellable* cancel,
                                   Done done) override {
    auto* call =
        new MountCall{gio::Object<GFile>(g_file_new_for_uri(address.c_str())),
                      gio::Object<GMountOperation>(new_mount_operation()), std::move(done)};
    g_signal_connect(call->operation.get(), "ask-password", G_CALLBACK(on_ask_password), call);
    g_file_mount_enclosing_volume(call->file.get(), G_MOUNT_MOUNT_NONE, call->operation.get(),
                                  cancel, on_mounted, call);
    return std::nullopt;
  }

  std::optional<std::string> unmount(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return "bad path";
    gio::Object<GFile> file(g_file_new_for_path(path.c_str()));
    gio::ErrorSlot error;
    gio::Object<GMount> mount(g_file_find_enclosing_mount(file.get(), nullptr, error.out()));
    if (!mount) return error.message();
    // Never unmount a share that merely contains the folder.
    const auto root = mount_path(mount.get());
    if (!root || !ks_core::paths::same_path(*root, path)) return "Not a mount point";
    gio::Object<GMountOperation> operation(new_mount_operation());
    g_mount_unmount_with_operation(mount.get(), G_MOUNT_UNMOUNT_NONE, operation.get(), nullptr,
                                   on_unmounted, nullptr);
    return std::nullopt;
  }
};

}  // namespace

MountBackend& gio_backend() {
  static GioBackend backend;
  return backend;
}

std::optional<std::string> Mounter::start_netfs_mount(std::uint64_t job,
                                                      const std::string& address) {
  // Like a strict URL parser: no spaces or control bytes anywhere.
  const bool stray = std::any_of(address.begin(), address.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
  gio::Chars scheme(g_uri_parse_scheme(address.c_str()));
  if (stray || !scheme || !g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return "Enter a server address";
  }
  GCancellable* cancel = g_cancellable_new();
  {
    // The entry exists before the backend starts, so a completion arriving
    // at any moment (even inside start) finds and removes it.
    std::lock_guard lock(mutex_);
    if (auto old = requests_.find(job); old != requests_.end()) g_object_unref(old->second);
    requests_[job] = cancel;
  }
  g_object_ref(cancel);  // the backend's reference, dropped after the completion
  auto failed = backend_.start(address, cancel, [this, job, cancel](MountOutcome outcome) {
    finish_mount(job, outcome);
    forget(job, cancel);
  });
  if (failed) forget(job, cancel);
  return failed;
}

void Mounter::forget(std::uint64_t job, GCancellable* cancel) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = requests_.find(job); it != requests_.end() && it->second == cancel) {
      g_object_unref(it->second);
      requests_.erase(it);
    }
  }
  g_object_unref(cancel);  // the backend's reference
}

void Mounter::cancel_netfs_mount(std::uint64_t job) {
  GCancellable* cancel = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (auto it = requests_.find(job); it != requests_.end())
      cancel = G_CANCELLABLE(g_object_ref(it->second));
  }
  if (!cancel) return;
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
}

void Mounter::finish_mount(std::uint64_t job, const MountOutcome& outcome) {
  const bool arrived = outcome.status == Status::Mounted && outcome.path;
  if (board_.cancelled(job)) {
    // Only a share this job mounted is taken down again.
    if (arrived && outcome.fresh) backend_.unmount(*outcome.path);
    board_.cancel(job);
    return;
  }
  switch (outcome.status) {
    case Status::Mounted:
      if (!outcome.path) return board_.fail(job, "The share mounted without a path");
      if (!board_.succeed(job, *outcome.path) && outcome.fresh) backend_.unmount(*outcome.path);
      return;
    case Status::Cancelled:
      return board_.cancel(job);
    case Status::Failed:
      return board_.fail(job, outcome.error);
  }
}

bool Mounter::pending(std::uint64_t job) {
  std::lock_guard lock(mutex_);
  return requests_.contains(job);
}

Mounter& mounter() {
  static Mounter instance(gio_backend(), ks_core::network::mount_jobs());
  return instance;
}

std::optional<std::string> start_netfs_mount(std::uint64_t job, const std::string& address) {
  return mounter().start_netfs_mount(job, address);
}

void cancel_netfs_mount(std::uint64_t job) { mounter().cancel_netfs_mount(job); }

std::optional<std::string> unmount_path(const std::string& path) {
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
