#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace ks_core::text;

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\x80", R},
      {"\xC0\x80", R + R},  // overlong lead is never valid
      {"\xC3", R},          // cut short at the end
      {"\xE2\x82", R},      // one replacement for a truncated sequence
      {"\xE2\x82"
       "A",
       R + "A"},
      {"\xF0\x80\x80", R + R + R},          // second byte outside F0's range
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xF1\x80\x80", R},
      {"\xFF\xFE", R + R},
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want) << testing::PrintToString(c.in);
  }
}

TEST(Text, NfcAndFullLowerCasing) {
  EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(nfc("caf\xFF"), "caf" + R);
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"ABC-xyz", "abc-xyz"},
      {"\xC3\x80"
       "B",
       "\xC3\xA0"
       "b"},
      {"\xC4\xB0", "i\xCC\x87"},     // İ becomes two characters
      {"\xE1\xBA\x9E", "\xC3\x9F"},  // ẞ -> ß
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"\xD0\x96", "\xD0\xB6"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower(c.in), c.want) << c.in;
  EXPECT_EQ(fold("E\xCC\x81t\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(fold("Photo_AZ az@[`{.JPG"), "photo_az az@[`{.jpg");
  EXPECT_EQ(fold("ABC\xC3\x80"), "abc\xC3\xA0");  // an ASCII start, then not
  EXPECT_EQ(fold(""), "");
  // Folded into room left by a longer name, then by a name that is not ASCII.
  std::string into = "a much longer name than the next";
  fold_into(into, "ShOrT");
  EXPECT_EQ(into, "short");
  fold_into(into, "ABC\xC3\x80");
  EXPECT_EQ(into, "abc\xC3\xA0");
  EXPECT_EQ(code_points("a\xC3\xA9\xF0\x9F\x98\x80"), U"a\u00E9\U0001F600");
  EXPECT_EQ(code_points("\xFF"), U"\uFFFD");
}
