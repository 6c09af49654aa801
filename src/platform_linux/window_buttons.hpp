// The window's title buttons (close, minimise, maximise, and whatever else the
// desktop's layout names) drawn by GTK over the top strip of the window's
// content, which is the page's own title strip. The system title bar is gone
// (the window's titlebar is an empty widget), so without these the window
// would have no buttons at all under a window manager.
//
// The buttons come from a GtkHeaderBar that follows the desktop's
// `gtk-decoration-layout` setting, live: the part before ":" at the start of
// the strip, the part after it at the end, each in its written order. The
// bar is transparent and passes every press that misses a button through to
// the content below, so the strip's own drag and double-click work as before.
// The close button asks the window to close ("delete-event").
//
// Main thread only.
#pragma once

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace ks_platform_linux {

// Height of the strip the buttons sit in, in pixels.
inline constexpr int kTitleStripHeight = 38;

// Wraps `content` in an overlay that holds the buttons over its top strip and
// answers the overlay, to be packed where `content` would have gone.
GtkWidget* overlay_window_buttons(GtkWidget* content);

// The header bar inside an overlay built by overlay_window_buttons, or null.
GtkWidget* window_buttons_bar(GtkWidget* overlay);

// One drawn title button: its kind ("close", "minimize", "maximize", "icon",
// "menu") and its place in the window.
struct TitleButton {
  std::string kind;
  GtkWidget* widget = nullptr;
  int x = 0;  // left edge, window coordinates
  int y = 0;
  int width = 0;
  int height = 0;
};

// The buttons the bar shows, left to right.
std::vector<TitleButton> title_buttons(GtkWidget* bar);

// Gives `widget` the style class `css_class` and the rules `css` (a static
// text; its provider is made once) above the theme's.
void add_widget_style(GtkWidget* widget, const char* css_class, const char* css);

}  // namespace ks_platform_linux
#endif
