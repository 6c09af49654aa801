/*
 * Checks whether a whole name fits a mask, where "*" stands for any run of characters and "?" for
 * exactly one. The first test covers plain matching, the second how names and masks are normalised
 * before they are compared, both through the free functions and through a Mask object built once
 * and asked for several names.
 */
#include "core/masks.hpp"

#include <gtest/gtest.h>

using namespace ks_core::ops;

TEST(Masks, WildcardMatching) {
  struct Case {
    const char* name;
    const char* mask;
    bool want;
  };
  // An empty mask matches nothing, not even an empty name, while "*" does. The star must be able
  // to give way: in "abcbd" it first meets a "b" too early and has to take "bc" so that "b?" can
  // cover "bd". Brackets and semicolons are ordinary characters here.
  const Case cases[] = {
      {"", "", false},
      {"a", "", false},
      {"", "*", true},
      {"anything", "*", true},
      {"*", "*", true},
      {"*x", "*", false},
      {"ab", "???", false},
      {"abc", "???", true},
      {"abc", "abc*", true},
      {"a.txt", "*.txt", true},
      {"a.txt.gz", "*.txt", false},
      {"abcbd", "a*b?", true},
      {"aXbYbZ", "a*b?", true},
      {"ab", "a*b?", false},
      {"x;y", "x;y", true},
      {"[a]", "[a]", true},
      {"a b", "a?b", true},
      {"mississippi", "*sip*", true},
      {"mississippi", "m*iss*ppi", true},
      {"README.MD", "readme.md", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_match(c.name, c.mask), c.want) << c.name << " ~ " << c.mask;
  }
}

TEST(Masks, UnicodeFoldingAndCase) {
  const char* upper = "\xC3\x89T\xC3\x89.TXT";         // ÉTÉ.TXT
  const char* composed = "\xC3\xA9t\xC3\xA9.txt";      // été.txt
  const char* decomposed = "e\xCC\x81te\xCC\x81.txt";  // été.txt, decomposed
  EXPECT_TRUE(mask_match(upper, composed));
  // The name spells é as a letter plus a combining accent; after NFC it is one character, so a
  // single "?" covers it.
  EXPECT_TRUE(mask_match(decomposed, "\xC3\xA9t?.txt"));
  EXPECT_TRUE(mask_match_mode(decomposed, composed, true));  // NFC applies in both modes
  EXPECT_FALSE(mask_match_mode(upper, composed, true));
  EXPECT_TRUE(mask_match_mode("Abc", "A?c", true));
  EXPECT_FALSE(mask_match_mode("abc", "A?c", true));
  EXPECT_TRUE(mask_match("\xF0\x9F\x98\x80", "?"));  // one character of four bytes
  EXPECT_TRUE(mask_match("\xD0\x96\xD0\xB0\xD0\x91", "\xD0\xB6?\xD0\xB1"));  // ЖаБ ~ ж?б
  // The folded name is "i", a combining dot, "x": three characters, as the mask wants.
  EXPECT_TRUE(mask_match("\xC4\xB0x", "i?x"));  // İ folds to two characters
  EXPECT_EQ(fold_name("\xC3\x89"), U"\u00E9");

  const Mask m("*.TXT", false);
  EXPECT_TRUE(m.matches("a.txt"));
  EXPECT_TRUE(m.matches(composed));
  EXPECT_FALSE(m.matches("a.md"));
  EXPECT_FALSE(Mask("", false).matches(""));
}
