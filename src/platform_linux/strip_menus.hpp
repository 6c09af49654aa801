// The native menu bar in the title strip's row, beside the window's buttons:
// the menus start at the strip's start (after any buttons the desktop's
// layout puts there), the page's title stays in the middle, and the window's
// top edge is the strip itself.
//
// When the menus and the buttons do not fit the strip, the menus move into
// one menu button in the bar's place (the same items, so their accelerators,
// checks and enabled states carry over), and back once they fit again. The
// window is kept at least as wide as the strip with that button.
//
// The page must keep its title out of the room these take: `StripInsets`
// says how much that is at each end, and changes are reported to a watcher.
//
// Main thread only.
#pragma once

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>

#include <functional>

namespace ks_platform_linux {

// The room the GTK parts take at the start and at the end of the strip, in
// pixels from the content's left and right edges, a small gap included; 0
// where nothing is drawn.
struct StripInsets {
  int start = 0;
  int end = 0;
  bool operator==(const StripInsets&) const = default;
};

// Puts `menu_bar` at the start of the strip of an overlay built by
// overlay_window_buttons. `overlay` owns it from then on.
void place_menu_bar(GtkWidget* overlay, GtkWidget* menu_bar);

// Calls `changed` with the insets after the first layout and whenever they
// change. One watcher per overlay; a later call replaces it.
void watch_strip_insets(GtkWidget* overlay, std::function<void(StripInsets)> changed);

// The insets as last laid out.
StripInsets strip_insets(GtkWidget* overlay);

// The menu button the menus collapse into (shown only while they are
// collapsed), or null when no menu bar was placed.
GtkWidget* strip_menu_button(GtkWidget* overlay);

}  // namespace ks_platform_linux
#endif
