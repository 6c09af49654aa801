/*
 * Checks how UiPrefs is loaded from JSON, normalised and saved. Loading is all or nothing for bad
 * input: one unacceptable value discards the whole file, while absent keys merely take their
 * defaults. Loading keeps strings as they were read; normalized is a separate step that replaces
 * unsupported ones. The file tests work in a temporary folder from the shared fixture.
 */
#include "core/prefs.hpp"

#include <gtest/gtest.h>

#include "places_fixture.hpp"
#include "support/as_nobody.hpp"

using namespace ks_core::prefs;

namespace {

class PrefsTest : public places_test::TempDirTest {
 protected:
  // Goes through a real file, so reading is tested together with parsing. Each call uses the same
  // file name.
  UiPrefs load_text(const std::string& text) {
    return UiPrefs::load(tmp_.write("ui-prefs.json", text));
  }
};

TEST_F(PrefsTest, MissingEmptyOrInvalidFilesGiveTheDefaults) {
  const UiPrefs defaults;
  EXPECT_EQ(defaults.appearance, "system");
  EXPECT_EQ(UiPrefs::load(tmp_.at("missing.json")), defaults);
  EXPECT_EQ(load_text("{}"), defaults);
  // The first object holds a valid "dark" that must be lost along with the bad width. 4294967296
  // is one more than 32 bits can hold, and 2.0 is refused although it is whole. The array has nine
  // items for eight fields. The last text is valid JSON padded with 2 MiB of spaces, so only its
  // length can rule it out.
  for (const std::string& bad : std::vector<std::string>{
           "", "{", "{\"viewer_width\":-1,\"appearance\":\"dark\"}", "{\"viewer_width\":1.5}",
           "{\"viewer_width\":4294967296}", "{\"viewer_width\":2.0}",
           "{\"locale\":\"en\",\"locale\":\"de\"}", "{\"appearance\":null}", "{\"show_labels\":1}",
           "{\"locale\":5}", "{} {}", "\"dark\"", "[true,\"dark\",false,1,2,\"en\",\"x\",\"2\",9]",
           std::string("{\"locale\":\"\xff\"}"),
           "{\"appearance\":\"dark\"" + std::string(2 << 20, ' ') + "}"}) {
    EXPECT_EQ(load_text(bad), defaults) << bad.substr(0, 60);
  }
}

TEST_F(PrefsTest, PartialObjectsAndArraysFillTheRestWithDefaults) {
  UiPrefs dark;
  dark.appearance = "dark";
  EXPECT_EQ(load_text(" {\"appearance\":\"dark\",\"unknown\":[1,{}]} "), dark);
  // Array items fill the fields in the order in which save writes the keys, so the fourth item
  // lands in viewer_width.
  UiPrefs arr = load_text("[true,\"Light\",true,4294967295]");
  EXPECT_TRUE(arr.show_labels);
  EXPECT_EQ(arr.appearance, "Light");  // stored as read; normalising is separate
  EXPECT_EQ(arr.viewer_width, 4294967295u);
  EXPECT_EQ(arr.viewer_height, 0u);
  EXPECT_EQ(arr.app_icon, "");
}

TEST(Prefs, NormalisationRules) {
  UiPrefs p;
  // Near misses count as unsupported: "Dark" differs from "dark" only in case, and " 2" from "2"
  // only by a space. The sizes pass through unchanged.
  p.appearance = "Dark";
  p.locale = "pt-br";
  p.toolbar_icons = "Nordic";
  p.app_icon = " 2";
  p.viewer_width = 50000;
  p.viewer_height = 1;
  p.show_labels = true;
  UiPrefs n = UiPrefs::normalized(p);
  EXPECT_EQ(n.appearance, "system");
  EXPECT_EQ(n.locale, "");
  EXPECT_EQ(n.toolbar_icons, "");
  EXPECT_EQ(n.app_icon, "");
  EXPECT_EQ(n.viewer_width, 50000u);
  EXPECT_EQ(n.viewer_height, 1u);
  EXPECT_TRUE(n.show_labels);
  struct Case {
    const char* appearance;
    const char* locale;
    const char* icons;
    const char* icon;
  };
  for (auto c : {Case{"dark", "system", "nordic-frost", "2"}, Case{"light", "pt-BR", "", ""},
                 Case{"system", "uk", "set-2", ""}}) {
    p.appearance = c.appearance, p.locale = c.locale, p.toolbar_icons = c.icons,
    p.app_icon = c.icon;
    // Supported values must come back untouched; comparing whole objects also covers the sizes and
    // show_labels set above.
    EXPECT_EQ(UiPrefs::normalized(p), p) << c.appearance;
  }
  for (const char* bad : {"a b", "x_y", "é", "ok-but-Not"}) {
    p.toolbar_icons = bad;
    EXPECT_EQ(UiPrefs::normalized(p).toolbar_icons, "") << bad;
  }
}

TEST_F(PrefsTest, SaveWritesAllKeysInOrderAndRoundTrips) {
  // The test doesn't make the cfg folder itself, and save must still succeed.
  const std::string file = tmp_.at("cfg/ui-prefs.json");
  ASSERT_TRUE(UiPrefs{}.save(file));
  EXPECT_EQ(
      ks_test::file_text(file),
      "{\n  \"show_labels\": false,\n  \"appearance\": \"system\",\n  \"viewer_large\": false,\n"
      "  \"viewer_width\": 0,\n  \"viewer_height\": 0,\n  \"locale\": \"\",\n"
      "  \"toolbar_icons\": \"\",\n  \"app_icon\": \"\"\n}");
  UiPrefs p;
  p.viewer_width = 4294967295u;
  p.locale = "de";
  p.app_icon = "2";
  ASSERT_TRUE(p.save(file));
  EXPECT_EQ(UiPrefs::load(file), p);
  EXPECT_EQ(
      ks_core::jsontext::compact(to_json(p)),
      "{\"show_labels\":false,\"appearance\":\"system\",\"viewer_large\":false,\"viewer_width\":"
      "4294967295,\"viewer_height\":0,\"locale\":\"de\",\"toolbar_icons\":\"\",\"app_icon\":"
      "\"2\"}");
  EXPECT_EQ(prefs_path("/c"), "/c/ui-prefs.json");
}

TEST_F(PrefsTest, FailedSaveKeepsTheOldFile) {
  // A regular file stands where a folder is needed, so this save fails whatever rights the user
  // has.
  tmp_.write("blocker", "x");
  EXPECT_FALSE(UiPrefs{}.save(tmp_.at("blocker/ui-prefs.json")));
  // The locked folder is the test user's own: only another user is refused.
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  tmp_.mkdir("locked");
  const std::string file = tmp_.write("locked/ui-prefs.json", "{\"appearance\":\"dark\"}");
  // Root ignores permission bits, so the save runs as another user and reports its result as text.
  const std::string status = ks_test::as_nobody([&] { return UiPrefs{}.save(file) ? "1" : "0"; });
  EXPECT_EQ(status, "0");
  // The old content proves that the failed save neither emptied nor removed the file.
  EXPECT_EQ(UiPrefs::load(file).appearance, "dark");
}

}  // namespace
