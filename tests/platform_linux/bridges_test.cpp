/*
 * Covers the desktop side of the app: the file previewer reached over D-Bus, work queued on the
 * main loop, and the window's icon. These calls finish later, from the main loop, so the tests
 * spin it until a flag or a recorded call shows that the work is done. The preview state and the
 * icon source outlive a single test, which is why tests reset them.
 */
#include "platform_linux/bridges.hpp"

#include <gtest/gtest.h>

#include "platform_linux/display.hpp"
#include "platform_linux/fixture.hpp"
#include "platform_linux/gio_util.hpp"
#include "platform_linux/session_bus.hpp"

using namespace ks_platform_linux;

TEST(Previewer, PathListParsingIsStrict) {
  EXPECT_EQ(quicklook::parse_paths(R"(["/a","/b c"])"), (std::vector<std::string>{"/a", "/b c"}));
  // Only an array made up wholly of strings is accepted; one number in it discards the whole list,
  // including the valid "/a".
  for (const char* bad : {"", "not json", "{\"a\":1}", "[\"/a\", 3]", "\"/a\""}) {
    EXPECT_TRUE(quicklook::parse_paths(bad).empty()) << bad;
  }
  EXPECT_TRUE(quicklook::parse_paths(nullptr).empty());
}

namespace {

// ShowFile's three arguments, a string, an int and a boolean, must match the "(&sib)" that the
// fake unpacks below.
constexpr const char* PREVIEWER_XML =
    "<interface name='org.gnome.NautilusPreviewer'>"
    "<method name='ShowFile'><arg type='s' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='b' direction='in'/></method>"
    "<method name='Close'/>"
    "</interface>";

// The newer previewer also says whether its window is shown.
constexpr const char* PREVIEWER2_XML =
    "<interface name='org.gnome.NautilusPreviewer2'>"
    "<property name='Visible' type='b' access='read'/>"
    "</interface>";

class FakePreviewer : public testing::Test {
 protected:
  void SetUp() override {
    // The preview state is per process; start every test from closed.
    if (quicklook::shown()) run(true, {});
  }
  // With `visible`, the fake also answers whether its window is shown: a
  // show opens it, a close (or the user, through `visible_`) closes it.
  void serve(bool visible = false) {
    // Without the second interface there is no Visible property to read, so the code under test
    // has to rely on its own record of the preview.
    bus_.serve(
        "org.gnome.NautilusPreviewer", "/org/gnome/NautilusPreviewer",
        std::string(PREVIEWER_XML) + (visible ? PREVIEWER2_XML : ""),
        [this](const std::string& method, GVariant* params) {
          if (method == "ShowFile") {
            const gchar* uri = nullptr;
            // The & borrows the string from params, so it is not freed here; the null pointers
            // skip the int and the boolean.
            g_variant_get(params, "(&sib)", &uri, nullptr, nullptr);
            calls_.push_back("show " + gio::path_from_file_uri(uri).value_or("?"));
            visible_ = true;
          } else {
            calls_.push_back(method);
            visible_ = false;
          }
        },
        [this](const std::string& property) -> GVariant* {
          return property == "Visible" ? g_variant_new_boolean(visible_) : nullptr;
        });
  }
  // Turns the asynchronous step into a blocking call: it spins the main loop until the step
  // reports back. Without the wait, the next check could run before the previewer had been called.
  void run(bool toggle, const std::vector<std::string>& paths) {
    bool done = false;
    quicklook::step(bus_.client(), toggle, paths, [&] { done = true; });
    ASSERT_TRUE(ks_test::spin_until([&] { return done; }));
  }

  ks_test::SessionBus bus_;
  std::vector<std::string> calls_;
  bool visible_ = false;
};

}  // namespace

TEST_F(FakePreviewer, ToggleOpensAndClosesAndUpdatesFollowTheCursor) {
  serve();
  run(false, {"/tmp/a"});  // an update while closed does nothing
  EXPECT_TRUE(calls_.empty());
  run(true, {});  // toggling with nothing chosen does nothing
  EXPECT_TRUE(calls_.empty());
  // Only the first path is shown; /tmp/b does not appear among the calls.
  run(true, {"/tmp/a", "/tmp/b"});
  EXPECT_TRUE(quicklook::shown());
  run(false, {"/tmp/c"});
  run(false, {});  // an update with no paths closes the preview
  EXPECT_FALSE(quicklook::shown());
  run(true, {"/tmp/d"});
  run(true, {"/tmp/whatever"});  // toggling an open preview closes it whatever the list holds
  EXPECT_EQ(calls_, (std::vector<std::string>{"show /tmp/a", "show /tmp/c", "Close", "show /tmp/d",
                                              "Close"}));
  EXPECT_FALSE(quicklook::shown());
}

TEST_F(FakePreviewer, APreviewClosedByHandIsNeitherFollowedNorClosedAgain) {
  serve(/*visible=*/true);
  run(true, {"/tmp/a"});
  run(false, {"/tmp/b"});  // still shown: it follows the cursor
  visible_ = false;        // the user closes the previewer's window
  run(false, {"/tmp/c"});  // the cursor moves: nothing opens
  EXPECT_FALSE(quicklook::shown());
  run(true, {"/tmp/d"});  // one toggle opens it again
  // /tmp/c is absent because the window was found closed, and there is no Close because nothing
  // was left to close. The toggle with /tmp/d therefore opens at once instead of being spent on
  // closing.
  EXPECT_EQ(calls_, (std::vector<std::string>{"show /tmp/a", "show /tmp/b", "show /tmp/d"}));
  EXPECT_TRUE(quicklook::shown());
}

TEST_F(FakePreviewer, MissingPreviewerWritesOneLineAndStaysClosed) {
  testing::internal::CaptureStderr();
  // Nothing is served on the bus in this test, so the request to show the file fails.
  run(true, {"/tmp/a"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("ks-platform-linux: no file previewer (org.gnome.NautilusPreviewer)"))
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(quicklook::shown());
}

TEST(Bridges, WorkRunsOnTheMainLoopNotInsideTheCall) {
  testing::internal::CaptureStderr();
  trupd_start();
  trupd_check();
  trsvc_start();
  bool later = false;
  // Queued after the three calls above, so waiting for it also gives work they queued earlier a
  // chance to run before the output is compared.
  bridges::queue_on_main([&] { later = true; });
  // Still false straight after queueing, which shows that the work was not run inside the call.
  EXPECT_FALSE(later);
  ASSERT_TRUE(ks_test::spin_until([&] { return later; }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ks-app: updates come from the system's package manager\n");
}

#ifdef KS_HAVE_GTK
namespace {

class WindowIcon : public ks_test::Display {};

// Makes a square, single-colour PNG in memory, so the icon tests need no image file and can
// recognise the icon by its width.
std::string png_bytes(int size) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  // The length is passed because PNG data contains zero bytes, at which a plain C string would
  // end.
  std::string bytes(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// Relies on the main loop running queued work in order: once the flag is set, the icon change
// queued before it has been made.
void apply_and_wait(const char* name) {
  tricon_apply(name);
  bool done = false;
  bridges::queue_on_main([&] { done = true; });  // queued after the icon work
  ks_test::spin_until([&] { return done; });
}

}  // namespace

TEST_F(WindowIcon, VariantsSetTheIconAndUnknownNamesRestoreTheDefault) {
  std::vector<std::string> asked;
  appicon::set_icon_source([&](const std::string& resource) -> std::optional<std::string> {
    asked.push_back(resource);
    if (resource == "AppIcon-dark.png") return png_bytes(32);
    if (resource == "AppIcon-broken.png") return std::string("not a png");
    return std::nullopt;
  });
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  appicon::set_window(GTK_WINDOW(window));
  // Each round sets the dark icon first, so the null icon afterwards is a real reset and not the
  // starting state. The names cover a null, an empty one, one the source does not have, one whose
  // bytes are not an image, and one with a path in it.
  for (const char* reset :
       {static_cast<const char*>(nullptr), "", "missing", "broken", "../dark"}) {
    apply_and_wait("dark");
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    apply_and_wait(reset);
    EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(window)), nullptr) << (reset ? reset : "null");
  }
  // The name with a path is refused before the source is asked for it.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "AppIcon-../dark.png"), 0);
  gtk_widget_destroy(window);
  apply_and_wait("dark");  // a destroyed window is forgotten, not touched
  // The source captures the local asked by reference, so it must be cleared before this function
  // returns.
  appicon::set_icon_source({});
}

TEST_F(WindowIcon, TheProgramShipsTheSecondIconAndNothingElseByName) {
  // The bundled lookup takes exact names only: an empty variant, an unknown number and a path are
  // each refused.
  EXPECT_FALSE(appicon::bundled_icon("AppIcon-.png"));
  EXPECT_FALSE(appicon::bundled_icon("AppIcon-3.png"));
  EXPECT_FALSE(appicon::bundled_icon("../AppIcon-2.png"));
  appicon::set_icon_source(appicon::bundled_icon);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  appicon::set_window(GTK_WINDOW(window));
  apply_and_wait("2");
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
  ASSERT_TRUE(icon);
  // The shipped icon is 64 pixels square, unlike the 32 of the generated one, and keeps its
  // transparency.
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 64);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  apply_and_wait("");
  EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(window)), nullptr);
  gtk_widget_destroy(window);
  appicon::set_icon_source({});
}
#endif

TEST_F(FakePreviewer, TrqlShowReturnsAtOnceAndReachesThePreviewerOnTheSessionBus) {
  serve();
  trql_show(R"(["/tmp/from json"])", true);
  // The main loop has not run since the call, so nothing can have reached the fake yet.
  EXPECT_TRUE(calls_.empty());
  ASSERT_TRUE(ks_test::spin_until([&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_, std::vector<std::string>{"show /tmp/from json"});
  // The text parses to an empty list, which would open nothing, but the preview is already open,
  // so the toggle closes it.
  trql_show("garbage", true);  // toggling closes, whatever the list
  ASSERT_TRUE(ks_test::spin_until([&] { return calls_.size() == 2; }));
  EXPECT_EQ(calls_[1], "Close");
}
