// A window laid out as the program's: the content fills it, wrapped in the
// overlay that draws the window's buttons (and, where a test places one, the
// menu bar) over its top strip. The desktop's decoration layout is set per
// test and put back afterwards.
#pragma once

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>

#include <string>

#include "platform_linux/display.hpp"
#include "platform_linux/window_buttons.hpp"

namespace ks_test {

class StripWindow : public Display {
 protected:
  void SetUp() override {
    Display::SetUp();
    if (IsSkipped()) return;
    gchar* layout = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
    saved_ = layout ? layout : "";
    g_free(layout);
  }
  void TearDown() override {
    close();
    if (!IsSkipped()) set_layout(saved_.c_str());
  }

  static void set_layout(const char* layout) {
    g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", layout, nullptr);
  }

  // Builds the window without showing it, so a test can add to the strip.
  void build(const char* layout, int width) {
    set_layout(layout);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* no_titlebar = gtk_event_box_new();
    gtk_window_set_titlebar(GTK_WINDOW(window_), no_titlebar);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, 300);
    content_ = gtk_drawing_area_new();
    overlay_ = ks_platform_linux::overlay_window_buttons(content_);
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
  }

  void show() {
    gtk_widget_show_all(window_);
    settle();
  }

  void open(const char* layout, int width = 600) {
    build(layout, width);
    show();
  }

  void close() {
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
  }

  // Runs the main loop until layout has caught up with the last change.
  static void settle() {
    const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
    while (g_get_monotonic_time() < until) {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      g_usleep(10000);
    }
  }

  // A widget's left and right edges and its top and bottom, in the
  // content's coordinates.
  struct Box {
    int left, right, top, bottom;
  };
  Box box_of(GtkWidget* widget) const {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, content_, 0, 0, &x, &y);
    return {x, x + gtk_widget_get_allocated_width(widget), y,
            y + gtk_widget_get_allocated_height(widget)};
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::string saved_;
};

}  // namespace ks_test
#endif
