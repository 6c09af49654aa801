/*
 * Starts a terminal in a folder and asks the file manager over D-Bus to show an item. A reveal is
 * a chain of callbacks passing on a heap-allocated RevealCall: reveal_path requests the session
 * bus, on_session_bus hands over to show_items, and on_show_items receives the reply. Failures
 * along the chain end in finish, which opens the parent folder instead.
 */
#include "platform_linux/desktop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform_linux/gio_util.hpp"
#include "platform_linux/opener.hpp"

namespace ks_platform_linux {
namespace {

using ks_core::model::CoreError;

// Each call has one owner at a time, the callback that will receive it. Both functions may be
// empty.
struct RevealCall {
  std::string path;
  std::function<void(const std::string&)> fallback;
  std::function<void()> done;
};

std::string parent_of(const std::string& path) {
  return ks_core::paths::parent(path).value_or("/");
}

void open_folder(const std::string& folder) { opener::launch_default(gio::file_uri(folder)); }

// Ends a reveal and frees `call`, so callers must not use it afterwards. The fallback runs before
// `done`, which therefore sees a completed attempt.
void finish(RevealCall* call, bool shown) {
  if (!shown && call->fallback) call->fallback(parent_of(call->path));
  if (call->done) call->done();
  delete call;
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  gio::ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (reply) g_variant_unref(reply);
  // Any reply counts as shown; only an error gives null. The pointer is just compared here, as its
  // reference is already released.
  finish(static_cast<RevealCall*>(data), reply != nullptr);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<RevealCall*>(data);
  gio::Object<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
  if (!bus) return finish(call, false);
  // show_items makes its own record from the path and the moved functions, so this one can be
  // deleted right after.
  reveal::show_items(bus.get(), call->path, std::move(call->fallback), std::move(call->done));
  delete call;
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& program) {
  const char* path_env = g_getenv("PATH");
  // A name with a slash would be a path of its own and could lead out of the PATH folders.
  if (!path_env || program.empty() || program.find('/') != std::string::npos) return std::nullopt;
  std::string_view rest = path_env;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // With "bin::/usr/bin" the first two entries are skipped below and only /usr/bin is searched.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // never run from a relative entry
    const std::string candidate = ks_core::paths::join(dir, program);
    struct stat st;
    // Directories pass the X_OK test as well, hence the check for a regular file. stat follows
    // links, so a link to a program is accepted.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

ks_core::model::Status open_terminal(const std::string& folder) {
  auto failed = [&] {
    return std::unexpected(
        CoreError::io("Terminal could not open " + ks_core::text::lossy_utf8(folder)));
  };
  // The C string would end at a NUL and name another folder.
  if (folder.empty() || folder.find('\0') != std::string::npos) return failed();
  const auto program = find_on_path("x-terminal-emulator");
  if (!program) return failed();
  // GLib's signature wants mutable strings. The program's path is absolute, so no second PATH
  // search takes place.
  char* argv[] = {const_cast<char*>(program->c_str()), nullptr};
  // Without DO_NOT_REAP_CHILD GLib reaps the terminal itself, so no zombie
  // is left behind when it exits.
  if (!g_spawn_async(folder.c_str(), argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     nullptr)) {
    return failed();
  }
  return {};
}

ks_core::model::Status reveal_path(const std::string& path) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new RevealCall{path, open_folder, {}});
  return {};
}

namespace reveal {

void show_items(GDBusConnection* bus, const std::string& path,
                std::function<void(const std::string& folder)> fallback,
                std::function<void()> done) {
  auto* call = new RevealCall{path, std::move(fallback), std::move(done)};
  const std::string uri = gio::file_uri(path);
  // No request is sent for a path without a URI; the fallback and `done` then run inside this
  // call.
  if (uri.empty()) return finish(call, false);
  const char* uris[] = {uri.c_str(), nullptr};
  // "^as" takes the null-terminated array of URIs, and -1 selects the default timeout, after which
  // the call fails and the fallback runs.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, on_show_items, call);
}

}  // namespace reveal
}  // namespace ks_platform_linux
