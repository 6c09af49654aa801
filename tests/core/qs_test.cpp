/*
 * Checks quick search from key press to cursor position. typed_char turns a key into a character,
 * apply_char adds it to the search text if a row still matches, backspace shortens the text, and
 * cycle steps between matches. The text and cursor returned by one call are passed to the next.
 * Cursors are row indexes, and row 0 is the parent entry.
 */
#include "core/qs.hpp"

#include <gtest/gtest.h>

#include "core/listing.hpp"

using namespace ks_core::qs;
using ks_core::model::Entry;

namespace {

// The parent entry comes first, so the first given name has index 1.
std::vector<Entry> rows_of(std::initializer_list<const char*> names) {
  std::vector<Entry> out{ks_core::listing::parent_entry()};
  for (const char* n : names) {
    Entry e;
    e.name = n;
    out.push_back(e);
  }
  return out;
}

TEST(QuickSearch, LayoutCharFollowsTheUsLayout) {
  struct Case {
    const char* code;
    bool shift;
    std::optional<std::string> want;
  };
  for (const Case& c :
       {Case{"KeyQ", false, "q"}, Case{"KeyQ", true, "Q"}, Case{"Digit5", false, "5"},
        Case{"Digit8", true, "*"}, Case{"Digit0", true, ")"}, Case{"Digit2", true, "@"},
        Case{"Space", false, std::nullopt}, Case{"Enter", false, std::nullopt},
        Case{"Minus", false, std::nullopt}, Case{"Numpad1", false, std::nullopt},
        Case{"Key", false, std::nullopt}, Case{"KeyAB", false, std::nullopt},
        Case{"Ke", false, std::nullopt}, Case{"DigitX", true, std::nullopt}}) {
    EXPECT_EQ(layout_char(c.code, c.shift), c.want) << c.code << " shift " << c.shift;
  }
}

TEST(QuickSearch, TypedCharTakesTheLayoutsCharacterElseThePosition) {
  struct Case {
    const char* code;
    bool shift;
    // A string_view can carry the single NUL byte of one case; read as a C string it would be
    // empty and repeat the case without a character.
    std::string_view given;
    std::optional<std::string> want;
  };
  using namespace std::string_view_literals;
  for (const Case& c : {
           Case{"Semicolon", false, "m", "m"},  // French: the key marked M
           Case{"KeyZ", false, "w", "w"},       // French: W and Z trade places
           Case{"KeyY", true, "Z", "Z"},        // German: Y and Z trade places
           Case{"Digit2", false, "\xC3\xA9", "\xC3\xA9"},
           Case{"KeyQ", false, "", "q"},      // no character: by position
           Case{"KeyQ", false, "ab", "q"},    // more than one character
           Case{"KeyQ", false, "\x01", "q"},  // a control character
           Case{"KeyQ", false, "\0"sv, "q"},
           Case{"KeyQ", false, "\xC2\x85", "q"},  // a C1 control
           Case{"KeyQ", false, "\xC3", "q"},      // a broken sequence
           Case{"Semicolon", false, "", std::nullopt},
       }) {
    // The given text wins only if it is exactly one well-formed character that isn't a control;
    // "é" counts as one despite its two bytes. Otherwise the key position decides, and Semicolon
    // has no character by position.
    EXPECT_EQ(typed_char(c.code, c.shift, c.given), c.want) << c.code << " " << c.given;
  }
}

TEST(QuickSearch, TypingMovesToFirstMatchAndRefusesMisses) {
  auto rows = rows_of({"bin", "Desktop", "Documents"});
  Typed t = apply_char(rows, "", "d", 0);
  EXPECT_EQ(t.text, "d");
  EXPECT_FALSE(t.miss);
  // "d" matches Desktop at 2 and Documents at 3, and the first one wins. Adding "o" leaves only
  // row 3.
  EXPECT_EQ(t.cursor, 2u);
  t = apply_char(rows, t.text, "o", t.cursor);
  EXPECT_EQ(t.cursor, 3u);
  Typed miss = apply_char(rows, t.text, "z", t.cursor);
  // A miss leaves both text and cursor as they were.
  EXPECT_EQ(miss.text, "do");
  EXPECT_TRUE(miss.miss);
  EXPECT_EQ(miss.cursor, 3u);
  // The match lies above the cursor, so looking only downwards would not find it.
  EXPECT_EQ(apply_char(rows, "", "B", 3).cursor, 1u);  // folding
}

TEST(QuickSearch, StarSearchesAnywhereAndSkipsParent) {
  auto rows = rows_of({"alpha", "beta", "gamma"});
  EXPECT_FALSE(matches(rows[0], "*"));
  EXPECT_EQ(match_list(rows, "*"), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(match_list(rows, "*MM"), (std::vector<std::uint32_t>{3}));
  // Without the star the text must start the name, so "mm" doesn't find "gamma".
  EXPECT_EQ(match_list(rows, "mm"), (std::vector<std::uint32_t>{}));
  Entry composed;
  composed.name = "Cafe\xCC\x81s";  // e + combining acute
  EXPECT_TRUE(matches(composed, "caf\xC3\xA9"));
}

TEST(QuickSearch, BackspaceAndCycle) {
  auto rows = rows_of({"ab", "b", "ac", "ad"});
  Shortened s = backspace(rows, "ac");
  EXPECT_EQ(s.text, "a");
  EXPECT_EQ(s.cursor, 1u);
  s = backspace(rows, "a");
  EXPECT_EQ(s.text, "");
  // Empty text gives no cursor at all, unlike text without a match, which gives row 0 below.
  EXPECT_FALSE(s.cursor);
  EXPECT_EQ(backspace(rows, "x\xC3\xA9").text, "x");  // a whole character goes
  EXPECT_EQ(backspace(rows, "az").cursor, 1u);        // "a" matches again
  EXPECT_EQ(backspace(rows, "zq").cursor, 0u);        // "z" matches nothing

  // matches of "a": 1, 3, 4
  struct Case {
    std::uint32_t cursor;
    int step;
    std::uint32_t want;
  };
  // Steps wrap round the match list. From row 3, position 1 of three, a step of 7 gives 8 mod 3 =
  // 2, which is row 4. Row 2 is no match and counts as the first one: a step of 1 gives row 3, and
  // -1 wraps to row 4.
  for (auto c : {Case{4, 1, 1}, Case{1, -1, 4}, Case{2, 1, 3}, Case{2, -1, 4}, Case{3, 7, 4}}) {
    EXPECT_EQ(cycle(rows, "a", c.cursor, c.step), c.want) << c.cursor << " " << c.step;
  }
  // With no matches the cursor stays where it is.
  EXPECT_EQ(cycle(rows, "zz", 2, 1), 2u);
}

}  // namespace
