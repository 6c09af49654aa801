#include "platform_linux/clipboard.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform_linux/fixture.hpp"
#include "platform_linux/gio_util.hpp"
#include "platform_linux/desktop.hpp"

#ifdef KS_HAVE_GTK
#include <gtk/gtk.h>
#endif

using namespace ks_platform_linux;

TEST(ClipboardText, ReadsLocalFileUrisOnly) {
  const std::string text =
      "# a comment\r\n"
      "file:///tmp/a%20b.txt\r\n"
      "file://localhost/tmp/caf%C3%A9\r\n"
      "file:///tmp/raw%FF\r\n"
      "http://example.com/x\r\n"
      "file://otherhost/tmp/remote\r\n"
      "smb://server/share/f\r\n"
      "\r\n"
      "file:relative\r\n";
  EXPECT_EQ(clipboard::paths_from_uri_text(text),
            (std::vector<std::string>{"/tmp/a b.txt", "/tmp/caf\xc3\xa9", "/tmp/raw\xff"}));
  EXPECT_EQ(clipboard::paths_from_uri_text("copy\nfile:///x\nfile:///y"), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_EQ(clipboard::paths_from_uri_text("cut\nfile:///x"), std::vector<std::string>{"/x"});
  EXPECT_TRUE(clipboard::paths_from_uri_text("just some words").empty());
}

TEST(ClipboardText, EmptyListIsNotFoundWithoutTouchingTheClipboard) {
  EXPECT_EQ(clipboard::write_files({}).error(), ks_core::model::CoreError::not_found());
}

#ifdef KS_HAVE_GTK
namespace {

// A GTK display for the process: the existing DISPLAY, or an Xvfb started
// here and stopped at exit. Skips when neither is possible.
class Display : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool tried = false;
    if (tried) return;
    tried = true;
    if (!g_getenv("DISPLAY")) start_xvfb();
    ready_ = g_getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no X display (Xvfb missing?)";
  }

  static void start_xvfb() {
    const auto xvfb = find_on_path("Xvfb");
    if (!xvfb) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    xvfb_pid_ = pid;
    std::atexit([] {
      ::kill(xvfb_pid_, SIGTERM);
      ::waitpid(xvfb_pid_, nullptr, 0);
    });
    g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
  }

  template <typename T>
  static T wait_for(std::optional<T>& slot) {
    const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!slot && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    return slot.value();
  }

  static inline bool ready_ = false;
  static inline pid_t xvfb_pid_ = 0;
};

using FilesAnswer = ks_core::model::Result<std::vector<std::string>>;

}  // namespace

TEST_F(Display, FilesRoundTripInOrderWithRawBytes) {
  const std::vector<std::string> paths = {"/tmp/zeta", "/tmp/alpha beta", "/tmp/raw\xff name", "/tmp/#hash"};
  ASSERT_TRUE(clipboard::write_files(paths));
  std::optional<FilesAnswer> got;
  clipboard::read_files([&](FilesAnswer answer) { got = std::move(answer); });
  EXPECT_FALSE(got) << "the answer must come from the main loop, not from inside the call";
  auto answer = wait_for(got);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, paths);

  // Other programs see the file list and its text form too.
  std::optional<std::optional<std::string>> text;
  clipboard::read_text([&](std::optional<std::string> t) { text = std::move(t); });
  EXPECT_EQ(wait_for(text), std::optional<std::string>("/tmp/zeta\n/tmp/alpha beta\n/tmp/raw\xEF\xBF\xBD name\n/tmp/#hash"));
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkSelectionData* gnome = gtk_clipboard_wait_for_contents(clip, gdk_atom_intern("x-special/gnome-copied-files", FALSE));
  ASSERT_TRUE(gnome);
  const std::string gnome_text(reinterpret_cast<const char*>(gtk_selection_data_get_data(gnome)),
                               gtk_selection_data_get_length(gnome));
  gtk_selection_data_free(gnome);
  EXPECT_TRUE(gnome_text.starts_with("copy\nfile:///tmp/zeta\n")) << gnome_text;
}

TEST_F(Display, TextOnlyClipboardHasNoFiles) {
  ASSERT_TRUE(clipboard::write_text("file:///etc/passwd is only text here"));
  std::optional<FilesAnswer> files;
  clipboard::read_files([&](FilesAnswer answer) { files = std::move(answer); });
  EXPECT_EQ(wait_for(files).error(), ks_core::model::CoreError::not_found());
  std::optional<std::optional<std::string>> text;
  clipboard::read_text([&](std::optional<std::string> t) { text = std::move(t); });
  EXPECT_EQ(wait_for(text), std::optional<std::string>("file:///etc/passwd is only text here"));
}

TEST_F(Display, FailedWriteKeepsThePreviousFiles) {
  ASSERT_TRUE(clipboard::write_files({"/tmp/kept"}));
  EXPECT_FALSE(clipboard::write_files({"/tmp/ok", "relative"}));  // no URI for a relative path
  std::optional<FilesAnswer> got;
  clipboard::read_files([&](FilesAnswer answer) { got = std::move(answer); });
  EXPECT_EQ(wait_for(got).value(), std::vector<std::string>{"/tmp/kept"});
}
#endif
