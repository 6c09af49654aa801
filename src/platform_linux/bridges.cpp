/*
 * Carries requests from C callers to the desktop: previews through a D-Bus service, the window's
 * icon, and a note about updates. The entry points copy or parse their arguments at once and queue
 * the work, so the caller's strings need not outlive the call. The preview and icon state has no
 * lock and relies on being touched on the main thread only. A preview request goes through step,
 * which may first ask the previewer about its window, then decide, which picks showing, closing or
 * nothing; replies come back later on the main loop.
 */
#include "platform_linux/bridges.hpp"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform_linux/gio_util.hpp"

namespace ks_platform_linux {
namespace bridges {

// The source owns the heap copy of the work. GLib calls the last function when the source is
// removed, so the copy is freed whether or not the work ran. Work queued at this same priority
// runs in the order it was queued.
void queue_on_main(std::function<void()> work) {
  // g_idle_add_full always defers, unlike g_main_context_invoke, which runs
  // the work at once when the caller owns the context.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace bridges

namespace quicklook {
namespace {

constexpr const char* PREVIEWER = "org.gnome.NautilusPreviewer";
constexpr const char* PREVIEWER_PATH = "/org/gnome/NautilusPreviewer";
// The newer interface of the same previewer, which says whether its window
// is shown, so a preview the user closed by hand is known to be closed.
constexpr const char* PREVIEWER2 = "org.gnome.NautilusPreviewer2";

bool open_now = false;  // main thread only; what was last asked of the previewer

// Travels with one D-Bus call as its user data; on_reply takes ownership and frees it. `showing`
// tells a ShowFile call from a Close call.
struct Call {
  bool showing;
  std::function<void()> done;
};

// A failed ShowFile takes back the open state that decide set in advance. A failed Close needs no
// such step, as decide has already cleared it. `done` runs last, so it sees the settled state.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  gio::ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (reply) {
    g_variant_unref(reply);
  } else if (call->showing) {
    open_now = false;
    std::fprintf(stderr, "ks-platform-linux: no file previewer (%s) answered: %s\n", PREVIEWER,
                 error.message().c_str());
  }
  if (call->done) call->done();
}

// The call takes over a floating `params`, so callers do not release it. The -1 asks for D-Bus's
// default timeout, after which on_reply gets an error.
void call_previewer(GDBusConnection* bus, const char* method, GVariant* params, bool showing,
                    std::function<void()> done) {
  g_dbus_connection_call(bus, PREVIEWER, PREVIEWER_PATH, PREVIEWER, method, params, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_reply,
                         new Call{showing, std::move(done)});
}

// With toggle, an open preview closes and a closed one opens if there is a URI. Without toggle, a
// closed preview stays closed, while an open one moves to the new URI, or closes when the URI is
// empty.
void decide(GDBusConnection* bus, bool toggle, const std::string& uri, std::function<void()> done) {
  const bool close = toggle ? open_now : (open_now && uri.empty());
  const bool show = !close && !uri.empty() && (toggle || open_now);
  if (close) {
    open_now = false;
    if (!bus) return done ? done() : void();
    return call_previewer(bus, "Close", nullptr, false, std::move(done));
  }
  if (!show) return done ? done() : void();
  // Set before the reply arrives, so a second request made meanwhile already counts the preview as
  // open.
  open_now = true;
  if (!bus) {
    open_now = false;
    std::fprintf(stderr, "ks-platform-linux: no file previewer (%s): no session bus\n", PREVIEWER);
    return done ? done() : void();
  }
  call_previewer(bus, "ShowFile", g_variant_new("(sib)", uri.c_str(), 0, FALSE), true,
                 std::move(done));
}

// A request waiting for the previewer's answer. It holds its own reference to the bus, because
// show drops its reference as soon as step returns.
struct Pending {
  GDBusConnection* bus;
  bool toggle;
  std::string uri;
  std::function<void()> done;
};

// Corrects open_now from the answer, then lets decide act on it. If the user closed the window by
// hand, open_now turns false here, so a toggle shows the file where it would otherwise have sent
// Close.
void on_visible(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  gio::ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (!reply && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                 g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))) {
    open_now = false;  // the previewer has ended, and its window with it
  } else if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      open_now = g_variant_get_boolean(value);
    // Unpacking "(v)" gives a new reference, released apart from the reply.
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  // A previewer without the property keeps what was last asked of it.
  decide(p->bus, p->toggle, p->uri, std::move(p->done));
  g_object_unref(p->bus);
}

}  // namespace

// One item that is not a string empties the whole result: ["/a", 3] gives no paths, not "/a"
// alone. Malformed JSON and null also give an empty list.
std::vector<std::string> parse_paths(const char* json) {
  std::vector<std::string> paths;
  if (!json) return paths;
  const auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) return paths;
  for (const auto& item : doc) {
    if (!item.is_string()) return {};
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

// Only the first path is previewed.
void step(GDBusConnection* bus, bool toggle, const std::vector<std::string>& paths,
          std::function<void()> done) {
  // A path that has no URI (not absolute) counts as no path.
  std::string uri = paths.empty() ? std::string() : gio::file_uri(paths.front());
  // Only an open preview can be closed or follow the cursor: ask the
  // previewer first whether its window is still shown.
  if (!bus || !open_now) return decide(bus, toggle, uri, std::move(done));
  // NO_AUTO_START keeps the question from launching a previewer that has ended; the error that
  // comes back instead tells on_visible that the window is gone.
  g_dbus_connection_call(
      bus, PREVIEWER, PREVIEWER_PATH, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", PREVIEWER2, "Visible"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_visible,
      new Pending{G_DBUS_CONNECTION(g_object_ref(bus)), toggle, std::move(uri), std::move(done)});
}

// After the user closes the window by hand this can still answer true, until the next step asks
// the previewer.
bool shown() { return open_now; }

// The bus is fetched inside the queued work. If there is no session bus, step gets null and goes
// straight to decide.
void show(std::vector<std::string> paths, bool toggle) {
  bridges::queue_on_main([toggle, paths = std::move(paths)] {
    gio::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    step(bus.get(), toggle, paths);
  });
}

}  // namespace quicklook

namespace appicon {
namespace {

IconSource icon_source;  // main thread only
#ifdef KS_HAVE_GTK
GtkWindow* icon_window = nullptr;

// A null result means no image. The name becomes part of a file name, "dark" giving
// "AppIcon-dark.png", so one with a slash is turned down.
gio::Object<GdkPixbuf> load_icon(const std::string& name) {
  if (name.empty() || !icon_source || name.find('/') != std::string::npos)
    return gio::Object<GdkPixbuf>(nullptr);
  const auto bytes = icon_source("AppIcon-" + name + ".png");
  if (!bytes) return gio::Object<GdkPixbuf>(nullptr);
  gio::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  const bool ok =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()),
                              bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!ok) {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return gio::Object<GdkPixbuf>(nullptr);
  }
  // The loader owns this pixbuf, so the result takes a reference of its own to outlive the loader.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return gio::Object<GdkPixbuf>(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}
#endif

}  // namespace

// Takes effect at the next icon load; an icon already set stays.
void set_icon_source(IconSource source) { icon_source = std::move(source); }

#ifdef KS_HAVE_GTK
void set_window(GtkWindow* window) {
  // The old window's weak pointer must go first, or the end of that window would clear the pointer
  // to the new one.
  if (icon_window)
    g_object_remove_weak_pointer(G_OBJECT(icon_window), reinterpret_cast<gpointer*>(&icon_window));
  icon_window = window;
  // GLib sets icon_window to null when the window is destroyed, which is what queued icon work
  // checks for.
  if (icon_window)
    g_object_add_weak_pointer(G_OBJECT(icon_window), reinterpret_cast<gpointer*>(&icon_window));
}
#endif

}  // namespace appicon
}  // namespace ks_platform_linux

using ks_platform_linux::bridges::queue_on_main;

extern "C" void trql_show(const char* paths_json, bool toggle) {
  ks_platform_linux::quicklook::show(ks_platform_linux::quicklook::parse_paths(paths_json), toggle);
}

extern "C" void trsvc_start(void) {}

// A null name becomes an empty one, which loads no image and so brings back the default icon.
extern "C" void tricon_apply(const char* name) {
  queue_on_main([name = std::string(name ? name : "")] {
#ifdef KS_HAVE_GTK
    using namespace ks_platform_linux::appicon;
    if (!icon_window) return;
    // No image hands the window back to the application's default icon.
    gtk_window_set_icon(icon_window, load_icon(name).get());
#endif
  });
}

extern "C" void trupd_start(void) {}

// Checks nothing; it only writes where updates come from to standard error.
extern "C" void trupd_check(void) {
  queue_on_main(
      [] { std::fputs("ks-app: updates come from the system's package manager\n", stderr); });
}
