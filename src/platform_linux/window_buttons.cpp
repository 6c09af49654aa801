/*
 * Lays a see-through GTK header bar over the top of a content widget and reports where its title
 * buttons lie. The bar is remembered in the overlay's object data, which is how later callers get
 * from the overlay back to the bar and then to its buttons. Button positions come from GTK's
 * current allocations, so they mean something only once the bar has been laid out.
 */
#include "platform_linux/window_buttons.hpp"

#ifdef KS_HAVE_GTK
#include <algorithm>
#include <array>
#include <map>

namespace ks_platform_linux {
namespace {

// Serves as style class and as object-data key; the selector in kBarStyle must spell the same
// name.
constexpr const char* kBarClass = "tarvelo-window-buttons";

// The bar draws nothing of its own: the page's strip shows through, and the
// theme's title-button look stays.
constexpr const char* kBarStyle =
    "headerbar.tarvelo-window-buttons {"
    "  background: none; border: none; box-shadow: none;"
    "  min-height: 0; padding: 0 6px; margin: 0;"
    "}";

// Depth first; a match ends the descent, so a button's own children are not collected.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  // Buttons, and the window icon, which GTK draws as an image.
  if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), "titlebutton")) {
    out.push_back(widget);
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    // forall also visits internal children, which is where a header bar keeps its window buttons;
    // gtk_container_get_children would miss them.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          collect(child, *static_cast<std::vector<GtkWidget*>*>(data));
        },
        &out);
  }
}

}  // namespace

GtkWidget* overlay_window_buttons(GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);

  GtkWidget* bar = gtk_header_bar_new();
  // No title: the page writes its own into the strip.
  GtkWidget* no_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), no_title);
  // Without a layout of its own the bar follows gtk-decoration-layout,
  // including later changes of the setting.
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
  gtk_widget_set_size_request(bar, -1, kTitleStripHeight);
  add_widget_style(bar, kBarClass, kBarStyle);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
  // The bar spans the full width, so without pass-through its empty parts would keep clicks from
  // the content below.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), bar, TRUE);
  g_object_set_data(G_OBJECT(overlay), kBarClass, bar);
  return overlay;
}

GtkWidget* window_buttons_bar(GtkWidget* overlay) {
  return overlay ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(overlay), kBarClass))
                 : nullptr;
}

// Providers are cached by the address of `css`, not its text, and are never freed. Pass a string
// constant: a reused buffer with new text would still get the old style.
void add_widget_style(GtkWidget* widget, const char* css_class, const char* css) {
  static std::map<const char*, GtkCssProvider*> providers;
  GtkCssProvider*& provider = providers[css];
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  }
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_style_context_add_class(style, css_class);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::vector<TitleButton> title_buttons(GtkWidget* bar) {
  std::vector<GtkWidget*> widgets;
  if (bar) collect(bar, widgets);
  std::vector<TitleButton> out;
  static constexpr std::array<const char*, 5> kKinds = {"close", "minimize", "maximize", "icon",
                                                        "appmenu"};
  for (GtkWidget* w : widgets) {
    if (!gtk_widget_get_visible(w)) continue;
    TitleButton b;
    b.widget = w;
    GtkStyleContext* style = gtk_widget_get_style_context(w);
    for (const char* kind : kKinds) {
      if (gtk_style_context_has_class(style, kind)) b.kind = kind;
    }
    if (b.kind == "appmenu") b.kind = "menu";
    // The line GTK draws between the buttons and the bar's other content.
    if (b.kind.empty()) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    GtkWidget* top = gtk_widget_get_toplevel(w);
    int x = a.x, y = a.y;
    // Allocations count from the nearest GdkWindow, so the widget's origin is translated to the
    // toplevel; outside a toplevel the raw allocation stands.
    if (gtk_widget_is_toplevel(top)) gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y);
    b.x = x;
    b.y = y;
    b.width = a.width;
    b.height = a.height;
    out.push_back(b);
  }
  // Widgets arrive in container order: x values 900, 4, 860 leave as 4, 860, 900, and equal ones
  // keep their order.
  std::stable_sort(out.begin(), out.end(),
                   [](const TitleButton& l, const TitleButton& r) { return l.x < r.x; });
  return out;
}

}  // namespace ks_platform_linux
#endif
