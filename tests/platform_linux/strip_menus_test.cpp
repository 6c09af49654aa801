/*
 * Puts ten menus and the window's buttons into the top strip of a real GTK window and checks where
 * they land, when the menus fold into one button, and what insets are reported. Each test opens
 * the window through open_with_menus, may change its width or button layout, and then measures.
 * GTK lays widgets out from the main loop, so a change has to be followed by settle() before a
 * position is read; resize() does so itself.
 */
#include "platform_linux/strip_menus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_linux/strip_window.hpp"

#ifdef KS_HAVE_GTK
namespace {

using namespace ks_platform_linux;

// The program's ten menus, each holding one item; "View" holds the one with
// an accelerator (Ctrl+H).
constexpr const char* kMenus[] = {"Tarvelo",  "File", "Edit", "Files",  "Mark",
                                  "Commands", "View", "Go",   "Window", "Help"};

class StripMenus : public ks_test::StripWindow {
 protected:
  // The bar is placed and the watcher set before show(), so the first layout is reported too.
  // tops_ grows with each call and is not emptied: compare it only in a test that opens once.
  void open_with_menus(const char* layout, int width) {
    build(layout, width);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
    bar_ = gtk_menu_bar_new();
    for (const char* title : kMenus) {
      GtkWidget* top = gtk_menu_item_new_with_label(title);
      GtkWidget* menu = gtk_menu_new();
      GtkWidget* item = gtk_menu_item_new_with_label("Show Hidden");
      if (std::string(title) == "View") {
        gtk_widget_add_accelerator(item, "activate", accel, GDK_KEY_h, GDK_CONTROL_MASK,
                                   GTK_ACCEL_VISIBLE);
        g_signal_connect(item, "activate",
                         G_CALLBACK(+[](GtkMenuItem*, gpointer n) { ++*static_cast<int*>(n); }),
                         &activated_);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar_), top);
      tops_.push_back(top);
    }
    // The window took its own reference when the group was added, so the group lives on with it.
    g_object_unref(accel);
    place_menu_bar(overlay_, bar_);
    watch_strip_insets(overlay_, [this](StripInsets i) { reported_.push_back(i); });
    show();
  }

  void resize(int width) {
    gtk_window_resize(GTK_WINDOW(window_), width, 300);
    settle();
  }

  // Both halves count: a strip showing the bar and the button together, or neither, is not
  // collapsed.
  bool collapsed() const {
    return gtk_widget_get_visible(strip_menu_button(overlay_)) && !gtk_widget_get_visible(bar_);
  }

  // The top items where they are now, in order.
  std::vector<GtkWidget*> items_of(GtkWidget* shell) const {
    std::vector<GtkWidget*> out;
    // The list is a copy that must be freed; the widgets in it stay the container's.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    return out;
  }

  std::vector<Box> buttons() const {
    std::vector<Box> out;
    for (const auto& b : title_buttons(window_buttons_bar(overlay_)))
      out.push_back(box_of(b.widget));
    return out;
  }

  int content_width() const { return gtk_widget_get_allocated_width(content_); }

  GtkWidget* bar_ = nullptr;
  std::vector<GtkWidget*> tops_;
  std::vector<StripInsets> reported_;
  int activated_ = 0;
};

// Menus at the start (after the buttons the layout puts there), buttons at
// their ends, all inside the strip at the content's top edge; the insets
// cover the menus at the start and the buttons at the end.
TEST_F(StripMenus, TheMenusStartTheStripBesideTheButtonsAndTheInsetsCoverThem) {
  struct Case {
    const char* layout;
    int start_buttons;
    int end_buttons;
  };
  const Case cases[] = {
      {":minimize,maximize,close", 0, 3},
      {"close,minimize:", 2, 0},
      {"close:maximize", 1, 1},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    // Reports from the window before would otherwise pass for this one's.
    reported_.clear();
    open_with_menus(c.layout, 1100);
    ASSERT_FALSE(collapsed());
    const Box menus = box_of(bar_);
    EXPECT_GE(menus.top, 0);
    EXPECT_LE(menus.bottom, kTitleStripHeight);
    int start_right = 0, end_left = content_width(), at_start = 0, at_end = 0;
    for (const Box& b : buttons()) {
      EXPECT_GE(b.top, 0);
      EXPECT_LE(b.bottom, kTitleStripHeight);
      // A button that is not wholly left of the menus must be wholly right of them, so an overlap
      // fails.
      if (b.right <= menus.left) {
        ++at_start;
        start_right = std::max(start_right, b.right);
      } else {
        EXPECT_GE(b.left, menus.right);
        ++at_end;
        end_left = std::min(end_left, b.left);
      }
    }
    EXPECT_EQ(at_start, c.start_buttons);
    EXPECT_EQ(at_end, c.end_buttons);
    // Nothing but the strip's padding before the first part.
    EXPECT_LE(c.start_buttons ? buttons().front().left : menus.left, 8);
    const StripInsets insets = strip_insets(overlay_);
    EXPECT_GT(insets.start, menus.right);
    EXPECT_LE(insets.start, menus.right + 20);
    if (c.end_buttons) {
      // The end inset is measured from the right edge: at a content width of 1100 with the first
      // end button at 1000, it must lie from 101 to 120.
      EXPECT_GT(insets.end, content_width() - end_left);
      EXPECT_LE(insets.end, content_width() - end_left + 20);
    } else {
      EXPECT_EQ(insets.end, 0);
    }
    ASSERT_FALSE(reported_.empty());
    EXPECT_EQ(reported_.back(), insets);
    close();
  }
}

TEST_F(StripMenus, MenusCollapseIntoOneButtonWhenTheyDoNotFitAndComeBackWhenTheyDo) {
  open_with_menus(":minimize,maximize,close", 1100);
  ASSERT_FALSE(collapsed());
  EXPECT_EQ(items_of(bar_), tops_);

  resize(320);
  ASSERT_TRUE(collapsed());
  GtkWidget* button = strip_menu_button(overlay_);
  GtkWidget* popup = GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(button)));
  // Comparing pointers shows that the items themselves moved; copies would lack their handler and
  // accelerator.
  EXPECT_EQ(items_of(popup), tops_);
  EXPECT_TRUE(items_of(bar_).empty());
  // The button and the window's buttons stay inside the window.
  const Box b = box_of(button);
  EXPECT_LE(b.left, 8);
  EXPECT_LE(b.bottom, kTitleStripHeight);
  for (const Box& t : buttons()) EXPECT_LE(t.right, content_width());
  EXPECT_GT(strip_insets(overlay_).start, b.right);
  EXPECT_EQ(reported_.back(), strip_insets(overlay_));

  resize(1100);
  ASSERT_FALSE(collapsed());
  EXPECT_EQ(items_of(bar_), tops_);
  EXPECT_TRUE(items_of(popup).empty());
  EXPECT_GT(strip_insets(overlay_).start, box_of(bar_).right);
}

// Narrower than the collapsed strip the window's buttons would leave the
// window: it keeps at least that width.
TEST_F(StripMenus, TheWindowStaysAsWideAsTheCollapsedStrip) {
  open_with_menus(":minimize,maximize,close", 1100);
  // Far below what the strip needs, so the window stops at its minimum.
  resize(40);
  ASSERT_TRUE(collapsed());
  const std::vector<Box> shown = buttons();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_GE(shown.front().left, box_of(strip_menu_button(overlay_)).right);
  EXPECT_LE(shown.back().right, content_width());
  int min = 0;
  gtk_widget_get_preferred_width(window_, &min, nullptr);
  EXPECT_GE(content_width(), shown.back().right);
  // The minimum has to come from the collapsed strip; if the open bar's width counted, the window
  // could not get narrow enough to collapse.
  EXPECT_LT(min, 400);
}

TEST_F(StripMenus, AnAcceleratorActivatesItsItemWithTheMenusInTheBarOrCollapsed) {
  open_with_menus(":close", 1100);
  // The last width brings the items back to the bar, to show that the accelerator survives both
  // moves.
  for (int width : {1100, 320, 1100}) {
    SCOPED_TRACE(width);
    resize(width);
    EXPECT_EQ(collapsed(), width < 1100);
    const int before = activated_;
    // Goes through the window's accelerator groups directly, so no key event or focus is needed.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window_), GDK_KEY_h, GDK_CONTROL_MASK));
    EXPECT_EQ(activated_, before + 1);
  }
}

TEST_F(StripMenus, ALayoutChangeMovesTheInsetsAndIsReported) {
  open_with_menus(":close", 1100);
  const StripInsets first = strip_insets(overlay_);
  EXPECT_GT(first.end, 0);
  set_layout("close:");
  settle();
  const StripInsets now = strip_insets(overlay_);
  EXPECT_EQ(now.end, 0);
  // The close button now stands before the menus and pushes them on, so the start inset grows as
  // the end one drops to 0.
  EXPECT_GT(now.start, first.start);
  EXPECT_EQ(reported_.back(), now);
}

}  // namespace
#endif
