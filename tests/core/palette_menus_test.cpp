/*
 * Checks the static PALETTE_MENUS table itself, by fixed positions and row counts, so adding or
 * moving an entry means updating the numbers here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/palette.hpp"

using namespace ks_core::palette;

namespace {

// Counts a submenu as one row plus the rows below it, at any depth.
std::size_t count_rows(std::span<const MenuSpec> entries) {
  std::size_t n = 0;
  for (const auto& e : entries) n += 1 + count_rows(e.children);
  return n;
}

TEST(MenuTable, TenMenusInMenuBarOrder) {
  std::vector<std::string> titles;
  for (const auto& m : PALETTE_MENUS) titles.emplace_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Tarvelo", "File", "Edit", "Files", "Mark",
                                              "Commands", "View", "Go", "Window", "Help"}));
  EXPECT_EQ(PALETTE_MENUS[5].entries.size(), 15u);
  // Nested rows count here, unlike the 15 above, which is the top level of its menu alone.
  EXPECT_EQ(count_rows(PALETTE_MENUS[0].entries), 16u);
  EXPECT_EQ(PALETTE_MENUS[7].entries.back().id, "connect-server");
  EXPECT_EQ(PALETTE_MENUS[6].entries.back().kind, MenuKind::InterfaceSize);
  // The path goes through the fourth entry of the first menu to that entry's third child.
  const auto& layout = PALETTE_MENUS[0].entries[3].children[2];
  ASSERT_EQ(layout.kind, MenuKind::Submenu);
  EXPECT_EQ(layout.title, "Menu Layout");
  EXPECT_FALSE(layout.children[0].enabled);
  EXPECT_TRUE(layout.children[2].checked);
}

TEST(MenuTable, AcceleratorsUseLinuxModifiers) {
  for (const auto& m : PALETTE_MENUS) {
    for (const auto& e : m.entries) EXPECT_EQ(e.accelerator.find("Cmd"), std::string::npos);
  }
}

}  // namespace
