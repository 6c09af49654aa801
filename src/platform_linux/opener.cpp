/*
 * Launches a URI's default application through GIO; LinuxOpener::open turns its path into a file
 * URI, calls launch_default and reports failure with its own message instead of GIO's.
 */
#include "platform_linux/opener.hpp"

#include "core/text.hpp"
#include "platform_linux/gio_util.hpp"

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace ks_platform_linux::opener {

bool launch_default(const std::string& uri, std::string* error) {
  if (uri.empty()) return false;
  // Stays null without a GTK display, which GIO accepts as no launch context.
  gio::Object<GAppLaunchContext> context(nullptr);
#ifdef KS_HAVE_GTK
  if (GdkDisplay* display = gdk_display_get_default()) {
    context.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  }
#endif
  gio::ErrorSlot slot;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), context.get(), slot.out());
  if (!ok && error) *error = slot.message();
  return ok;
}

ks_core::model::Status LinuxOpener::open(const std::string& path) {
  if (!launch_default(gio::file_uri(path))) {
    return std::unexpected(
        ks_core::model::CoreError::io("Could not open " + ks_core::text::lossy_utf8(path)));
  }
  return {};
}

}  // namespace ks_platform_linux::opener
