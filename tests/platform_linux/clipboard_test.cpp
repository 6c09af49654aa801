/*
 * Checks how file lists and text pass through the clipboard. The first tests need no display: they
 * parse URI text directly and try an empty write. The GTK tests write to the real clipboard, start
 * an asynchronous read whose callback fills an optional, and let Display::wait_for run the main
 * loop until it is filled.
 */
#include "platform_linux/clipboard.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform_linux/display.hpp"
#include "platform_linux/fixture.hpp"
#include "platform_linux/gio_util.hpp"

using namespace ks_platform_linux;

TEST(ClipboardText, ReadsLocalFileUrisOnly) {
  // Only file URIs with an empty host or localhost and an absolute path count. Percent escapes
  // become raw bytes, so %FF survives although it is not valid UTF-8.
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
  // The leading word "copy" or "cut" is skipped, and both give plain paths, so the result does not
  // tell which one it was.
  EXPECT_EQ(clipboard::paths_from_uri_text("copy\nfile:///x\nfile:///y"),
            (std::vector<std::string>{"/x", "/y"}));
  EXPECT_EQ(clipboard::paths_from_uri_text("cut\nfile:///x"), std::vector<std::string>{"/x"});
  EXPECT_TRUE(clipboard::paths_from_uri_text("just some words").empty());
}

// Runs without the Display fixture, so the refusal has to come before any clipboard is needed.
TEST(ClipboardText, EmptyListIsNotFoundWithoutTouchingTheClipboard) {
  EXPECT_EQ(clipboard::write_files({}).error(), ks_core::model::CoreError::not_found());
}

#ifdef KS_HAVE_GTK
namespace {

using ks_test::Display;
using FilesAnswer = ks_core::model::Result<std::vector<std::string>>;

}  // namespace

TEST_F(Display, FilesRoundTripInOrderWithRawBytes) {
  // The order is deliberately unsorted, and each odd name needs escaping in a URI: a bare # would
  // start a fragment.
  const std::vector<std::string> paths = {"/tmp/zeta", "/tmp/alpha beta", "/tmp/raw\xff name",
                                          "/tmp/#hash"};
  ASSERT_TRUE(clipboard::write_files(paths));
  std::optional<FilesAnswer> got;
  clipboard::read_files([&](FilesAnswer answer) { got = std::move(answer); });
  EXPECT_FALSE(got) << "the answer must come from the main loop, not from inside the call";
  // wait_for takes the value out with value(), which throws if the slot is still empty when its
  // loop ends.
  auto answer = Display::wait_for(got);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, paths);

  // Other programs see the file list and its text form too.
  std::optional<std::optional<std::string>> text;
  // The outer optional tells whether the answer has arrived, the inner one whether there was text.
  // Paths are joined by newlines without a final one, and the invalid byte becomes U+FFFD.
  clipboard::read_text([&](std::optional<std::string> t) { text = std::move(t); });
  EXPECT_EQ(Display::wait_for(text),
            std::optional<std::string>(
                "/tmp/zeta\n/tmp/alpha beta\n/tmp/raw\xEF\xBF\xBD name\n/tmp/#hash"));
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkSelectionData* gnome =
      gtk_clipboard_wait_for_contents(clip, gdk_atom_intern("x-special/gnome-copied-files", FALSE));
  ASSERT_TRUE(gnome);
  // Copied by length into a string of its own, because the selection data is freed on the next
  // line.
  const std::string gnome_text(reinterpret_cast<const char*>(gtk_selection_data_get_data(gnome)),
                               gtk_selection_data_get_length(gnome));
  gtk_selection_data_free(gnome);
  EXPECT_TRUE(gnome_text.starts_with("copy\nfile:///tmp/zeta\n")) << gnome_text;
}

TEST_F(Display, TextOnlyClipboardHasNoFiles) {
  // The text begins like a file URI, yet text alone must not be offered as files.
  ASSERT_TRUE(clipboard::write_text("file:///etc/passwd is only text here"));
  std::optional<FilesAnswer> files;
  clipboard::read_files([&](FilesAnswer answer) { files = std::move(answer); });
  EXPECT_EQ(Display::wait_for(files).error(), ks_core::model::CoreError::not_found());
  std::optional<std::optional<std::string>> text;
  clipboard::read_text([&](std::optional<std::string> t) { text = std::move(t); });
  EXPECT_EQ(Display::wait_for(text),
            std::optional<std::string>("file:///etc/passwd is only text here"));
}

TEST_F(Display, FailedWriteKeepsThePreviousFiles) {
  ASSERT_TRUE(clipboard::write_files({"/tmp/kept"}));
  // One bad path fails the whole list, and the good one before it must not reach the clipboard
  // either.
  EXPECT_FALSE(clipboard::write_files({"/tmp/ok", "relative"}));  // no URI for a relative path
  std::optional<FilesAnswer> got;
  clipboard::read_files([&](FilesAnswer answer) { got = std::move(answer); });
  EXPECT_EQ(Display::wait_for(got).value(), std::vector<std::string>{"/tmp/kept"});
}
#endif
