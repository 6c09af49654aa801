/*
 * Pins down how a bookmark tree is read from disk, edited, checked against the file system and
 * written back. Most tests put text in a scratch file, load it and compare the resulting items, so
 * reading is judged by the tree it yields: the default folders when the text is damaged, a partial
 * tree when an entry holds a NUL. Saving is judged by the exact bytes on disk and by a second
 * load. Tests that need a refusal by the system do the refused step in a child running as another
 * user, which hands its outcome back as a string.
 */
#include "core/hotlist.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "places_fixture.hpp"
#include "support/as_nobody.hpp"

using namespace ks_core::hotlist;

namespace {

class HotlistTest : public places_test::HomeTest {
 protected:
  // Each call overwrites the same hotlist.json, so a test can go back to that path afterwards and
  // read what its last call wrote.
  Hotlist load_text(const std::string& text) {
    return Hotlist::load(tmp_.write("hotlist.json", text));
  }
  // Separators come out as "-", which lets one list comparison check both the order of the names
  // and where the separators stand.
  static std::vector<std::string> names(const std::vector<HotItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.type == "separator" ? "-" : i.name);
    return out;
  }
  static HotItem group(std::string name, std::vector<HotItem> children) {
    HotItem g;
    g.type = "group";
    g.name = std::move(name);
    g.children = std::move(children);
    return g;
  }
  static HotItem separator() {
    HotItem s;
    s.type = "separator";
    return s;
  }
};

// The defaults are worked out afresh on each call: once user-dirs.dirs exists, the next call takes
// the Downloads path from it, with $HOME expanded.
TEST_F(HotlistTest, DefaultsFollowHomeAndUserDirs) {
  auto d = Hotlist::defaults().items;
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(names(d), (std::vector<std::string>{"Home", "Desktop", "Documents", "Downloads",
                                                "Applications"}));
  EXPECT_EQ(d[0].path, home_);
  EXPECT_EQ(d[2].path, home_ + "/Documents");
  EXPECT_EQ(d[4].path, "/usr/share/applications");
  tmp_.mkdir("config");
  tmp_.write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(Hotlist::defaults().items[3].path, home_ + "/Téléchargements");
  // An unset HOME and an empty one both fall back to the root, and joining must not double the
  // slash: "/Desktop", not "//Desktop".
  for (auto home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    env_.set("HOME", home);
    d = Hotlist::defaults().items;
    EXPECT_EQ(d[0].path, "/");
    EXPECT_EQ(d[1].path, "/Desktop");
  }
}

TEST_F(HotlistTest, DamagedOrMissingFilesGiveTheDefaults) {
  const auto defaults = Hotlist::defaults().items;
  EXPECT_EQ(Hotlist::load(tmp_.at("missing.json")).items, defaults);
  // One bad spot spoils the whole file, even deep down: a child without a type inside a sound
  // group still gives the defaults. Repeated keys, wrong value types, trailing text after the
  // first value and bytes that are not UTF-8 count the same way.
  for (const std::string& bad : std::vector<std::string>{
           "", "  \n\t", "[", "[{\"type\":\"folder\",\"name\":\"x\"", "[{\"name\":\"no type\"}]",
           "[{\"type\":\"folder\",\"name\":null}]", "[{\"type\":\"folder\",\"path\":5}]",
           "[{\"type\":\"folder\",\"type\":\"group\"}]", "{\"items\":[],\"items\":[]}",
           "{\"items\":5}", "[] []", "[{\"type\":\"group\",\"children\":[{\"name\":\"x\"}]}]",
           "[{\"type\":\"folder\",\"available\":\"yes\"}]", "[[]]",
           std::string("[{\"type\":\"folder\",\"name\":\"\xff\"}]")}) {
    EXPECT_EQ(load_text(bad).items, defaults) << bad;
  }
  // Groups nested to 128 levels of arrays and objects load; 129 do not.
  auto nested = [](int groups, bool empty_children) {
    std::string inner =
        empty_children ? "{\"type\":\"group\",\"children\":[]}" : "{\"type\":\"group\"}";
    // The outer array is one level, each group object one more, and each of the 63 wrappers adds a
    // children array. With 64 groups that is 1 + 64 + 63 = 128; an empty children array in the
    // innermost group makes it 129.
    for (int i = 1; i < groups; ++i) inner = "{\"type\":\"group\",\"children\":[" + inner + "]}";
    return "[" + inner + "]";
  };
  EXPECT_EQ(ks_core::jsontext::nesting_depth(nested(64, false)), 128u);
  EXPECT_EQ(load_text(nested(64, false)).items.size(), 1u);
  EXPECT_EQ(ks_core::jsontext::nesting_depth(nested(64, true)), 129u);
  EXPECT_EQ(load_text(nested(64, true)).items, defaults);
  // Oversized files count as damaged.
  EXPECT_EQ(load_text("[" + std::string(2 << 20, ' ') + "]").items, defaults);
}

TEST_F(HotlistTest, AcceptedForms) {
  EXPECT_TRUE(load_text("[]").items.empty());
  EXPECT_TRUE(load_text("{}").items.empty());
  EXPECT_TRUE(load_text("{\"other\":1}").items.empty());
  // An item may also be an array of its fields in order: type, name, path, bookmark. Fields left
  // off the end keep their default values, unknown keys such as "extra" are ignored, and an
  // unknown type is kept as it stands.
  auto h = load_text(
      " {\"items\":[{\"type\":\"group\",\"name\":\"Work\",\"extra\":[1],\"children\":["
      "[\"folder\",\"Src\",\"/src\",\"bm\"]]},{\"type\":\"odd\"}]} ");
  ASSERT_EQ(h.items.size(), 2u);
  EXPECT_EQ(h.items[0].children[0], (HotItem{"folder", "Src", "/src", "bm", {}, false}));
  EXPECT_EQ(h.items[1].type, "odd");
  // Text that is not JSON is read as one path per line. Line ends and outer blanks are trimmed and
  // blank lines skipped. The name is the last path component, so "/Users/me/" is named "me" while
  // its path keeps the slash.
  auto lines = load_text("/Users/me/Projects\r\n\n   /tmp  \n/Users/me/\n/");
  ASSERT_EQ(lines.items.size(), 4u);
  EXPECT_EQ(lines.items[0], HotItem::folder("Projects", "/Users/me/Projects"));
  EXPECT_EQ(lines.items[1], HotItem::folder("tmp", "/tmp"));
  EXPECT_EQ(lines.items[2], HotItem::folder("me", "/Users/me/"));
  EXPECT_EQ(lines.items[3], HotItem::folder("/", "/"));
  // A path ending in ".." has no last component to use as a name, so the whole path serves, as it
  // does for "/".
  EXPECT_EQ(load_text("# not a comment\n/a/..").items[1].name, "/a/..");
  EXPECT_EQ(load_text("\"quoted\"").items[0].path, "\"quoted\"");  // not JSON: a line
}

TEST_F(HotlistTest, SaveWritesTheWholeFileAndRoundTrips) {
  Hotlist h = Hotlist::defaults();
  // Nothing in this test makes data/sub beforehand; save is relied on to create the missing
  // folders.
  const std::string file = tmp_.at("data/sub/hotlist.json");
  ASSERT_TRUE(h.save(file));
  std::string saved = ks_test::file_text(file);
  // Empty bookmarks and empty children are left out of the file.
  EXPECT_EQ(saved.find("bookmark"), std::string::npos);
  EXPECT_EQ(saved.find("children"), std::string::npos);
  EXPECT_EQ(saved.find("available"), std::string::npos);
  EXPECT_TRUE(saved.starts_with("[\n  {\n    \"type\": \"folder\",\n    \"name\": \"Home\",\n"));
  EXPECT_EQ(saved.back(), ']');
  EXPECT_EQ(Hotlist::load(file).items, h.items);

  Hotlist tree{{group("Wörk", {HotItem{"folder", "a", "/a", "opaque", {}, true}}), separator()}};
  ASSERT_TRUE(tree.save(file));
  EXPECT_NE(ks_test::file_text(file).find("Wörk"), std::string::npos);
  auto back = Hotlist::load(file).items;
  EXPECT_EQ(back[0].children[0].bookmark, "opaque");
  EXPECT_FALSE(back[0].children[0].available);  // never stored

  // An emptied list must stay distinct from a missing file: it is stored as "[]" and loads as no
  // items, not as the defaults.
  ASSERT_TRUE(Hotlist{}.save(file));
  EXPECT_EQ(ks_test::file_text(file), "[]");
  EXPECT_TRUE(Hotlist::load(file).items.empty());
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp_.at("data/sub")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(HotlistTest, FailedSaveIsReportedAndKeepsTheOldFile) {
  tmp_.write("blocker", "a file where a folder should be");
  auto r = Hotlist::defaults().save(tmp_.at("blocker/hotlist.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(save_error_text(r.error()), "Not a directory (os error 20)");

  // The locked folder is the test user's own: only another user is refused.
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  tmp_.mkdir("locked");
  const std::string file = tmp_.write("locked/hotlist.json", "[]");
  ::chmod(tmp_.at("locked").c_str(), 0755);
  // The child answers "0" for the expected refusal, "1" if the save went through and "2" if it
  // failed with some other error.
  const std::string status = ks_test::as_nobody([&] {
    auto res = Hotlist::defaults().save(file);
    if (res) return "1";
    return save_error_text(res.error()) == "Permission denied (os error 13)" ? "0" : "2";
  });
  EXPECT_EQ(status, "0");
  EXPECT_EQ(ks_test::file_text(file), "[]");
}

TEST_F(HotlistTest, ViewMarksAvailabilityAtEveryLevel) {
  tmp_.mkdir("real");
  // The first item is stored as available though its folder does not exist, so the view has to
  // work the flag out anew. A plain file fails too, since a folder is required, while groups and
  // separators count as available.
  Hotlist h{{HotItem{"folder", "gone", tmp_.at("gone"), "", {}, true}, HotItem::folder("empty", ""),
             group("g", {HotItem::folder("real", tmp_.at("real")), separator()}), separator(),
             HotItem::folder("file", tmp_.write("f", "x"))}};
  auto v = h.view();
  EXPECT_FALSE(v[0].available);
  EXPECT_FALSE(v[1].available);
  EXPECT_TRUE(v[2].available);
  EXPECT_TRUE(v[2].children[0].available);
  EXPECT_TRUE(v[2].children[1].available);
  EXPECT_TRUE(v[3].available);
  EXPECT_FALSE(v[4].available);
  EXPECT_TRUE(h.items[0].available);  // the stored tree is untouched
  // Unlike the saved file, the answer carries the available flag, and it keeps empty names and
  // paths.
  EXPECT_EQ(answer_json({v[1], v[3]}),
            "[{\"type\":\"folder\",\"name\":\"empty\",\"path\":\"\",\"available\":false},"
            "{\"type\":\"separator\",\"name\":\"\",\"path\":\"\",\"available\":true}]");
}

TEST_F(HotlistTest, AddInsertsBeforeTheFirstTopLevelSeparator) {
  Hotlist h{{HotItem::folder("Home", "/home"), separator(),
             group("Work", {HotItem::folder("in group", "/w"), separator()})}};
  // An empty name is replaced by the last component of the path, here "tmp".
  EXPECT_EQ(h.add_named("", "/tmp"), AddStatus::Added);
  EXPECT_EQ(names(h.items), (std::vector<std::string>{"Home", "tmp", "-", "Work"}));
  // The search for duplicates goes into groups: "/w" exists only inside Work, yet it is refused.
  EXPECT_EQ(h.add_named("x", "/w"), AddStatus::Exists);
  EXPECT_EQ(h.add_named("x", "/tmp"), AddStatus::Exists);
  EXPECT_EQ(h.add_named("  Mine  ", "/tmp/"), AddStatus::Added);  // no normalising of the path
  EXPECT_EQ(h.items[2].name, "Mine");
  // A separator inside a group does not count as the insertion point, so the new item goes to the
  // end of the top level.
  Hotlist flat{{HotItem::folder("a", "/a"), group("g", {separator()})}};
  EXPECT_EQ(flat.add_named("   ", "/"), AddStatus::Added);
  EXPECT_EQ(flat.items.back(), HotItem::folder("/", "/"));
  EXPECT_EQ(flat.add_named("", std::string("/b/\xff")), AddStatus::Added);
  // A byte that is not valid UTF-8 is replaced by U+FFFD, whose UTF-8 form is EF BF BD, so the
  // stored path differs from the one passed in.
  EXPECT_EQ(flat.items.back().path, "/b/\xEF\xBF\xBD");
}

TEST_F(HotlistTest, RemoveTakesFoldersAtEveryLevelAndKeepsGroups) {
  HotItem g = group("g", {HotItem::folder("x", "/x"), HotItem::folder("y", "/y")});
  // The group gets the same path as the folder being removed, to show that the type is checked as
  // well as the path.
  g.path = "/x";
  Hotlist h{{HotItem::folder("x", "/x"), g, separator()}};
  h.remove_path("/x");
  ASSERT_EQ(h.items.size(), 2u);
  EXPECT_EQ(h.items[0].name, "g");
  EXPECT_EQ(names(h.items[0].children), std::vector<std::string>{"y"});
  h.remove_path("/y");
  EXPECT_TRUE(h.items[0].children.empty());
  auto before = h.items;
  h.remove_path("/nothing");
  EXPECT_EQ(h.items, before);
  EXPECT_EQ(hotlist_path("/cfg/org.tarvelo.Tarvelo"), "/cfg/org.tarvelo.Tarvelo/hotlist.json");
}

// An entry with a NUL in a text names no folder the system can open whole:
// it is left out, alone (a group with what it holds), and the rest loads.
TEST_F(HotlistTest, AnEntryHoldingNulIsLeftOutAlone) {
  auto h = load_text(
      R"([{"type":"folder","name":"Kept","path":"/kept"},)"
      R"({"type":"folder","name":"Cut","path":"/docs\u0000x"},)"
      R"({"type":"group","name":"Work","children":[)"
      R"({"type":"folder","name":"Src","path":"/src"},{"type":"folder","name":"n\u0000","path":"/n"}]},)"
      R"({"type":"group","name":"Bad\u0000","children":[{"type":"folder","name":"In","path":"/in"}]}])");
  ASSERT_EQ(names(h.items), (std::vector<std::string>{"Kept", "Work"}));
  EXPECT_EQ(names(h.items[1].children), std::vector<std::string>{"Src"});
  // The length of 10 is given because a string built from the literal alone would end at the NUL.
  // The middle line is dropped, leaving "/a" and "/d".
  auto lines = load_text(std::string("/a\n/b\0c\n/d", 10));
  ASSERT_EQ(lines.items.size(), 2u);
  EXPECT_EQ(lines.items[1].path, "/d");
  // Read, but not whole: the file is kept beside before it is written over.
  EXPECT_EQ(Hotlist::read(tmp_.at("hotlist.json")).found, ks_core::files::Found::Damaged);
}

// A file the user cannot read (a root-owned 000 file left by a sudo run):
// the defaults load, and the first save keeps the file beside, its bytes
// whole, before writing the new list.
TEST_F(HotlistTest, AnUnreadableFileIsKeptBesideBeforeTheFirstSave) {
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  // The folder goes to the other user, who can then create and rename files in it, while mode 0 on
  // the file denies reading it. The parent runs as root, which that mode does not stop, and can
  // check the bytes later.
  const std::string dir = tmp_.mkdir("config");
  const std::string mine = R"([{"type":"folder","name":"MyProject","path":"/p"}])";
  const std::string file = tmp_.write("config/hotlist.json", mine);
  ::chmod(tmp_.path().c_str(), 0755);
  ::chown(dir.c_str(), 65534, 65534);
  ::chmod(file.c_str(), 0);
  const std::string rc = ks_test::as_nobody([&] {
    auto read = Hotlist::read(file);
    if (read.found != ks_core::files::Found::Damaged) return std::string("read whole");
    ks_core::files::WriteGuard guard;
    std::string kept;
    // The guard learns from the read result that the old file needs keeping, so it must be armed
    // before save is given it. The callback records where the old file went, and the child returns
    // that path, or the error text if the save fails.
    guard.arm(read.found, [&](const std::string&, const std::string& k) { kept = k; });
    read.list.add_named("", "/new");
    auto saved = read.list.save(file, &guard);
    return saved ? kept : saved.error().display();
  });
  ASSERT_TRUE(rc.starts_with(file + ".unreadable-")) << rc;
  EXPECT_EQ(ks_test::file_text(rc), mine);
  auto now = Hotlist::load(file).items;
  // Five defaults plus the added folder; the defaults hold no separator, so the new one comes
  // last.
  ASSERT_EQ(now.size(), 6u);
  EXPECT_EQ(now[5].path, "/new");
}

}  // namespace
