/*
 * Checks how the menu table and the user's folders become the rows of the command palette.
 * palette_commands flattens the menus into one list of unique ids; palette_sources_with builds the
 * registry, the Commands menu dump and the folder rows from the hotlist, volumes, recent folders
 * and tabs it is given; sources_json writes the result out. A flag in both builders decides
 * whether connect-server is offered. The expected lists follow the menu order, so a change to
 * PALETTE_MENUS shows up here as well as in the table's own tests.
 */
#include "core/palette.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "places_fixture.hpp"

using namespace ks_core::palette;
using ks_core::hotlist::HotItem;
using ks_core::model::Side;

namespace {

std::vector<std::string> command_ids(const std::vector<PaletteCommand>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.id);
  return out;
}

// The id must be in the list, as the result of the search is dereferenced unchecked. The reference
// points into cs, so the list has to outlive it.
const PaletteCommand& find(const std::vector<PaletteCommand>& cs, std::string_view id) {
  return *std::find_if(cs.begin(), cs.end(), [&](const auto& c) { return c.id == id; });
}

// The whole list is compared, so order and duplicates both count: brief-view has two rows in the
// registry but one here.
TEST(Palette, CommandsInMenuOrderEachIdOnce) {
  auto off = palette_commands(false);
  const std::vector<std::string> want = {"about",
                                         "check-updates",
                                         "settings",
                                         "menu-layout-mac",
                                         "menu-layout-tc",
                                         "menu-layout-hybrid",
                                         "f7",
                                         "open-folder",
                                         "f3",
                                         "f4",
                                         "copy-files",
                                         "paste-files",
                                         "f5",
                                         "f6",
                                         "rename",
                                         "f8",
                                         "change-attributes",
                                         "pack",
                                         "unpack",
                                         "test-archives",
                                         "compare",
                                         "properties",
                                         "calc-dirs",
                                         "multi-rename",
                                         "split",
                                         "combine",
                                         "select-mask",
                                         "unselect-mask",
                                         "select-all",
                                         "select-none",
                                         "invert-select",
                                         "restore-selection",
                                         "compare-dirs",
                                         "command-palette",
                                         "search",
                                         "hotlist",
                                         "hotlist-add",
                                         "brief-view",
                                         "full-view",
                                         "sync",
                                         "swap-panels",
                                         "target-source",
                                         "open-terminal",
                                         "reread",
                                         "sort-name",
                                         "sort-ext",
                                         "sort-date",
                                         "sort-size",
                                         "toggle-hidden",
                                         "bold-folders",
                                         "ui-larger",
                                         "ui-smaller",
                                         "ui-reset",
                                         "history-back",
                                         "history-forward",
                                         "back",
                                         "go-home",
                                         "go-desktop",
                                         "go-downloads",
                                         "drive-left",
                                         "drive-right",
                                         "tab-new",
                                         "tab-close",
                                         "tab-next",
                                         "tab-prev",
                                         "help-keys",
                                         "folder-access",
                                         "documentation",
                                         "send-feedback",
                                         "more-apps"};
  EXPECT_EQ(command_ids(off), want);
  auto on = palette_commands(true);
  auto with_connect = want;
  // Index 61 is the place between drive-right and tab-new, as connect-server is the last entry of
  // the Go menu. A command added to an earlier menu shifts this number.
  with_connect.insert(with_connect.begin() + 61, "connect-server");
  EXPECT_EQ(command_ids(on), with_connect);
  EXPECT_EQ(find(on, "connect-server").shortcut, "Ctrl+Shift+K");

  EXPECT_EQ(find(off, "brief-view").title, "Brief View");
  EXPECT_EQ(find(off, "brief-view").accelerator, "Ctrl+1");
  EXPECT_EQ(find(off, "full-view").shortcut, "Ctrl+2");
  EXPECT_EQ(find(off, "hotlist").title, "Directory Hotlist");
  EXPECT_EQ(find(off, "hotlist").shortcut, "Ctrl+D");
  // A disabled command stays in the list and only carries the flag.
  EXPECT_FALSE(find(off, "pack").enabled);
  std::vector<std::string> top;
  for (const auto& c : off) {
    if (c.top) top.push_back(c.id);
  }
  EXPECT_EQ(top, (std::vector<std::string>{"f7", "f5", "f6", "calc-dirs", "search", "hotlist"}));
}

TEST(Palette, RegistryAndCommandsMenu) {
  // The arguments are hotlist, volumes, recent folders, tabs and the network flag. The registry
  // leaves out separators and submenu rows but keeps repeated ids, each with its menu. Entries
  // nested in submenus, such as the menu layouts, carry the title of the top-level menu.
  auto s = palette_sources_with({}, {}, {}, {}, false);
  int brief = 0;
  for (const auto& r : s.registry) {
    EXPECT_NE(r.kind, "separator");
    EXPECT_NE(r.kind, "submenu");
    EXPECT_NE(r.id, "connect-server");
    if (r.id == "brief-view") ++brief;
    if (r.id == "settings" || r.id.starts_with("menu-layout-")) {
      EXPECT_EQ(r.menu, "Tarvelo");
    }
  }
  EXPECT_EQ(brief, 2);
  auto view_brief = std::find_if(s.registry.begin(), s.registry.end(), [](const auto& r) {
    return r.menu == "View" && r.id == "brief-view";
  });
  EXPECT_EQ(view_brief->accelerator, "Ctrl+1");
  auto check = std::find_if(s.registry.begin(), s.registry.end(),
                            [](const auto& r) { return r.id == "toggle-hidden"; });
  EXPECT_EQ(check->kind, "check");
  // Unlike the registry, this dump keeps its separators, as rows with empty texts and enabled
  // false.
  ASSERT_EQ(s.commands_menu.size(), 15u);
  EXPECT_EQ(s.commands_menu[0].id, "command-palette");
  EXPECT_EQ(s.commands_menu[1], (MenuDump{"Commands", "separator", "", "", "", false}));
  auto on = palette_sources_with({}, {}, {}, {}, true);
  EXPECT_EQ(on.registry.size(), s.registry.size() + 1);

  std::vector<MenuDump> app;
  // With structure on, submenu rows are kept and their children follow them directly: Settings is
  // row 3, its third child Menu Layout row 6, and the second child of that row 8.
  walk_dump("Tarvelo", PALETTE_MENUS[0].entries, app, {.structure = true, .network_shares = false});
  EXPECT_EQ(app[3], (MenuDump{"Tarvelo", "submenu", "", "Settings", "", false}));
  EXPECT_EQ(app[6].title, "Menu Layout");
  EXPECT_EQ(app[8].title, "Two-Panel Classic (soon)");
}

TEST(Palette, AcceleratorTexts) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Modifiers are put in the Linux spelling: CmdOrCtrl and Meta become Ctrl, Option becomes Alt,
  // and the unknown Hyper is dropped. The order of modifiers stays as given. Named keys turn into
  // symbols where there is one, a single letter into upper case, and a blank text into an empty
  // one; "F1x" is no function key and stays as it is.
  for (auto c : {Case{"Shift+Ctrl+Tab", "Shift+Ctrl+⇥"}, Case{"Alt+Shift+Enter", "Alt+Shift+⏎"},
                 Case{"CmdOrCtrl+Shift+Equal", "Ctrl+Shift+="}, Case{"CmdOrCtrl+Up", "Ctrl+↑"},
                 Case{"NumpadSubtract", "Num −"}, Case{"F5", "F5"}, Case{"", ""}, Case{"   ", ""},
                 Case{"ctrl+f5", "Ctrl+F5"}, Case{"Alt+Home", "Alt+Home"}, Case{"Hyper+x", "X"},
                 Case{"Option+bracketleft", "Alt+["}, Case{"Meta+Comma", "Ctrl+,"},
                 Case{"Ctrl++", "Ctrl+"}, Case{"F1x", "F1x"}}) {
    EXPECT_EQ(format_accelerator(c.in), c.want) << c.in;
  }
}

// GoogleTest wants one fixture class per suite, so the tests that need a home folder cannot join
// the plain Palette suite.
class PaletteFoldersTest : public places_test::HomeTest {};

TEST_F(PaletteFoldersTest, HotlistPlacesRecentAndTabs) {
  HotItem group;
  group.type = "group";
  group.name = "Work";
  group.children = {HotItem::folder("  ", home_ + "/src"), HotItem::folder("Root", "/")};
  HotItem sep;
  sep.type = "separator";
  HotItem odd{"odd", "x", "/odd", "", {HotItem::folder("inside odd", "/y")}, false};
  // Three rows come out of this: the group gives way to its two children, while the separator, the
  // folder with an empty path and the item of unknown type, with its child, are dropped. A blank
  // name is replaced by the last part of the path, or by "/" for the root.
  auto s = palette_sources_with(
      {group, sep, HotItem::folder("", "/"), HotItem::folder("e", ""), odd}, {}, {}, {}, false);
  ASSERT_EQ(s.hotlist.size(), 3u);
  EXPECT_EQ(s.hotlist[0], folder_row("src", "~/src", home_ + "/src", "", "", 0, 0, "hotlist"));
  EXPECT_EQ(s.hotlist[1].title, "Root");
  EXPECT_EQ(s.hotlist[2].title, "/");
  EXPECT_EQ(s.hotlist[2].index, 2u);

  ks_core::space::VolumeChoice home;
  home.id = "home", home.label = "Home (~ann)", home.section = "place", home.path = home_,
  home.free = 7;
  ks_core::space::VolumeChoice local = home;
  local.id = "local", local.label = "Disk", local.section = "volume";
  ks_core::space::VolumeChoice server;
  server.id = "srv:smb:x", server.section = "network";
  auto places =
      palette_sources_with({}, {home, ks_core::space::separator_row(), local, server}, {}, {}, true)
          .places;
  // The separator and the network row are left out even with the network flag on. Indexes count
  // the rows kept, so the disk gets 1 although it was third in the input.
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0], folder_row("Home (~ann)", "~", home_, "home", "", 0, 7, "place"));
  EXPECT_EQ(places[1], folder_row("Disk", "", home_, "local", "", 1, 7, "volume"));

  std::vector<std::string> recent = {"/r1", "/r2", "/r3", "/r4", "/r5", "/r6", "/r7"};
  recent[0] = std::string("/bad\xff");
  auto r = palette_sources_with({}, {}, recent, {}, false).recent;
  // Seven folders go in and the first five are kept. The byte ff is not valid UTF-8 and becomes
  // U+FFFD in title, subtitle and path alike.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], folder_row("bad\xEF\xBF\xBD", "/bad\xEF\xBF\xBD", "/bad\xEF\xBF\xBD", "", "", 0,
                             0, "recent"));
  EXPECT_EQ(r[4].index, 4u);

  auto t =
      palette_sources_with({}, {}, {}, {{"/a/b", Side::Left}, {home_, Side::Right}}, false).tabs;
  ASSERT_EQ(t.size(), 2u);
  // The title is the folder's own name, so the home tab is "ann" although its subtitle shortens
  // the path to "~".
  EXPECT_EQ(t[0], folder_row("b", "Left \u00B7 /a/b", "/a/b", "", "left", 0, 0, "tab"));
  EXPECT_EQ(t[1].subtitle, "Right · ~");
  EXPECT_EQ(t[1].side, "right");
  EXPECT_EQ(t[1].title, "ann");
}

TEST(Palette, AnswerJsonKeysInOrder) {
  PaletteSources s;
  s.commands.push_back({"f5", "Copy", "F5", "F5", true, true});
  s.registry.push_back({"Files", "command", "f5", "Copy", "F5", true});
  s.places.push_back(folder_row("T", "S", "/p", "home", "", 3, 18446744073709551615ull, "place"));
  // Comparing the whole text fixes the order of the keys and shows that empty sources are written
  // as [] rather than left out. The free value is 2^64 - 1, which a detour through a double would
  // round.
  EXPECT_EQ(
      sources_json(s),
      "{\"commands\":[{\"id\":\"f5\",\"title\":\"Copy\",\"accelerator\":\"F5\",\"shortcut\":\"F5\","
      "\"enabled\":true,\"top\":true}],\"registry\":[{\"menu\":\"Files\",\"kind\":\"command\","
      "\"id\":\"f5\",\"title\":\"Copy\",\"accelerator\":\"F5\",\"enabled\":true}],"
      "\"commands_menu\":[],\"hotlist\":[],\"places\":[{\"title\":\"T\",\"subtitle\":\"S\","
      "\"path\":\"/p\",\"id\":\"home\",\"side\":\"\",\"index\":3,\"free\":18446744073709551615,"
      "\"kind\":\"place\"}],\"recent\":[],\"tabs\":[]}");
}

}  // namespace
