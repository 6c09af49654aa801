/*
 * Pins down the rules for the plain-text settings: which texts count as a scale, a bold flag, a
 * pair of panel layouts or a pair of sort orders, and what stands in when a text is missing or not
 * understood. Scale parsing and sort orders are checked on strings alone. The tests on the
 * SettingsFiles fixture mostly write a file into a temporary folder and read it back.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace ks_app {
namespace {

class SettingsFiles : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& content) {
    auto p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  ks_test::TempDir tmp_;
  // Declared after tmp_ because members are initialised in that order and this one calls
  // tmp_.path().
  const std::filesystem::path dir_{tmp_.path()};
};

TEST(UiScale, Parse) {
  struct Case {
    const char* text;
    int want;  // 0: none
  } cases[] = {{"80", 80},    {"150", 150},    {"+120", 120}, {"  large \n", 130},
               {"small", 90}, {"medium", 100}, {"85", 0},     {"160", 0},
               {"70", 0},     {"Large", 0},    {"++100", 0},  {"-100", 0},
               {"", 0},       {"100%", 0},     {"65636", 0},  {"000000000000000000000100", 100}};
  // 65636 is 65536 + 100, so a value cut to 16 bits would pass as 100; it has to be refused. The
  // long run of zeros before 100 shows that the value is limited, not the number of digits.
  for (const auto& c : cases) {
    auto got = ui_scale::parse(c.text);
    if (c.want) {
      EXPECT_EQ(got, c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(UiScale, Steps) {
  using ui_scale::next;
  // A step moves by 10 and stops at the ends, 80 and 150. A number can be given directly, but 125
  // lies between two steps and gives nothing instead of being rounded.
  EXPECT_EQ(next(150, "larger"), 150);
  EXPECT_EQ(next(140, "larger"), 150);
  EXPECT_EQ(next(130, "larger"), 140);
  EXPECT_EQ(next(80, "smaller"), 80);
  EXPECT_EQ(next(90, "smaller"), 80);
  EXPECT_EQ(next(130, "reset"), 100);
  EXPECT_EQ(next(100, "120"), 120);
  EXPECT_FALSE(next(100, "125"));
  EXPECT_FALSE(next(100, "huge"));
}

TEST_F(SettingsFiles, ScaleAndBoldDefaults) {
  EXPECT_EQ(ui_scale::read_scale((dir_ / "missing").string()), 100);
  EXPECT_EQ(ui_scale::read_scale(put("s1", " large \n")), 130);
  // A refused text reads as 100, just as a missing file does.
  EXPECT_EQ(ui_scale::read_scale(put("s2", "85")), 100);
  EXPECT_EQ(ui_scale::read_scale(put("s3", "\xff")), 100);
  EXPECT_FALSE(read_bold((dir_ / "missing").string()));
  EXPECT_TRUE(read_bold(put("b1", " 1\n")));
  EXPECT_FALSE(read_bold(put("b2", "true")));
}

TEST_F(SettingsFiles, Layouts) {
  using ks_core::model::Layout;
  using Pair = std::pair<Layout, Layout>;
  EXPECT_EQ(read_layouts((dir_ / "missing").string()), Pair(Layout::Full, Layout::Full));
  EXPECT_EQ(read_layouts(put("l1", "left=  brief \r\nright=Brief\r\n")),
            Pair(Layout::Brief, Layout::Full));
  // The last valid line for a side wins, so left goes from brief to full; the bare "left" and the
  // unknown key change nothing.
  EXPECT_EQ(read_layouts(put("l2", "left=brief\nright=brief\nleft=full\nleft\nxx=brief\n")),
            Pair(Layout::Full, Layout::Brief));
  EXPECT_EQ(layouts_text(Layout::Brief, Layout::Full), "left=brief\nright=full\n");
  EXPECT_EQ(ks_core::model::parse_layout("Brief"), Layout::Full);
  EXPECT_EQ(ks_core::model::parse_layout(""), Layout::Full);
}

TEST(SortOrderText, WrittenAndRead) {
  using ks_core::model::Column;
  using ks_core::model::SortSpec;
  EXPECT_EQ(sorts_text({false, Column::Name}, {true, Column::Size}), "name\nsize:desc\n");
  struct Case {
    std::string text;
    SortSpec left, right;
  };
  const SortSpec name_asc{};
  // Line one is the left panel and line two the right, even when line one is empty; a third is
  // ignored. Column and direction are judged apart: "bogus:desc" falls back to name but stays
  // descending, while "size:DESC" and "date:desc" with a space after it keep the column and turn
  // ascending.
  const Case cases[] = {
      {"date:desc\next", {true, Column::Date}, {false, Column::Ext}},
      {"size:DESC", {false, Column::Size}, name_asc},
      {"  ext  :desc\n", {true, Column::Ext}, name_asc},
      {"bogus:desc\nsize\n", {true, Column::Name}, {false, Column::Size}},
      {"ext:desc\r\ndate:desc\r\n", {true, Column::Ext}, {true, Column::Date}},
      {"date:desc \n", {false, Column::Date}, name_asc},
      {"", name_asc, name_asc},
      {"\nsize", name_asc, {false, Column::Size}},
      {"\xE3\x80\x80size\xC2\xA0:desc", {true, Column::Size}, name_asc},      // Unicode spaces
      {"Size\n\tdate\xC2\x85\xE2\x80\xA8", name_asc, {false, Column::Date}},  // exact words
      {"size\xFF:desc\next\xC0\xA0", {true, Column::Name}, name_asc},         // not spaces
      {":desc", {true, Column::Name}, name_asc},
      {"size\ndate\next:desc\n", {false, Column::Size}, {false, Column::Date}},
  };
  for (const auto& c : cases) {
    const auto [left, right] = sorts_from_text(c.text);
    EXPECT_EQ(left, c.left) << c.text;
    EXPECT_EQ(right, c.right) << c.text;
  }
}

TEST_F(SettingsFiles, PathsWithAndWithoutDataFolder) {
  auto p = SettingsPaths::in("/cfg/org.tarvelo.Tarvelo");
  EXPECT_EQ(p.tabs, "/cfg/org.tarvelo.Tarvelo/tabs.json");
  EXPECT_EQ(p.bold, "/cfg/org.tarvelo.Tarvelo/bold-folders");
  EXPECT_EQ(p.wizard, "/cfg/org.tarvelo.Tarvelo/access-wizard");
  // An empty folder gives bare relative names; a slash put in front would point at the root of the
  // file system.
  auto bare = SettingsPaths::in("");
  EXPECT_EQ(bare.tabs, "tabs.json");
  EXPECT_EQ(bare.layout, "panel-layout");
  EXPECT_EQ(bare.bold, "bold-folders");
}

TEST_F(SettingsFiles, WizardMarkerCountsOnlyAsRegularFile) {
  auto marker = (dir_ / "access-wizard").string();
  EXPECT_TRUE(wizard_needed(marker));
  std::filesystem::create_directory(marker);
  EXPECT_TRUE(wizard_needed(marker));
  std::filesystem::remove(marker);
  ASSERT_TRUE(save_text(marker, "1"));
  EXPECT_FALSE(wizard_needed(marker));
}

TEST_F(SettingsFiles, SaveReplacesWholeAndLeavesNoTemporaries) {
  auto path = (dir_ / "deep" / "interface-size").string();
  ASSERT_TRUE(save_text(path, "150"));
  // The second text is the shorter one: written over "150" without truncation, "90" would leave
  // "900".
  ASSERT_TRUE(save_text(path, "90"));
  EXPECT_EQ(read_text(path), "90");
  int files = 0;
  // The iterator lists hidden names too, so a leftover temporary file would raise the count to 2.
  for (auto& e : std::filesystem::directory_iterator(dir_ / "deep")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace ks_app
