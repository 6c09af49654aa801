// The small desktop bridges of the shell, as plain C functions: the file
// previewer, the desktop entry's registration, the window icon and the update
// check. Each may be called from any thread, returns at once and does its
// work in a callback queued on the default main context at default priority,
// so everything it touches lives on the main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>
#endif

extern "C" {
// Shows, updates or closes the preview of the first of the paths (a JSON
// array of path texts; null or anything else counts as no paths).
void trql_show(const char* paths_json, bool toggle);
// Folders reach the program through its desktop entry (MimeType
// inode/directory, Exec "tarvelo %U"), which the package installs; nothing
// has to be registered while running.
void trsvc_start(void);
// Sets the window icon to the variant `name` ("AppIcon-" + name + ".png"
// from the icon source); null, empty or unknown names restore the default.
void tricon_apply(const char* name);
// There is no updater: updates come from the system's package manager.
void trupd_start(void);
void trupd_check(void);
}

namespace ks_platform_linux::bridges {

// Runs `work` later on the default main context at default priority, never
// inside the call.
void queue_on_main(std::function<void()> work);

}  // namespace ks_platform_linux::bridges

namespace ks_platform_linux::quicklook {

// The path texts of a JSON array of strings; empty for null, malformed JSON
// or anything but an array of strings.
std::vector<std::string> parse_paths(const char* json);

// One preview step on the main thread, against the previewer
// (org.gnome.NautilusPreviewer) on `bus`. Toggling closes an open preview or
// opens one on the first path; an update does nothing while the preview is
// closed, closes it for no paths and otherwise shows the first path. When no
// previewer answers, one line on standard error says so. While the preview
// is believed open, the previewer is asked first whether its window is still
// shown (its Visible property, or whether it still runs), so a preview closed
// by hand is not closed again nor reopened by the cursor. `done` runs once
// the previewer has answered.
void step(GDBusConnection* bus, bool toggle, const std::vector<std::string>& paths,
          std::function<void()> done = {});
// Whether this process believes its preview is open.
bool shown();

// What trql_show does, for paths already at hand (their bytes, which need
// not be UTF-8): queues one `step` on the session bus on the main thread.
void show(std::vector<std::string> paths, bool toggle);

}  // namespace ks_platform_linux::quicklook

namespace ks_platform_linux::appicon {

// Where the icon variants come from: the bytes of a resource such as
// "AppIcon-dark.png", or nothing when there is none.
using IconSource = std::function<std::optional<std::string>(const std::string& resource)>;
void set_icon_source(IconSource source);

// The variants shipped inside the program (data/AppIcon-*.png), by resource
// name; the program's own icon source.
std::optional<std::string> bundled_icon(const std::string& resource);

#ifdef KS_HAVE_GTK
// The window whose icon tricon_apply sets (main thread; may be null).
void set_window(GtkWindow* window);
#endif

}  // namespace ks_platform_linux::appicon
