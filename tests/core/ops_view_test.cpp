/*
 * Pins down what the viewer functions in ops return: text cut at VIEW_LIMIT, hex dumps, base64,
 * file URLs and dropped paths. Files made for a test live in that test's own TempDir, so the tests
 * share only the TRUNCATION constant. Refusals are largely compared by display text, so rewording
 * a message breaks these tests. The text and hex views meet in shows_as_hex, which must be true
 * for the refusal read_text gives to a file that is not text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/ops.hpp"
#include "support/as_nobody.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {
const std::string TRUNCATION = "\n\n\u2026 truncated \u2026";
}

// The limit is inclusive: VIEW_LIMIT bytes are shown whole, one more brings the truncation line.
// The size field still gives the file's full length then, not that of the shown text.
TEST(OpsView, TextUpToTheLimitAndTheTruncationLine) {
  ks_test::TempDir dir;
  const std::string exact(ops::VIEW_LIMIT, 'a');
  dir.write("exact", exact);
  dir.write("more", exact + "b");
  auto whole = ops::read_text(dir.at("exact"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text, exact);
  EXPECT_EQ(whole->size, ops::VIEW_LIMIT);
  auto cut = ops::read_text(dir.at("more"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text, exact + TRUNCATION);
  EXPECT_EQ(cut->size, ops::VIEW_LIMIT + 1);

  // The limit falls inside "é" (two bytes): the text ends before it.
  dir.write("split", std::string(ops::VIEW_LIMIT - 1, 'x') + "\u00e9tail");
  auto split = ops::read_text(dir.at("split"));
  ASSERT_TRUE(split);
  // The first byte of "é" is the last one within the limit, the second lies just past it. That
  // lone half must not count as invalid text, or a valid file would be refused.
  EXPECT_EQ(split->text, std::string(ops::VIEW_LIMIT - 1, 'x') + TRUNCATION);

  dir.write("empty", "");
  auto empty = ops::read_text(dir.at("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->size, 0u);
}

// Files of the kernel's own file systems report no size: what was read
// tells whether the text was cut short.
TEST(OpsView, AFileThatReportsNoSizeIsMarkedCutShortAtTheLimit) {
  const std::string path = "/proc/kallsyms";
  struct stat st;
  std::ifstream in(path, std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (::stat(path.c_str(), &st) != 0 || st.st_size != 0 || all.size() <= ops::VIEW_LIMIT) {
    GTEST_SKIP() << path << " is not a sizeless file longer than the viewer's limit here";
  }
  auto view = ops::read_text(path);
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->text.ends_with(TRUNCATION));
  EXPECT_EQ(view->text.size() - TRUNCATION.size(), ops::VIEW_LIMIT);
  // The file is read twice and the kernel can change it in between, so only the beginning is
  // compared.
  EXPECT_EQ(view->text.substr(0, 4096), all.substr(0, 4096));

  // A short sizeless file is shown whole.
  auto whole = ops::read_text("/proc/self/stat");
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->text.ends_with(TRUNCATION));
}

TEST(OpsView, WhatIsNotText) {
  ks_test::TempDir dir;
  struct Case {
    std::string bytes;
    bool text;
  };
  // A NUL, a form feed or invalid UTF-8 makes a file not text; tab, CR, LF and DEL do not. The
  // last case has its NUL at offset VIEW_LIMIT, one past the part examined, so it passes.
  for (const auto& c : {Case{std::string("a\0b", 3), false}, Case{"page\fbreak", false},
                        Case{"bad \xFF byte", false}, Case{"tabs\tand\r\nlines\x7f", true},
                        Case{std::string(ops::VIEW_LIMIT, 'a') + '\0', true}}) {
    dir.write("f", c.bytes);
    auto r = ops::read_text(dir.at("f"));
    EXPECT_EQ(r.has_value(), c.text) << c.bytes.substr(0, 20);
    if (!c.text) {
      EXPECT_EQ(r.error().display(), "Io: This file is not text");
      EXPECT_TRUE(ops::shows_as_hex(r.error()));
    }
  }
}

// One of these errors carries the very words of the refusal and still must not show as hex, so a
// check on the message text would fail here.
TEST(OpsView, OnlyTheNotTextRefusalShowsAsHex) {
  ks_test::TempDir dir;
  dir.write("not text.txt", "plain");
  // Other failures of the viewer, and one whose text quotes a name holding
  // the words, are answered as failures: nothing but the refusal's mark says hex.
  for (const auto& e :
       {ops::read_text(dir.path()).error(), ops::read_text(dir.at("gone")).error(),
        model::CoreError::io("Could not read " + dir.at("not text.txt")),
        model::CoreError::io("This file is not text"), model::CoreError::cancellation()}) {
    EXPECT_FALSE(ops::shows_as_hex(e)) << e.display();
  }
}

TEST(OpsView, FoldersAndSpecialFilesAreRefusedWithoutOpeningThem) {
  ks_test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.at("pipe")).c_str(), 0644), 0);
  // With no writer, opening the FIFO to read would hang the viewer.
  EXPECT_EQ(ops::read_text(dir.at("pipe")).error().display(),
            "Io: That item is not a regular file");
  EXPECT_EQ(ops::hex_dump(dir.at("pipe")).error().display(), "Io: That item is not a regular file");
  EXPECT_EQ(ops::file_base64(dir.at("pipe"), 100).error().display(),
            "Io: That item is not a regular file");
  EXPECT_EQ(ops::read_text("/dev/zero").error().display(), "Io: That item is not a regular file");
  EXPECT_EQ(ops::read_text(dir.path()).error().display(), "Io: That item is a folder");
  EXPECT_EQ(ops::hex_dump(dir.path()).error().display(), "Io: Is a directory (os error 21)");
  EXPECT_EQ(ops::read_text(dir.at("missing")).error(), model::CoreError::not_found());
}

TEST(OpsView, HexDumpLines) {
  ks_test::TempDir dir;
  dir.write("f", std::string("0123456789abcdef\x00\x7f\xff~", 20));
  auto dump = ops::hex_dump(dir.at("f"));
  ASSERT_TRUE(dump);
  EXPECT_EQ(*dump,
            "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  0123456789abcdef\n"
            "00000010  00 7f ff 7e                                       ...~\n");
  dir.write("empty", "");
  EXPECT_EQ(ops::hex_dump(dir.at("empty")), "");
  dir.write("big", std::string(ops::VIEW_LIMIT + 100, 'z'));
  // A full line is 77 bytes: 8 of offset, 2 spaces, 48 of hex with the gap, 2 spaces, 16
  // characters and a newline. The 100 bytes past the limit add no line.
  EXPECT_EQ(ops::hex_dump(dir.at("big"))->size(), ops::VIEW_LIMIT / 16 * 77);
}

TEST(OpsView, Base64AndItsLimit) {
  ks_test::TempDir dir;
  struct Case {
    const char* in;
    const char* out;
  };
  // The last case tells the alphabets apart: ff fe fd splits into 63, 63, 59, 61, which is "//79"
  // in standard base64 but "__79" in the URL-safe one.
  for (auto c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                 Case{"foob", "Zm9vYg=="}, Case{"\xff\xfe\xfd", "//79"}}) {
    dir.write("f", c.in);
    EXPECT_EQ(ops::file_base64(dir.at("f"), 100), c.out) << c.in;
  }
  dir.write("f", "12345");
  // The limit is inclusive and counts the file's bytes, not the encoded ones: 5 bytes pass a limit
  // of 5 although they encode to 8 characters.
  EXPECT_TRUE(ops::file_base64(dir.at("f"), 5));
  EXPECT_EQ(ops::file_base64(dir.at("f"), 4).error().display(), "Io: too large");
}

TEST(OpsView, FileUrlsEscapeEveryOtherByte) {
  struct Case {
    std::string path, url;
  };
  for (const auto& c :
       {Case{"/a b/\u00e9t\u00e9.txt", "file:///a%20b/%C3%A9t%C3%A9.txt"},
        Case{"/x-y_z~.q", "file:///x-y_z~.q"}, Case{"/raw\xFF%", "file:///raw%FF%25"}}) {
    EXPECT_EQ(ops::file_url(c.path), c.url);
    EXPECT_EQ(ops::path_from_drop(c.url), c.path) << c.url;  // the round trip keeps raw bytes
  }
}

TEST(OpsView, DroppedTexts) {
  struct Case {
    std::string in, path;
  };
  // Unicode spaces are trimmed like ASCII ones. "localhost" is dropped only when a slash follows
  // it; another host stays as the start of the path. Incomplete or non-hex escapes stay as typed,
  // and "+", "?" and "#" have no special meaning. The expected "\x0f" and "b" are separate
  // literals because a hex escape would swallow the "b".
  for (const auto& c : {
           Case{"  /plain/path \n", "/plain/path"},
           Case{"\u3000file:///a%20b\u00a0", "/a b"},
           Case{"file://localhost/etc/x", "/etc/x"},
           Case{"file://localhost", "localhost"},
           Case{"file://localhostx/y", "localhostx/y"},
           Case{"file://server/share", "server/share"},
           Case{"file:///100%", "/100%"},
           Case{"file:///a%2", "/a%2"},
           Case{"file:///a%zz", "/a%zz"},
           Case{"file:///a%+Fb",
                "/a\x0f"
                "b"},
           Case{"file:///a+b?c#d", "/a+b?c#d"},
           Case{"file:/", "file:/"},
       }) {
    EXPECT_EQ(ops::path_from_drop(c.in), c.path) << c.in;
  }
}
