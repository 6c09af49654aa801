/*
 * Builds panels straight from rows made in memory and checks what they compute: generations,
 * totals, filtering, quick search and the view handed to the page. The helpers put ".." at index
 * 0, so the first named row is at index 1, and the expected cursors and focus indexes count from
 * there. A panel's cursor indexes all its rows, while a view's focus_index counts only those the
 * filter shows, and several tests turn on that difference. The path helpers are tested against the
 * real file system and environment, and the last tests pin the JSON text of views, snapshots and
 * outcomes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/listing.hpp"
#include "core/views.hpp"
#include "core/workspace.hpp"
#include "support/job_fixtures.hpp"

using namespace ks_core::workspace;
using ks_core::model::Column;
using ks_core::model::CoreError;
using ks_core::model::Entry;
using ks_core::model::ENTRY_SELECTED;
using ks_core::model::ENTRY_SIZE_KNOWN;
using ks_core::model::KIND_DIR;
using ks_core::model::KIND_FILE;
using ks_core::model::KIND_LINK;
using ks_core::model::Side;
using ks_core::model::SIZE_UNKNOWN;

namespace {

Entry row(std::string name, std::uint8_t kind = KIND_FILE, std::uint64_t size = 1) {
  Entry e;
  e.name = std::move(name);
  e.kind = kind;
  e.size = size;
  return e;
}

std::vector<Entry> rows_of(std::initializer_list<const char*> names) {
  std::vector<Entry> out{ks_core::listing::parent_entry()};
  for (const char* n : names) out.push_back(row(n));
  return out;
}

// The last argument is the generation before this one, so 0 makes a panel of generation 1.
Panel panel_of(std::vector<Entry> rows) {
  return Panel::from_listed("/p", {}, std::move(rows), std::nullopt, 0);
}

TEST(Panel, GenerationsStepAndNeverReachZero) {
  EXPECT_EQ(panel_of({}).gen, 1u);
  // UINT32_MAX plus one would wrap to 0, which is skipped. The broken panel follows the same rule,
  // so a failed listing also gets a new generation.
  EXPECT_EQ(Panel::from_listed("/p", {}, {}, std::nullopt, UINT32_MAX).gen, 1u);
  EXPECT_EQ(Panel::broken("/p", {}, UINT32_MAX).gen, 1u);
  EXPECT_EQ(Panel::broken("/p", {}, 41).gen, 42u);
}

TEST(Panel, FromListedPlacesCursorOnFocusAndMakesOneTab) {
  Panel p = Panel::from_listed("/p", {true, Column::Size}, rows_of({"a", "b"}), "b", 3);
  EXPECT_EQ(p.cursor, 2u);
  ASSERT_EQ(p.tabs.size(), 1u);
  EXPECT_EQ(p.tabs[0].focus, "b");
  EXPECT_TRUE(p.tabs[0].order.desc);
  EXPECT_EQ(p.layout, ks_core::model::Layout::Full);
  // A focus name that is not among the rows puts the cursor on the first row.
  EXPECT_EQ(Panel::from_listed("/p", {}, rows_of({"a"}), "zz", 0).cursor, 0u);
}

TEST(Panel, BrokenViewAtRootAndBelow) {
  // A broken root has no rows at all, as there is no parent to offer. The view must then give
  // empty focus fields and not read a row at the cursor.
  Panel root = Panel::broken("/", {}, 0);
  PanelView v = root.view(Side::Right);
  EXPECT_EQ(v.total, 0u);
  EXPECT_EQ(v.focus_index, 0u);
  EXPECT_EQ(v.focus_name, "");
  EXPECT_EQ(v.focus_kind, "");
  EXPECT_EQ(v.focus_flags, 0);
  EXPECT_FALSE(v.parent);
  EXPECT_EQ(v.error, "That folder is not available");
  // A broken panel starts without tabs; sync_tab makes the first one.
  EXPECT_TRUE(v.tabs.empty());
  EXPECT_EQ(v.title, "/");
  root.sync_tab();
  EXPECT_EQ(root.view(Side::Right).tabs.size(), 1u);

  Panel below = Panel::broken("/a/b", {}, 0);
  // Below the root the ".." row remains, so the user can still leave the folder.
  ASSERT_EQ(below.entries.size(), 1u);
  EXPECT_EQ(below.entries[0].ext_off, 0);
  PanelView bv = below.view(Side::Left);
  EXPECT_EQ(bv.focus_kind, "parent");
  EXPECT_EQ(bv.parent, "/a");
  EXPECT_EQ(bv.qs_count, 0u);
}

// A folder's size counts only with ENTRY_SIZE_KNOWN, and a link counts among the files. The 7 of
// the link plus UINT64_MAX - 1 does not fit in 64 bits, so the sum stops at the maximum where
// plain addition would wrap to 5.
TEST(Panel, RecountRules) {
  std::vector<Entry> rows = rows_of({});
  rows.push_back(row("dir-unknown", KIND_DIR, 4096));
  rows.push_back(row("dir-known", KIND_DIR, 500));
  rows.back().flags |= ENTRY_SIZE_KNOWN;
  rows.push_back(row("file-unknown", KIND_FILE, SIZE_UNKNOWN));
  rows.push_back(row("link", KIND_LINK, 7));
  rows.push_back(row("huge", KIND_FILE, UINT64_MAX - 1));
  for (Entry& e : rows) e.flags |= ENTRY_SELECTED;
  rows[0].flags = 0;  // ".." never selected
  Panel p = panel_of(std::move(rows));
  EXPECT_EQ(p.dir_count, 2u);
  EXPECT_EQ(p.file_count, 3u);
  EXPECT_EQ(p.selected_count, 5u);
  EXPECT_EQ(p.selected_dirs, 2u);
  EXPECT_EQ(p.selected_files, 3u);
  EXPECT_EQ(p.files_bytes, UINT64_MAX);  // saturates
  EXPECT_EQ(p.selected_bytes, UINT64_MAX);

  p.entries.resize(3);  // "..", dir-unknown, dir-known
  p.recount();
  // Only dir-known adds its 500. The 4096 of dir-unknown is left out, because without the flag it
  // is not a counted size.
  EXPECT_EQ(p.selected_bytes, 500u);
  EXPECT_EQ(p.files_bytes, 0u);
}

TEST(Panel, ViewClampsCursorAndFindsItAmongShownRows) {
  Panel p = panel_of(rows_of({"a.txt", "b.md", "c.txt"}));
  // A cursor past the end is read as the last row, here index 3 of "..", a.txt, b.md, c.txt.
  p.cursor = 99;
  PanelView v = p.view(Side::Left);
  EXPECT_EQ(v.focus_name, "c.txt");
  EXPECT_EQ(v.focus_index, 3u);

  p.name_filter = "txt";
  p.cursor = 2;  // b.md, hidden by the filter
  v = p.view(Side::Left);
  EXPECT_EQ(v.total, 3u);  // "..", a.txt, c.txt
  // The filter hides the cursor's row, so it has no shown position and the index falls back to 0.
  // focus_name still names the real row, so the two fields may disagree and the name is the one to
  // go by.
  EXPECT_EQ(v.focus_index, 0u);
  EXPECT_EQ(v.focus_name, "b.md");
  p.cursor = 3;
  // Index 3 among all rows is c.txt, which is index 2 once b.md is hidden.
  EXPECT_EQ(p.view(Side::Left).focus_index, 2u);
}

// Plain text matches anywhere in a name, while a pattern with * or ? must match the whole of it,
// so "*.TXT" drops txtfile where "txt" keeps it. Case is ignored, and ".." stays shown under each
// of these filters. The four ways of asking for shown rows must agree, or a click would land on
// the wrong row.
TEST(Panel, FilterPatterns) {
  Panel p = panel_of(rows_of({"notes.TXT", "a.txt", "x", "txtfile", "b.md"}));
  struct Case {
    const char* filter;
    std::vector<std::string> shown;
  };
  for (const Case& c : {Case{"txt", {"..", "notes.TXT", "a.txt", "txtfile"}},
                        Case{"*.TXT", {"..", "notes.TXT", "a.txt"}}, Case{"?", {"..", "x"}},
                        Case{"", {"..", "notes.TXT", "a.txt", "x", "txtfile", "b.md"}}}) {
    p.name_filter = c.filter;
    std::vector<std::string> names;
    for (auto pos : shown_positions(p)) names.push_back(p.entries[pos].name);
    EXPECT_EQ(names, c.shown) << c.filter;
    EXPECT_EQ(shown_count(p), c.shown.size()) << c.filter;
    EXPECT_EQ(filtered_rows(p).size(), c.shown.size()) << c.filter;
    const auto total = static_cast<std::uint32_t>(c.shown.size());
    // Display positions run from 0 to total - 1, so total itself is the first one out of range.
    EXPECT_EQ(map_display(p, total).error(), CoreError::not_found()) << c.filter;
    EXPECT_EQ(p.entries[*map_display(p, total - 1)].name, c.shown.back()) << c.filter;
  }
}

TEST(Panel, QuickSearchPositionInView) {
  Panel p = panel_of(rows_of({"apple", "apricot", "banana", "avocado"}));
  p.qs_text = "a";
  p.cursor = 2;  // apricot: second of apple, apricot, avocado
  PanelView v = p.view(Side::Left);
  EXPECT_TRUE(v.qs_open);
  EXPECT_EQ(v.qs_count, 3u);
  EXPECT_EQ(v.qs_at, 2u);
  p.cursor = 3;  // banana
  // A cursor on a row that does not match reports position 1, and with no match at all the
  // position is 0.
  EXPECT_EQ(p.view(Side::Left).qs_at, 1u);
  p.qs_text = "zz";
  EXPECT_EQ(p.view(Side::Left).qs_at, 0u);
  p.qs_text.clear();
  EXPECT_FALSE(p.view(Side::Left).qs_open);
}

TEST(Panel, QuickSearchLifecycle) {
  Panel p = panel_of(rows_of({"bin", "Desktop", "Documents"}));
  p.name_filter = "bin";
  const auto gen = p.gen;
  p.qs_type("Space", false);  // types nothing: not even a miss
  EXPECT_FALSE(p.view(Side::Left).qs_open);
  // With shift held the key types "D" and lands on Desktop; the "o" makes "Do" and moves on to
  // Documents. The search covers rows that the filter hides.
  p.qs_type("KeyD", true);
  p.qs_type("KeyO", false);
  EXPECT_EQ(p.entries[p.cursor].name, "Documents");
  PanelView v = p.view(Side::Left);
  EXPECT_EQ(v.qs_text, "Do");
  EXPECT_EQ(v.focus_index, 0u);  // the cursor row is hidden by the filter
  // "Dox" matches nothing, so the letter is refused: the text stays "Do" and only the miss mark
  // goes on. The next letter that fits clears the mark.
  p.qs_type("KeyX", false);
  EXPECT_TRUE(p.qs_miss);
  EXPECT_EQ(p.qs_text, "Do");
  p.qs_type("KeyC", false);
  EXPECT_FALSE(p.qs_miss);
  p.qs_type("KeyX", false);
  p.qs_step(1);  // the only match: stays, miss cleared
  EXPECT_FALSE(p.qs_miss);
  EXPECT_EQ(p.entries[p.cursor].name, "Documents");
  p.qs_backspace();
  p.qs_backspace();
  EXPECT_EQ(p.qs_text, "D");
  // Shortening the text searches again from the top, so the cursor goes to Desktop although
  // Documents also matches "D". Stepping back from the first match then wraps to the last.
  EXPECT_EQ(p.entries[p.cursor].name, "Desktop");
  p.qs_step(-1);
  EXPECT_EQ(p.entries[p.cursor].name, "Documents");
  p.qs_backspace();  // the last character: closed, cursor kept
  EXPECT_EQ(p.qs_text, "");
  EXPECT_EQ(p.entries[p.cursor].name, "Documents");
  // With the search closed there is nothing to step through, so the cursor stays.
  p.qs_step(1);
  EXPECT_EQ(p.entries[p.cursor].name, "Documents");
  p.qs_type("KeyB", false);
  p.qs_type("KeyZ", false);
  p.qs_close();
  EXPECT_FALSE(p.qs_miss);
  EXPECT_EQ(p.qs_text, "");
  EXPECT_EQ(p.entries[p.cursor].name, "bin");
  // Typing and stepping move only the cursor and never the rows, so row indexes held for this
  // generation stay valid.
  EXPECT_EQ(p.gen, gen);
}

TEST(Panel, SyncTabSkipsTheParentRow) {
  Panel p = panel_of(rows_of({"a"}));
  p.cursor = 0;
  p.sync_tab();
  // The ".." row is stored as no focus at all, so a tab never holds it as a name to look for.
  EXPECT_FALSE(p.tabs[0].focus);
  p.cursor = 1;
  p.path = "/q";
  p.sync_tab();
  EXPECT_EQ(p.tabs[0].focus, "a");
  EXPECT_EQ(p.tabs[0].path, "/q");
}

TEST(PathHelpers, TitleAndTypedFolder) {
  EXPECT_EQ(title_of("/"), "/");
  EXPECT_EQ(title_of("/a/bc/"), "bc");
  // A byte that is not valid UTF-8 becomes U+FFFD in the title, which keeps it fit for JSON.
  EXPECT_EQ(title_of("/a/b\xff"), "b\xEF\xBF\xBD");
  struct Case {
    const char* typed;
    const char* want;
  };
  // Blanks are trimmed at both ends, Unicode spaces too, and trailing slashes go. What then starts
  // with a slash stands alone, and other text is joined to the base: "sub/dir/" gives
  // "/base/sub/dir". Empty text means the root and not the base.
  for (auto c :
       {Case{"  //  ", "/"}, Case{"", "/"}, Case{" /tmp/x// ", "/tmp/x"},
        Case{"sub/dir/", "/base/sub/dir"}, Case{"\xE2\x80\x83name\xC2\xA0", "/base/name"}}) {
    EXPECT_EQ(folder_from("/base", c.typed), c.want) << c.typed;
  }
}

TEST(PathHelpers, VolumeRootAndStartingFolder) {
  EXPECT_EQ(volume_root_of("/"), "/");
  EXPECT_EQ(volume_root_of("/no/such/place"), "/");
  const char* home = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned. HOME
  // belongs to the whole process, so it is put back, or unset again if it was unset, before other
  // tests run.
  const std::string saved = home ? home : "";
  setenv("HOME", "/no/such/home", 1);
  EXPECT_EQ(starting_folder(), "/");
  setenv("HOME", "/tmp", 1);
  EXPECT_EQ(starting_folder(), "/tmp");
  if (home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(PathHelpers, WritableRefusesReadOnlyFoldersByName) {
  ks_test::TempDir tree;
  const std::string locked = tree.mkdir("locked");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // The check runs as an unprivileged user, since root may write to a folder whatever its mode
  // bits say. The message names only the last part of the path.
  EXPECT_EQ(ks_test::as_nobody([&] {
              auto r = writable(locked);
              return r ? std::string("ok") : r.error().display();
            }),
            "ReadOnly: locked");
  EXPECT_TRUE(writable(tree.path()));
  // The length of 6 keeps the zero byte in the string. A system call would stop there and answer
  // for "/tmp", so such a path has to be refused before it gets that far.
  EXPECT_EQ(writable(std::string("/tmp\0x", 6)).error(), CoreError::not_found());
}

TEST(Views, PanelViewKeysInOrder) {
  Panel p = panel_of(rows_of({"a"}));
  // The ordered type keeps keys in the order they were written, where the plain one would sort
  // them and the order could not be checked.
  nlohmann::ordered_json j = p.view(Side::Left);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(
      keys,
      (std::vector<std::string>{
          "side",           "title",       "path",           "display_path",   "parent",
          "volume",         "gen",         "total",          "focus_index",    "focus_name",
          "sort_column",    "sort_desc",   "free_bytes",     "total_bytes",    "file_count",
          "dir_count",      "files_bytes", "selected_count", "selected_files", "selected_dirs",
          "selected_bytes", "qs_open",     "qs_text",        "qs_miss",        "qs_at",
          "qs_count",       "tabs",        "error",          "counting",       "count_skipped",
          "focus_kind",     "focus_flags", "layout",         "name_filter"}));
  EXPECT_EQ(j["tabs"].dump(), R"([{"title":"p","active":true}])");
  EXPECT_EQ(j["parent"], "/");
  EXPECT_TRUE(j["focus_flags"].is_number());
}

// Every member set away from its default, one of each type: the text the
// page has always been sent, byte for byte.
TEST(Views, PanelViewTextIsUnchanged) {
  ks_core::model::PanelView v{
      .side = "right",
      .title = "w",
      .path = "/w",
      .display_path = "/w ",
      .parent = "/",
      .volume = "Disk",
      .gen = 3,
      .total = 4,
      .focus_index = 1,
      .focus_name = "a.txt",
      .sort_column = "size",
      .sort_desc = true,
      .free_bytes = 18446744073709551614u,
      .total_bytes = 9,
      .file_count = 2,
      .dir_count = 1,
      .files_bytes = 8,
      .selected_count = 1,
      .selected_files = 1,
      .selected_dirs = 0,
      .selected_bytes = 7,
      .qs_open = true,
      .qs_text = "a",
      .qs_miss = true,
      .qs_at = 1,
      .qs_count = 2,
      .tabs = {{"w", true}, {"x", false}},
      .error = "Io: e",
      .counting = true,
      .count_skipped = 5,
      .focus_kind = "file",
      .focus_flags = 0x85,
      .layout = "brief",
      .name_filter = "*.txt",
  };
  // free_bytes is above the signed 64-bit range and must come out as an exact unsigned integer.
  // The flags 0x85 are written as the decimal number 133.
  EXPECT_EQ(ks_core::model::to_json_text(v),
            R"({"side":"right","title":"w","path":"/w","display_path":"/w ","parent":"/",)"
            R"("volume":"Disk","gen":3,"total":4,"focus_index":1,"focus_name":"a.txt",)"
            R"("sort_column":"size","sort_desc":true,"free_bytes":18446744073709551614,)"
            R"("total_bytes":9,"file_count":2,"dir_count":1,"files_bytes":8,"selected_count":1,)"
            R"("selected_files":1,"selected_dirs":0,"selected_bytes":7,"qs_open":true,)"
            R"("qs_text":"a","qs_miss":true,"qs_at":1,"qs_count":2,)"
            R"("tabs":[{"title":"w","active":true},{"title":"x","active":false}],)"
            R"("error":"Io: e","counting":true,"count_skipped":5,"focus_kind":"file",)"
            R"("focus_flags":133,"layout":"brief","name_filter":"*.txt"})");
}

TEST(Views, SnapshotJsonNeverThrowsOnBadText) {
  ks_core::model::Snapshot s;
  s.left.side = "left";
  s.left.focus_name = "bad\xff\xfe";
  s.left.qs_text = std::string("a\0b", 3);
  s.right.side = "right";
  s.active = "right";
  s.seq = 7;
  std::string text;
  // The JSON library throws by default when it writes invalid UTF-8, and one bad file name would
  // then cost the whole snapshot. Bad bytes are replaced by U+FFFD instead, and a zero byte inside
  // a text is escaped without cutting it short.
  ASSERT_NO_THROW(text = ks_core::model::to_json_text(s));
  EXPECT_EQ(text.rfind(R"({"left":{"side":"left")", 0), 0u);
  EXPECT_NE(text.find("bad\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(text.find(R"(a\u0000b)"), std::string::npos);
  EXPECT_NE(text.find(R"(,"active":"right","seq":7})"), std::string::npos);
  EXPECT_NE(text.find(R"("parent":null)"), std::string::npos);
}

TEST(Views, ViewOutcomeCopiesTheCapturedSnapshot) {
  ViewCapture cap{{}, "n", "/p/n", 5};
  // The number is set on the captured snapshot before file is called, so finding 9 in the outcome
  // shows that it carries this snapshot and does not take a newer one.
  cap.snapshot.seq = 9;
  ViewOutcome out = cap.file(ViewKind::Text, "UTF-8", "hello");
  EXPECT_EQ(out.snapshot.seq, 9u);
  const std::string text = to_json_text(out);
  EXPECT_EQ(
      text.rfind(
          R"({"folder":false,"name":"n","path":"/p/n","size":5,"encoding":"UTF-8","text":"hello","kind":"text","snapshot":{)",
          0),
      0u);
}

}  // namespace
