#include "platform_linux/window_buttons.hpp"

#include <gtest/gtest.h>

#include "platform_linux/display.hpp"

#ifdef KS_HAVE_GTK
#if defined(__SANITIZE_ADDRESS__)
// Laying out a window starts fontconfig, whose caches live as long as the
// process and are never freed; they are not this program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace {

using namespace ks_platform_linux;

constexpr int kWidth = 600;

// A window laid out as the program's: a menu row above the content, the
// content wrapped in the overlay with the buttons.
class WindowButtons : public ks_test::Display {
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
    if (window_) gtk_widget_destroy(window_);
    if (!IsSkipped()) set_layout(saved_.c_str());
  }

  static void set_layout(const char* layout) {
    g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", layout, nullptr);
  }

  void open(const char* layout) {
    set_layout(layout);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* no_titlebar = gtk_event_box_new();
    gtk_window_set_titlebar(GTK_WINDOW(window_), no_titlebar);
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, 300);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* menu_row = gtk_event_box_new();
    gtk_widget_set_size_request(menu_row, -1, 24);
    gtk_box_pack_start(GTK_BOX(box), menu_row, FALSE, FALSE, 0);
    content_ = gtk_drawing_area_new();
    overlay_ = overlay_window_buttons(content_);
    gtk_box_pack_start(GTK_BOX(box), overlay_, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(window_);
    settle();
  }

  // Runs the main loop until layout has caught up with the last change.
  static void settle() {
    const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
    while (g_get_monotonic_time() < until) {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      g_usleep(10000);
    }
  }

  std::vector<TitleButton> buttons() const { return title_buttons(window_buttons_bar(overlay_)); }

  // "start" or "end" for each button, with its kind, left to right.
  std::vector<std::string> placed() const {
    std::vector<std::string> out;
    for (const auto& b : buttons()) {
      out.push_back(b.kind + (b.x + b.width / 2 < kWidth / 2 ? "@start" : "@end"));
    }
    return out;
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::string saved_;
};

TEST_F(WindowButtons, FollowTheDesktopLayoutInItsOrderAndAtItsEnds) {
  struct Case {
    const char* layout;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"menu:minimize,maximize,close", {"minimize@end", "maximize@end", "close@end"}},
      {"close,maximize,minimize:", {"close@start", "maximize@start", "minimize@start"}},
      {"close:maximize", {"close@start", "maximize@end"}},
      {":close", {"close@end"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    open(c.layout);
    EXPECT_EQ(placed(), c.want);
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
}

TEST_F(WindowButtons, SitInsideTheTopStripOfTheContent) {
  open(":minimize,maximize,close");
  int content_top = 0, x = 0;
  gtk_widget_translate_coordinates(content_, window_, 0, 0, &x, &content_top);
  auto shown = buttons();
  ASSERT_EQ(shown.size(), 3u);
  for (const auto& b : shown) {
    EXPECT_GT(b.width, 0);
    EXPECT_GE(b.y, content_top);
    EXPECT_LE(b.y + b.height, content_top + kTitleStripHeight);
  }
  EXPECT_LE(shown.back().x + shown.back().width, kWidth);
}

TEST_F(WindowButtons, FollowALayoutChangedWhileShown) {
  open(":close");
  ASSERT_EQ(placed(), std::vector<std::string>{"close@end"});
  set_layout("close,minimize:");
  settle();
  EXPECT_EQ(placed(), (std::vector<std::string>{"close@start", "minimize@start"}));
}

TEST_F(WindowButtons, CloseAsksTheWindowToClose) {
  open(":minimize,close");
  int asked = 0;
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
                     ++*static_cast<int*>(n);
                     return TRUE;  // the program decides; the window stays here
                   }),
                   &asked);
  auto shown = buttons();
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_EQ(shown[1].kind, "close");
  gtk_button_clicked(GTK_BUTTON(shown[1].widget));
  settle();
  EXPECT_EQ(asked, 1);
}

}  // namespace
#endif
