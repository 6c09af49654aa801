#include "platform_linux/strip_menus.hpp"

#ifdef KS_HAVE_GTK
#include <algorithm>
#include <utility>
#include <vector>

#include "platform_linux/window_buttons.hpp"

namespace ks_platform_linux {
namespace {

constexpr const char* kStateKey = "tarvelo-strip-menus";
constexpr const char* kMenusClass = "tarvelo-strip-menus";
// Between the GTK parts and the page's title, so that the title never reads
// as one more menu.
constexpr int kGap = 16;

// The menus take the strip's colours: no background or line of their own;
// the button they collapse into is no taller than the window's buttons.
constexpr const char* kMenusStyle =
    "menubar.tarvelo-strip-menus {"
    "  background: none; border: none; box-shadow: none; padding: 0; margin: 0;"
    "}"
    "button.tarvelo-strip-menus { margin-top: 0; margin-bottom: 0; }";

struct StripMenus {
  GtkWidget* overlay = nullptr;
  GtkWidget* header = nullptr;
  GtkWidget* bar = nullptr;     // holds the menus while they fit
  GtkWidget* button = nullptr;  // holds them, in `popup`, while they do not
  GtkWidget* popup = nullptr;
  bool collapsed = false;
  // Minimum widths last measured while shown (a hidden widget measures 0).
  int bar_width = 0;
  int button_width = 0;
  bool button_measured = false;
  int min_width = 0;  // the overlay's size request
  guint idle = 0;
  bool destroyed = false;  // the overlay is being torn down: no more layouts
  bool reported = false;
  StripInsets insets;
  std::function<void(StripInsets)> changed;

  ~StripMenus() {
    if (idle) g_source_remove(idle);
  }
};

int min_width_of(GtkWidget* widget) {
  int min = 0;
  gtk_widget_get_preferred_width(widget, &min, nullptr);
  return min;
}

// Moves every item of one menu shell to the end of another, in order.
void move_items(GtkWidget* from, GtkWidget* to) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(from));
  for (GList* l = items; l; l = l->next) {
    auto* item = GTK_WIDGET(l->data);
    g_object_ref(item);
    gtk_container_remove(GTK_CONTAINER(from), item);
    gtk_menu_shell_append(GTK_MENU_SHELL(to), item);
    g_object_unref(item);
  }
  g_list_free(items);
}

void set_collapsed(StripMenus& s, bool collapsed) {
  if (collapsed == s.collapsed) return;
  s.collapsed = collapsed;
  if (collapsed) {
    move_items(s.bar, s.popup);
    gtk_widget_hide(s.bar);
    gtk_widget_show(s.button);
  } else {
    move_items(s.popup, s.bar);
    gtk_widget_show(s.bar);
    gtk_widget_hide(s.button);
  }
}

// Where `widget` lies across the overlay: its left and right edges.
std::pair<int, int> span_in(GtkWidget* widget, GtkWidget* overlay) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, overlay, 0, 0, &x, &y);
  return {x, x + gtk_widget_get_allocated_width(widget)};
}

StripInsets measure(const StripMenus& s) {
  const int width = gtk_widget_get_allocated_width(s.overlay);
  GtkWidget* menus = !s.bar ? nullptr : s.collapsed ? s.button : s.bar;
  int start_right = 0;
  int end_left = width;
  int menus_left = 0;
  if (menus) {
    auto [left, right] = span_in(menus, s.overlay);
    menus_left = left;
    start_right = right;
  }
  for (const TitleButton& b : title_buttons(s.header)) {
    auto [left, right] = span_in(b.widget, s.overlay);
    // Without menus, a button's half of the strip says which end it is at.
    const bool at_start = menus ? right <= menus_left : left + right < width;
    if (at_start) {
      start_right = std::max(start_right, right);
    } else {
      end_left = std::min(end_left, left);
    }
  }
  StripInsets out;
  out.start = start_right > 0 ? start_right + kGap : 0;
  out.end = end_left < width ? width - end_left + kGap : 0;
  return out;
}

// After a layout: collapses or expands the menus to what fits, keeps the
// window wide enough for the collapsed strip, and reports new insets.
gboolean settle(gpointer data) {
  auto& s = *static_cast<StripMenus*>(data);
  s.idle = 0;
  if (s.bar) {
    if (!s.button_measured) {
      // Measured once while briefly shown; it is not drawn in between.
      s.button_measured = true;
      gtk_widget_show(s.button);
      s.button_width = min_width_of(s.button);
      if (!s.collapsed) gtk_widget_hide(s.button);
    }
    const int header = min_width_of(s.header);
    if (s.collapsed) {
      s.button_width = min_width_of(s.button);
    } else {
      s.bar_width = min_width_of(s.bar);
    }
    const int with_bar = s.collapsed ? header - s.button_width + s.bar_width : header;
    const int with_button = s.collapsed ? header : header - s.bar_width + s.button_width;
    if (with_button != s.min_width) {
      s.min_width = with_button;
      gtk_widget_set_size_request(s.overlay, with_button, -1);
    }
    const bool collapse = with_bar > gtk_widget_get_allocated_width(s.overlay);
    if (collapse != s.collapsed) {
      set_collapsed(s, collapse);
      return G_SOURCE_REMOVE;  // the next layout reports the insets
    }
  }
  const StripInsets now = measure(s);
  if (!s.reported || !(now == s.insets)) {
    s.reported = true;
    s.insets = now;
    if (s.changed) s.changed(now);
  }
  return G_SOURCE_REMOVE;
}

void laid_out(GtkWidget*, GdkRectangle*, gpointer data) {
  auto& s = *static_cast<StripMenus*>(data);
  if (!s.idle && !s.destroyed) s.idle = g_idle_add_full(G_PRIORITY_DEFAULT, settle, &s, nullptr);
}

void torn_down(GtkWidget*, gpointer data) {
  auto& s = *static_cast<StripMenus*>(data);
  s.destroyed = true;
  if (s.idle) g_source_remove(s.idle);
  s.idle = 0;
}

StripMenus* state_of(GtkWidget* overlay) {
  if (!overlay) return nullptr;
  auto* s = static_cast<StripMenus*>(g_object_get_data(G_OBJECT(overlay), kStateKey));
  if (s) return s;
  GtkWidget* header = window_buttons_bar(overlay);
  if (!header) return nullptr;
  s = new StripMenus;
  s->overlay = overlay;
  s->header = header;
  g_object_set_data_full(G_OBJECT(overlay), kStateKey, s,
                         [](gpointer p) { delete static_cast<StripMenus*>(p); });
  // The overlay's own layout too: a narrower window changes what fits even
  // when the header bar, held at its minimum, keeps its width.
  g_signal_connect(overlay, "size-allocate", G_CALLBACK(laid_out), s);
  g_signal_connect(header, "size-allocate", G_CALLBACK(laid_out), s);
  g_signal_connect(overlay, "destroy", G_CALLBACK(torn_down), s);
  return s;
}

}  // namespace

void place_menu_bar(GtkWidget* overlay, GtkWidget* menu_bar) {
  StripMenus* s = state_of(overlay);
  if (!s || s->bar || !menu_bar) return;
  s->bar = menu_bar;
  add_widget_style(menu_bar, kMenusClass, kMenusStyle);
  gtk_widget_set_valign(menu_bar, GTK_ALIGN_CENTER);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(s->header), menu_bar);

  s->popup = gtk_menu_new();
  s->button = gtk_menu_button_new();
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(s->button), s->popup);
  if (GtkWidget* arrow = gtk_bin_get_child(GTK_BIN(s->button))) {
    gtk_container_remove(GTK_CONTAINER(s->button), arrow);
  }
  GtkWidget* icon = gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_show(icon);
  gtk_container_add(GTK_CONTAINER(s->button), icon);
  gtk_style_context_add_class(gtk_widget_get_style_context(s->button), "flat");
  add_widget_style(s->button, kMenusClass, kMenusStyle);
  // The keys stay with the page: a click opens the menus and takes no focus.
  gtk_widget_set_can_focus(s->button, FALSE);
  gtk_widget_set_focus_on_click(s->button, FALSE);
  gtk_widget_set_valign(s->button, GTK_ALIGN_CENTER);
  gtk_widget_set_no_show_all(s->button, TRUE);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(s->header), s->button);
  gtk_widget_show_all(menu_bar);
}

void watch_strip_insets(GtkWidget* overlay, std::function<void(StripInsets)> changed) {
  StripMenus* s = state_of(overlay);
  if (!s) return;
  s->changed = std::move(changed);
  if (s->reported && s->changed) s->changed(s->insets);
}

StripInsets strip_insets(GtkWidget* overlay) {
  StripMenus* s = state_of(overlay);
  return s ? s->insets : StripInsets{};
}

GtkWidget* strip_menu_button(GtkWidget* overlay) {
  StripMenus* s = state_of(overlay);
  return s ? s->button : nullptr;
}

}  // namespace ks_platform_linux
#endif
