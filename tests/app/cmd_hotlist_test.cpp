/*
 * Runs the hotlist, palette and preference commands through the dispatcher of a CmdRig and
 * compares the answers with what ends up in memory, on disk and in the fake desktop. Every test
 * builds its own rig, so the scratch tree, the config folder and the recorded calls start empty.
 * Successful writes are checked by loading the config file again apart from the commands, and
 * refusals by their error text or a false ok flag. After a refusal the tests read the file, the
 * items or the persists counter once more, since a refused call must leave them as they were.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "app/cmd_fixture.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

// The item has no "available" key: hotlist_list adds that to its answer and it is no part of what
// is saved.
Json folder_item(std::string name, std::string path) {
  return Json{{"type", "folder"}, {"name", std::move(name)}, {"path", std::move(path)}};
}

TEST(HotlistCmds, SaveListAndDefaults) {
  CmdRig r;
  const std::string file = r.tree.at("config/hotlist.json");
  // Both calls are arguments of one comparison and may run in either order, so this also relies on
  // neither answer changing what the other reads.
  EXPECT_EQ(r.ok("hotlist_list", Json::object()),
            r.ok("hotlist_defaults", Json::object()));  // no file yet

  // A saved empty list differs from having no file: from here on the list is empty instead of
  // falling back to the defaults.
  EXPECT_EQ(r.send("hotlist_save", Json{{"items", Json::array()}}), (Reply{true, "null"}));
  EXPECT_EQ(ks_test::file_text(file), "[]");
  (void)r.ok("hotlist_defaults", Json::object());
  EXPECT_EQ(r.ok("hotlist_list", Json::object()),
            Json::array());  // the defaults answer is not stored

  const std::string kept = r.tree.mkdir("kept");
  const std::string gone = r.tree.mkdir("gone");
  r.ok("hotlist_save",
       Json{{"items", Json::array({folder_item("Kept", kept), folder_item("Gone", gone)})}});
  ::rmdir(gone.c_str());
  // "gone" still existed when the list was saved, so its false flag below can only come from a
  // look at the disk while listing. The entry itself stays in the list.
  Json view = r.ok("hotlist_list", Json::object());
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0],
            Json({{"type", "folder"}, {"name", "Kept"}, {"path", kept}, {"available", true}}));
  EXPECT_EQ(view[1]["available"], false);

  // Removal goes by path and must reach both the listed items and the file, hence the two counts.
  r.ok("hotlist_remove", Json{{"path", kept}});
  EXPECT_EQ(r.ok("hotlist_list", Json::object()).size(), 1u);
  EXPECT_EQ(ks_core::hotlist::Hotlist::load(file).items.size(), 1u);
}

TEST(HotlistCmds, AFailedSaveIsAnsweredAndKeepsTheItems) {
  CmdRig r;
  r.tree.write("blocker", "a file where the folder should be");
  // A path below a regular file cannot be created by anyone, root included, so the save fails with
  // ENOTDIR, which is 20 on Linux.
  r.env->hot.path = r.tree.at("blocker/hotlist.json");
  EXPECT_EQ(r.send("hotlist_save", Json{{"items", Json::array({folder_item("A", "/tmp")})}}),
            error("Not a directory (os error 20)"));
  // The new item is listed although it never reached the disk: the items in memory are replaced
  // even when the write fails.
  EXPECT_EQ(r.ok("hotlist_list", Json::object()).size(), 1u);
  EXPECT_EQ(r.send("hotlist_save", Json{{"items", "x"}}).ok, false);
}

TEST(HotlistCmds, AHotlistDeeperThanItsFileHoldsIsRefusedAndTheFileKept) {
  CmdRig r;
  const std::string file = r.tree.at("config/hotlist.json");
  // A folder inside `groups` nested groups, as the page sends it.
  auto nested = [](int groups) {
    // Each group adds two levels, its object and its "children" array. In the file, 63 groups give
    // 1 for the outer array, 126 for the groups and 1 for the folder, which is 128. The text is
    // glued together and sent with call(), as dumping a JSON value recurses for each level.
    std::string open, close;
    for (int i = 0; i < groups; ++i) {
      open += R"({"type":"group","name":"g","children":[)";
      close += "]}";
    }
    return R"({"items":[)" + open + R"({"type":"folder","name":"f","path":"/tmp"})" + close + "]}";
  };
  // 63 groups make the 128 levels a hotlist file holds: saved, and read back
  // as saved at the next start.
  ASSERT_EQ(r.call("hotlist_save", nested(63)), (Reply{true, "null"}));
  const auto saved = ks_core::hotlist::Hotlist::load(file).items;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].type, "group");
  // 64 groups would need 130 levels and are the first count over the limit; 100000 shows that
  // extreme depth gets the same answer instead of exhausting the stack.
  for (int groups : {64, 100000}) {
    EXPECT_EQ(r.call("hotlist_save", nested(groups)), error("The request is nested too deeply"))
        << groups;
    EXPECT_EQ(ks_core::hotlist::Hotlist::load(file).items, saved) << groups;
  }
}

TEST(HotlistCmds, AddNamesTheEntryAfterTheFolder) {
  CmdRig r;
  r.ok("hotlist_save", Json{{"items", Json::array()}});
  Json added = r.ok("hotlist_add", Json{{"side", "left"}});
  EXPECT_EQ(added.dump(), Json({{"path", r.tree.at("left")}, {"status", "added"}}).dump());
  // A null name counts as no name, and adding a folder already listed answers "exists" without a
  // second entry.
  EXPECT_EQ(r.ok("hotlist_add", Json{{"side", "left"}, {"name", nullptr}})["status"], "exists");
  Json list = r.ok("hotlist_list", Json::object());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "left");
  r.ok("hotlist_add", Json{{"side", "right"}, {"name", "My right"}});
  EXPECT_EQ(r.ok("hotlist_list", Json::object())[1]["name"], "My right");
  EXPECT_EQ(ks_core::hotlist::Hotlist::load(r.tree.at("config/hotlist.json")).items.size(), 2u);

  // The file's bytes are taken before the two refused calls, so even a rewrite with other content
  // would show.
  const std::string before = ks_test::file_text(r.tree.at("config/hotlist.json"));
  EXPECT_EQ(r.send("hotlist_add", Json{{"side", "Left"}}), error("NotFound"));
  EXPECT_EQ(r.send("hotlist_add", Json{{"side", "left"}, {"name", 3}}),
            error("invalid args `name` for command `hotlist_add`: invalid type: integer `3`, "
                  "expected a string"));
  EXPECT_EQ(ks_test::file_text(r.tree.at("config/hotlist.json")), before);
}

TEST(HotlistCmds, OpenShowsOnlyExistingFolders) {
  CmdRig r;
  r.tree.write("left/file.txt", "x");
  const std::string sub = r.tree.mkdir("left/sub");
  struct Case {
    Json payload;
    std::string error;
  };
  // The NUL case needs the explicit length 4, or the literal would end at its first byte. Cut at
  // the NUL, the path would be the existing folder `sub`, so it has to be refused as a whole.
  std::vector<Case> cases = {
      {Json{{"side", "centre"}, {"path", sub}}, "NotFound"},
      {Json{{"side", "right"}, {"path", r.tree.at("left/file.txt")}}, "Folder not available"},
      {Json{{"side", "right"}, {"path", r.tree.at("missing")}}, "Folder not available"},
      {Json{{"side", "right"}, {"path", sub + std::string("\0/..", 4)}},
       "Io: A path or name cannot hold a NUL character"},
      {Json{{"side", "right"}},
       "invalid args `path` for command `hotlist_open`: command hotlist_open missing required key "
       "path"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(r.send("hotlist_open", c.payload), error(c.error)) << c.payload.dump();
  EXPECT_EQ(r.persists, 0);

  Json snap = r.ok("hotlist_open", Json{{"side", "right"}, {"path", sub}});
  EXPECT_EQ(snap["right"]["path"], sub);
  EXPECT_EQ(r.persists, 1);
}

TEST(HotlistCmds, OpenOfAnUnreadableFolderSavesNothing) {
  // The locked folder is handed to root, which only root can do.
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  CmdRig r;
  const std::string locked = r.tree.mkdir("locked");
  r.tree.give_to_nobody();
  // The chown follows give_to_nobody so that this one folder ends up with root; with mode 0700
  // nobody else can list it.
  ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
  ::chmod(locked.c_str(), 0700);
  // Root passes permission bits, so the command has to run as nobody. The counter is read inside
  // the callback too and returned with the answer as one string.
  std::string answer = ks_test::as_nobody([&] {
    Reply reply = r.send("hotlist_open", Json{{"side", "left"}, {"path", locked}});
    return reply.text + " " + std::to_string(r.persists);
  });
  EXPECT_EQ(answer, "PermissionDenied 0");
}

TEST(HotlistCmds, PaletteSourcesListsEveryTabLeftFirst) {
  CmdRig r;
  // The second left tab makes three in all, enough to tell "left first" from a mere alternation of
  // sides.
  r.state.with([](ks_core::workspace::Workspace& w) { (void)w.new_tab(Side::Left); });
  Json sources = r.ok("palette_sources", Json::object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : sources.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"commands", "registry", "commands_menu", "hotlist",
                                            "places", "recent", "tabs"}));
  ASSERT_EQ(sources["tabs"].size(), 3u);
  EXPECT_EQ(sources["tabs"][0]["side"], "left");
  EXPECT_EQ(sources["tabs"][1]["side"], "left");
  EXPECT_EQ(sources["tabs"][2]["side"], "right");
  EXPECT_EQ(sources["tabs"][2]["path"], r.tree.at("right"));
}

TEST(HotlistCmds, PreferencesAreNormalisedStoredAndTheIconAppliedOnChange) {
  CmdRig r;
  Json stored =
      r.ok("set_ui_prefs",
           Json{{"prefs", {{"appearance", "neon"}, {"locale", "xx"}, {"app_icon", "2"}}}});
  EXPECT_EQ(stored["appearance"], "system");
  EXPECT_EQ(stored["locale"], "");
  EXPECT_EQ(r.ok("ui_prefs", Json::object()), stored);
  EXPECT_EQ(ks_core::prefs::UiPrefs::load(r.tree.at("config/ui-prefs.json")).app_icon, "2");

  r.ok("set_ui_prefs", Json{{"prefs", {{"app_icon", "2"}}}});
  r.ok("set_ui_prefs", Json{{"prefs", {{"app_icon", ""}}}});
  // Three calls gave two records: the repeated "2" was no change, while going back to "" was one.
  EXPECT_EQ(r.desk->icons, (std::vector<std::string>{"2", ""}));

  // One bad value refuses the whole request, and the stored preferences stay as the last good call
  // left them.
  EXPECT_FALSE(r.send("set_ui_prefs", Json{{"prefs", {{"viewer_width", -1}}}}).ok);
  EXPECT_EQ(r.ok("ui_prefs", Json::object())["app_icon"], "");
}

// The desktop's own parts of the window take the page's appearance at start
// and at each change of it, and only then.
TEST(HotlistCmds, TheAppearanceReachesTheDesktopAtStartAndWhenItChanges) {
  // The preferences are written by the fill callback, which runs before the command environment is
  // made and so before anything could read them.
  CmdRig r(false, [](ks_test::TempDir& t) {
    ks_test::write_file(t.at("config/ui-prefs.json"), R"({"appearance": "dark", "app_icon": "2"})");
  });
  apply_stored_prefs(*r.env);
  EXPECT_EQ(r.desk->appearances, std::vector<std::string>{"dark"});
  EXPECT_EQ(r.desk->icons, std::vector<std::string>{"2"});

  // Only the labels change here, so the desktop hears nothing. "neon" further down is normalised
  // first and arrives as "system".
  r.ok("set_ui_prefs", Json{{"prefs", {{"appearance", "dark"}, {"show_labels", true}}}});
  r.ok("set_ui_prefs", Json{{"prefs", {{"appearance", "light"}}}});
  r.ok("set_ui_prefs", Json{{"prefs", {{"appearance", "neon"}}}});
  EXPECT_EQ(r.desk->appearances, (std::vector<std::string>{"dark", "light", "system"}));
}

}  // namespace
}  // namespace ks_app::test
