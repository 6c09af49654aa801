// GTK's own parts of the window (the menus and the window's buttons in the
// title strip, GTK's dialogs) in the page's light or dark appearance, so that
// they never stand light on a dark page or dark on a light one.
//
// Main thread only.
#pragma once

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>

#include <string_view>

namespace ks_platform_linux::appearance {

// "dark" asks the theme for its dark variant; "light" for its light one (a
// theme named with a "-dark" ending gives way to the same name without it);
// anything else ("system") hands both settings back to the desktop session.
// Null settings (no display) change nothing.
void apply(GtkSettings* settings, std::string_view appearance);

}  // namespace ks_platform_linux::appearance
#endif
