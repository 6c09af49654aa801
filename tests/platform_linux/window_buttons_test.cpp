/*
 * Checks the title buttons a window shows for a given layout string: which ones appear, at which
 * end, inside which strip, and what a click on close leads to. The tests open a window through the
 * StripWindow fixture and read the buttons afresh from its overlay whenever they compare, so a
 * changed layout shows up in the next reading. The tests are built only with KS_HAVE_GTK.
 */
#include "platform_linux/window_buttons.hpp"

#include <gtest/gtest.h>

#include "platform_linux/strip_window.hpp"

#ifdef KS_HAVE_GTK
#if defined(__SANITIZE_ADDRESS__)
// Laying out a window starts fontconfig, whose caches live as long as the
// process and are never freed; they are not this program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace {

using namespace ks_platform_linux;

constexpr int kWidth = 600;

class WindowButtons : public ks_test::StripWindow {
 protected:
  std::vector<TitleButton> buttons() const { return title_buttons(window_buttons_bar(overlay_)); }

  // "start" or "end" for each button, with its kind, left to right.
  std::vector<std::string> placed() const {
    std::vector<std::string> out;
    for (const auto& b : buttons()) {
      // The button's middle decides its end: 30 wide at x 560 gives 575, not below 300, so "@end".
      out.push_back(b.kind + (b.x + b.width / 2 < kWidth / 2 ? "@start" : "@end"));
    }
    return out;
  }
};

TEST_F(WindowButtons, FollowTheDesktopLayoutInItsOrderAndAtItsEnds) {
  struct Case {
    const char* layout;
    std::vector<std::string> want;
  };
  // Names before the colon belong at the start and names after it at the end, in the order
  // written; an empty layout shows no button.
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
    close();
  }
}

TEST_F(WindowButtons, SitInsideTheTopStripOfTheContent) {
  open(":minimize,maximize,close");
  int content_top = 0, x = 0;
  gtk_widget_translate_coordinates(content_, window_, 0, 0, &x, &content_top);
  auto shown = buttons();
  // Stops the test here on a wrong count, since back() below needs a non-empty list.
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
  // Pins the state before the change, so the last check can only pass through the new layout.
  ASSERT_EQ(placed(), std::vector<std::string>{"close@end"});
  set_layout("close,minimize:");
  settle();
  EXPECT_EQ(placed(), (std::vector<std::string>{"close@start", "minimize@start"}));
}

TEST_F(WindowButtons, CloseAsksTheWindowToClose) {
  open(":minimize,close");
  int asked = 0;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast;
  // having no captures, it reaches the counter through the user data.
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
