/*
 * Drives a workspace of two folder panels through listing, navigation, history, tabs, counting and
 * free-space display, and checks the state left after each step. Folder contents are staged with
 * put and failures with fail, so a test changes a folder between two reads by staging it again and
 * calling reload. Most tests share one layout, with "/a" on the left and "/x" on the right, and
 * reach straight into the panel's fields to set up a cursor, a filter or a history. Rows are
 * replaced by a listing, so a row index or reference taken before a reload must be looked up again
 * after it. The last two tests build their own workspace, one over real temporary folders because
 * it compares disk figures, the other over names that are not valid UTF-8.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/dirsize.hpp"
#include "core/model.hpp"
#include "core/workspace.hpp"
#include "core/workspace_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core::workspace;
using ks_core::model::CoreError;
using ks_core::model::ENTRY_COUNT_INCOMPLETE;
using ks_core::model::ENTRY_HIDDEN;
using ks_core::model::ENTRY_SELECTED;
using ks_core::model::ENTRY_SIZE_KNOWN;
using ks_core::model::RawEntry;
using ks_core::model::Side;
using ks_test::dir;
using ks_test::file;
using ks_test::row_of;

namespace {

// Each test gets a fresh workspace, and the two starting folders are already listed when its body
// runs. That first listing accounts for a left generation of 1 and one read of "/a", which later
// checks build on.
class WorkspaceNav : public ::testing::Test, public ks_test::WsFixture {
 protected:
  void SetUp() override {
    put("/", {dir("a"), dir("x")});
    put("/a", {dir("b"), dir("c"), file("f.txt"), file(".hidden")});
    put("/a/b", {file("one"), file("two")});
    put("/a/c", {});
    put("/x", {file("y")});
    start("/a", "/x");
  }
  Panel& L() { return ws->left; }
  // Sets the flag on the row itself, so recount must follow: the selected_* totals are stored in
  // the panel and would otherwise still describe the old selection. The name has to be listed,
  // since row_of gives -1 for a missing one and that would index outside the rows.
  void select(const std::string& name) {
    L().entries[row_of(L(), name)].flags |= ENTRY_SELECTED;
    L().recount();
  }
};

TEST_F(WorkspaceNav, CreateListsBothSidesAndRecordsRecent) {
  EXPECT_EQ(L().gen, 1u);
  EXPECT_EQ(ws->right.gen, 1u);
  EXPECT_EQ(ws->recent, (std::vector<std::string>{"/a", "/x"}));
  EXPECT_EQ(L().tabs.size(), 1u);
  EXPECT_EQ(ws->active, Side::Left);

  // "/a" and "/a/" are one folder once the trailing slash is dropped, so the recent list gets one
  // entry and not two.
  ks_test::WsFixture same;
  same.put("/a", {});
  same.start("/a", "/a/");
  EXPECT_EQ(same.ws->recent, (std::vector<std::string>{"/a"}));

  ks_test::WsFixture bad;
  bad.put("/a", {});
  EXPECT_EQ(Workspace::create(bad.src, "/a", "/missing").error(), CoreError::not_found());
}

TEST_F(WorkspaceNav, OneFolderOnBothSidesIsReadOnceAndEachSideOwnsItsRows) {
  ks_test::WsFixture same;
  same.put("/a", {dir("b"), file("f.txt")});
  same.start("/a", "/a/");
  EXPECT_EQ(same.src->read_count("/a"), 1);
  const Panel& l = same.ws->left;
  Panel& r = same.ws->right;
  EXPECT_EQ(l.path, "/a");
  EXPECT_EQ(r.path, "/a");
  EXPECT_EQ(r.tabs.at(0).path, "/a");
  EXPECT_EQ(l.gen, 1u);
  EXPECT_EQ(r.gen, 1u);
  ASSERT_EQ(r.entries.size(), l.entries.size());
  // Reading once must not mean sharing rows. A mark set on the right has to stay off the left, or
  // selecting in one panel would select in the other.
  r.entries[row_of(r, "f.txt")].flags |= ENTRY_SELECTED;
  EXPECT_FALSE(l.entries[row_of(l, "f.txt")].has(ENTRY_SELECTED));

  // Two folders are each read once, and a failing side is the answer.
  EXPECT_EQ(src->read_count("/a"), 1);
  EXPECT_EQ(src->read_count("/x"), 1);
  ks_test::WsFixture bad;
  bad.put("/a", {});
  EXPECT_EQ(Workspace::create(bad.src, "/missing", "/a").error(), CoreError::not_found());
}

TEST_F(WorkspaceNav, AFolderIsReadAndNamedWithoutDotComponentsWhateverOpensIt) {
  // Opened by a path: the folder "/a/c" is read, and the view, the tab, the
  // recent list and the history all name it so.
  ASSERT_TRUE(ws->open(Side::Left, "/a/b/../c/"));
  EXPECT_EQ(src->reads().back(), "/a/c");
  EXPECT_EQ(L().path, "/a/c");
  EXPECT_EQ(L().tabs.at(0).path, "/a/c");
  EXPECT_EQ(ws->recent.front(), "/a/c");
  const PanelView v = ws->snapshot().left;
  EXPECT_EQ(v.title, "c");
  EXPECT_EQ(v.parent, "/a");
  EXPECT_EQ(v.tabs.at(0).title, "c");

  // ".." of it is its parent, and going up from there leaves "/a" for "/".
  ASSERT_TRUE(ws->open(Side::Left, "/a/c/.."));
  EXPECT_EQ(L().path, "/a");
  // The first open left "/a" and the second left "/a/c", so both stand in the history, oldest
  // first. Its last entry is not "/", so the next up is an ordinary move and not a walk back.
  EXPECT_EQ(L().back, (std::vector<std::string>{"/a", "/a/c"}));
  ASSERT_TRUE(ws->up(Side::Left, L().gen));
  EXPECT_EQ(L().path, "/");
  // Going up puts the cursor on the folder just left, here "a" in the listing of "/".
  EXPECT_EQ(L().entries[L().cursor].name, "a");

  // The start folders, and saved tabs, also one whose folder is gone.
  ks_test::WsFixture f;
  f.put("/a", {dir("c")});
  f.put("/a/c", {});
  f.put("/x", {});
  f.start("/a/c/..", "/x/./");
  EXPECT_EQ(f.ws->left.path, "/a");
  EXPECT_EQ(f.ws->right.path, "/x");
  // The dump holds the left tabs with the index of the shown one, then the same for the right. Dot
  // components are resolved on the text alone: "/gone/../nowhere/" becomes "/nowhere" though no
  // "/gone" was staged. A tab whose folder cannot be read is kept under its cleaned path, and the
  // panel shows the error text.
  f.ws->restore_tabs(TabDump{{"/x/../a/./c", "/a/c/.."}, 0, {"/gone/../nowhere/"}, 0});
  EXPECT_EQ(f.ws->dump_tabs(), (TabDump{{"/a/c", "/a"}, 0, {"/nowhere"}, 0}));
  EXPECT_EQ(f.ws->right.error, kBrokenText);
  const Snapshot restored = f.ws->snapshot();
  EXPECT_EQ(restored.left.tabs.at(1).title, "a");
  EXPECT_EQ(restored.right.title, "nowhere");
}

// The hook runs when the panel's folder changes, whether by open or by up. A reload of the same
// folder must leave it alone.
TEST_F(WorkspaceNav, ShowingAnotherFolderCallsTheHook) {
  int calls = 0;
  ws->on_new_folder = [&] { ++calls; };
  ASSERT_TRUE(ws->reload(Side::Left));
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(ws->open(Side::Left, "/a/b"));
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(ws->up(Side::Left, L().gen));
  EXPECT_EQ(calls, 2);
}

TEST_F(WorkspaceNav, SnapshotSeqGrowsByOneAcrossThreads) {
  const auto first = ws->snapshot().seq;
  EXPECT_EQ(ws->snapshot().seq, first + 1);

  // Snapshots taken at once on several threads, with no lock of the test's
  // around them: each takes a number of its own, none is lost.
  constexpr int THREADS = 4, EACH = 20000;
  std::atomic<int> ready{0};
  std::vector<std::uint64_t> seen[THREADS];
  // Every worker fills only its own vector, so the test adds no locking that could hide a race in
  // the numbering. The ready counter holds all four back until the last has started, which makes
  // their snapshot calls overlap.
  auto worker = [&](int k) {
    seen[k].reserve(EACH);
    ready.fetch_add(1);
    while (ready.load() < THREADS) std::this_thread::yield();
    for (int i = 0; i < EACH; ++i) seen[k].push_back(ws->snapshot().seq);
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < THREADS; ++k) threads.emplace_back(worker, k);
  for (std::thread& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& numbers : seen) all.insert(numbers.begin(), numbers.end());
  EXPECT_EQ(all.size(), std::size_t{THREADS} * EACH);
  // The two calls above took first and first + 1, so the 80000 threaded ones must cover first + 2
  // to first + 80001. That many distinct values between exactly those ends leaves no room for a
  // gap or a repeat.
  EXPECT_EQ(*all.begin(), first + 2);
  EXPECT_EQ(*all.rbegin(), first + 1 + THREADS * EACH);
}

TEST_F(WorkspaceNav, RelistKeepsMarksByNameAndAddsNoHistory) {
  select("f.txt");
  select("b");
  // This reference points into the rows that the reload replaces, so it is used only before it.
  // The checks afterwards look up "c" again by name.
  Entry& c = L().entries[row_of(L(), "c")];
  c.size = 5000;
  c.flags |= ENTRY_SIZE_KNOWN;
  L().entries[row_of(L(), "b")].flags |= ENTRY_COUNT_INCOMPLETE;
  L().name_filter = "b";
  L().qs_text = "f";
  L().qs_miss = true;
  const auto back = L().back;

  // Between the two reads f.txt is deleted and g.txt created.
  put("/a", {dir("b"), dir("c"), file("g.txt"), file("f2.txt")});
  ASSERT_TRUE(ws->reload(Side::Left));
  EXPECT_EQ(L().gen, 2u);
  EXPECT_TRUE(L().entries[row_of(L(), "b")].has(ENTRY_SELECTED));
  EXPECT_TRUE(L().entries[row_of(L(), "b")].has(ENTRY_COUNT_INCOMPLETE));
  EXPECT_FALSE(L().entries[row_of(L(), "g.txt")].has(ENTRY_SELECTED));
  EXPECT_EQ(L().entries[row_of(L(), "c")].size, 5000u);
  EXPECT_TRUE(L().entries[row_of(L(), "c")].has(ENTRY_SIZE_KNOWN));
  // Both "b" and f.txt were selected, but f.txt is gone from the new listing and its mark goes
  // with it. The totals therefore have to be counted from the new rows and not carried over.
  EXPECT_EQ(L().selected_count, 1u);
  EXPECT_EQ(L().selected_dirs, 1u);
  EXPECT_EQ(L().name_filter, "b");
  EXPECT_EQ(L().qs_text, "");  // every listing closes quick search
  EXPECT_FALSE(L().qs_miss);
  EXPECT_EQ(L().back, back);
  EXPECT_EQ(ws->recent.front(), "/a");

  // Another folder starts without the filter and the selection, which a reload of the same folder
  // keeps. The history gains only "/a", because the reload before added nothing.
  ASSERT_TRUE(ws->open(Side::Left, "/a/b"));
  EXPECT_EQ(L().name_filter, "");
  EXPECT_EQ(L().selected_count, 0u);
  EXPECT_EQ(L().back, (std::vector<std::string>{"/a"}));
}

// A size found by counting a folder is kept over a re-listing only while the name is a folder
// before and after. Carried to a file it would hide the real size, and a file's size carried to a
// folder would pass for a counted one.
TEST_F(WorkspaceNav, CountedSizeCarriesOnlyFromFolderToFolder) {
  Entry& b = L().entries[row_of(L(), "b")];
  b.size = 123456;
  b.flags |= ENTRY_SIZE_KNOWN | ENTRY_COUNT_INCOMPLETE;
  // "b" is a file now; its own size stays.
  put("/a", {file("b", 3), dir("c")});
  ASSERT_TRUE(ws->reload(Side::Left));
  const Entry& now = L().entries[row_of(L(), "b")];
  EXPECT_EQ(now.size, 3u);
  EXPECT_FALSE(now.has(ENTRY_COUNT_INCOMPLETE));
  // The total is 3, the size of the new file "b", and not the 123456 counted for the old folder.
  EXPECT_EQ(L().files_bytes, 3u);

  // The other way round: a folder that took the name of a selected file keeps
  // the selection but not the file's size.
  put("/a", {file("b", 3), dir("c"), file("f.txt")});
  ASSERT_TRUE(ws->reload(Side::Left));
  select("f.txt");
  put("/a", {file("b", 3), dir("c"), dir("f.txt")});
  ASSERT_TRUE(ws->reload(Side::Left));
  const Entry& folder = L().entries[row_of(L(), "f.txt")];
  EXPECT_TRUE(folder.has(ENTRY_SELECTED));
  EXPECT_FALSE(folder.has(ENTRY_SIZE_KNOWN));
  EXPECT_EQ(L().selected_dirs, 1u);
  // The folder is selected, but its size is not known, so it adds to selected_dirs and nothing to
  // selected_bytes.
  EXPECT_EQ(L().selected_bytes, 0u);
}

// The generation after UINT32_MAX is 1, because 0 is skipped. A reload that fails returns the
// error and leaves the generation alone, so callers holding it are not made stale by a listing
// that never arrived.
TEST_F(WorkspaceNav, ReloadKeepsCursorNameAndGenerationWraps) {
  L().cursor = static_cast<std::uint32_t>(row_of(L(), "f.txt"));
  L().gen = UINT32_MAX;
  put("/a", {file("aaa"), dir("b"), dir("c"), file("f.txt")});
  ASSERT_TRUE(ws->reload(Side::Left));
  EXPECT_EQ(L().gen, 1u);
  EXPECT_EQ(L().entries[L().cursor].name, "f.txt");
  EXPECT_EQ(L().tabs[0].focus, "f.txt");

  fail("/a", CoreError::permission_denied());
  const auto before = L().gen;
  EXPECT_EQ(ws->reload(Side::Left).error(), CoreError::permission_denied());
  EXPECT_EQ(L().gen, before);
}

// A name that is still listed wins over the row number. Only when it has gone does the place
// count: with rows "..", b, c, f.txt and the cursor on c at index 2, removing c leaves f.txt at
// index 2. Past the end, the cursor falls back to the last row.
TEST_F(WorkspaceNav, TheCursorGoesToTheNextRowLeftWhenItsRowGoesAndKeepsItsNameOtherwise) {
  auto cursor_on = [&](const std::string& name) {
    L().cursor = static_cast<std::uint32_t>(row_of(L(), name));
  };
  auto under_cursor = [&] { return L().entries.at(L().cursor).name; };
  // The folder holds b, c and f.txt, then is read again holding `after`.
  struct Case {
    std::string on;
    std::vector<RawEntry> after;
    std::string want;
  };
  const Case cases[] = {
      {"c", {dir("b"), file("f.txt")}, "f.txt"},         // its row gone: the next one
      {"f.txt", {dir("b"), dir("c")}, "c"},              // the last row gone: the new last
      {"b", {}, ".."},                                   // every row gone
      {"f.txt", {dir("c"), file("f.txt")}, "f.txt"},     // a row before it gone: its name
      {"c", {dir("a"), dir("b"), dir("c")}, "c"},        // a row added before it
      {"c", {file("c"), dir("b"), file("f.txt")}, "c"},  // its name on a file now
  };
  for (const Case& c : cases) {
    // Every case first lists the same three rows again, so its outcome does not depend on what the
    // case before left behind.
    put("/a", {dir("b"), dir("c"), file("f.txt")});
    ASSERT_TRUE(ws->reload(Side::Left));
    cursor_on(c.on);
    put("/a", c.after);
    ASSERT_TRUE(ws->reload(Side::Left));
    EXPECT_EQ(under_cursor(), c.want) << c.on;
    // A tab stores no focus name for the ".." row, so an empty focus stands for that row here.
    EXPECT_EQ(L().tabs[0].focus.value_or(".."), c.want) << c.on;
  }
}

// The next row is looked for among the rows the filter shows. After a.txt goes, b.dat is the next
// row in the listing, but it is hidden, so the cursor must land on c.txt, at index 1 of the shown
// rows "..", c.txt.
TEST_F(WorkspaceNav, UnderANameFilterTheCursorKeepsItsPlaceAmongTheShownRows) {
  put("/a", {file("a.txt"), file("b.dat"), file("c.txt"), file("d.dat")});
  ASSERT_TRUE(ws->reload(Side::Left));
  L().name_filter = "*.txt";  // shown: "..", a.txt, c.txt
  L().cursor = static_cast<std::uint32_t>(row_of(L(), "a.txt"));
  put("/a", {file("b.dat"), file("c.txt"), file("d.dat")});
  auto snap = ws->reload(Side::Left);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->left.focus_name, "c.txt");
  EXPECT_EQ(snap->left.focus_index, 1u);
  // The last shown row gone: the shown row before it, not a hidden one after.
  put("/a", {file("b.dat"), file("d.dat")});
  snap = ws->reload(Side::Left);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->left.focus_name, "..");
}

TEST_F(WorkspaceNav, HiddenRowsTurnedOffTakeTheCursorToTheFirstRowLeftAfterIt) {
  put("/a", {dir("b"), file(".h1"), file(".h2"), file("f.txt"), file("g")});
  ws->show_hidden = true;
  ASSERT_TRUE(ws->reload(Side::Left));
  L().cursor = static_cast<std::uint32_t>(row_of(L(), ".h2"));
  // The case depends on this row order: one dot row before the cursor's and f.txt after it. Both
  // dot rows vanish in a single reload, so f.txt moves up two places and the old row number alone
  // cannot find it.
  ASSERT_LT(row_of(L(), ".h1"), row_of(L(), ".h2"));
  ASSERT_LT(row_of(L(), ".h2"), row_of(L(), "f.txt"));
  ws->show_hidden = false;
  ASSERT_TRUE(ws->reload(Side::Left));
  EXPECT_EQ(L().entries.at(L().cursor).name, "f.txt");
  EXPECT_EQ(L().tabs[0].focus.value_or(".."), "f.txt");
}

TEST_F(WorkspaceNav, HiddenRowsFollowTheSwitch) {
  // Rows for dot names are left out of the listing altogether while the switch is off, and not
  // merely flagged. Changing show_hidden has no effect on the rows until the next reload.
  EXPECT_EQ(row_of(L(), ".hidden"), -1);
  EXPECT_EQ(L().entries[0].name, "..");
  ws->show_hidden = true;
  ASSERT_TRUE(ws->reload(Side::Left));
  ASSERT_NE(row_of(L(), ".hidden"), -1);
  EXPECT_TRUE(L().entries[row_of(L(), ".hidden")].has(ENTRY_HIDDEN));
  // f.txt and .hidden; the listed dot file counts like any other file.
  EXPECT_EQ(L().file_count, 2u);
}

// At the root, up succeeds with a snapshot but lists nothing, so generation and history stay as
// they were. The generation is still checked there: a wrong one gives stale_gen, even though there
// is nowhere to go.
TEST_F(WorkspaceNav, UpFromRootChangesNothing) {
  ASSERT_TRUE(ws->open(Side::Left, "/"));
  const auto gen = L().gen;
  const auto back = L().back;
  auto snap = ws->up(Side::Left, gen);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->left.gen, gen);
  EXPECT_EQ(L().back, back);
  EXPECT_EQ(ws->up(Side::Left, gen + 7).error(), CoreError::stale_gen());
}

// The parent "/a" is also the newest history entry, so up acts as a step back: "/a" is taken off
// the back list and "/a/b" goes onto the forward list. record_history has to be on again
// afterwards, or later moves would not be recorded.
TEST_F(WorkspaceNav, UpWalksBackThroughHistory) {
  ASSERT_TRUE(ws->open(Side::Left, "/a/b"));
  ASSERT_EQ(L().back, (std::vector<std::string>{"/a"}));
  ASSERT_TRUE(ws->up(Side::Left, L().gen));
  EXPECT_EQ(L().path, "/a");
  EXPECT_TRUE(L().back.empty());
  EXPECT_EQ(L().forward, (std::vector<std::string>{"/a/b"}));
  EXPECT_EQ(L().entries[L().cursor].name, "b");
  EXPECT_TRUE(ws->record_history);
}

TEST_F(WorkspaceNav, UpElsewhereRecordsTheFolderLeft) {
  ASSERT_TRUE(ws->open(Side::Left, "/a/b"));
  // The newest entry is now "/x" and not the parent "/a", so up counts as a new move. It adds
  // "/a/b" to the back list and drops the forward list, as opening a folder by its path does.
  L().back = {"/x"};
  L().forward = {"/q"};
  ASSERT_TRUE(ws->up(Side::Left, L().gen));
  EXPECT_EQ(L().back, (std::vector<std::string>{"/x", "/a/b"}));
  EXPECT_TRUE(L().forward.empty());
}

TEST_F(WorkspaceNav, FailedUpLeavesBothListsAsBefore) {
  ASSERT_TRUE(ws->open(Side::Left, "/a/b"));
  L().forward = {"/q"};
  // Runs both ways that up can take: with "/a" newest it walks back through the history, otherwise
  // it opens the parent as a new move. Either one must leave both lists, the path and
  // record_history as they were when the read fails.
  for (bool walk : {true, false}) {
    L().back = walk ? std::vector<std::string>{"/z", "/a"} : std::vector<std::string>{"/z"};
    const auto back = L().back;
    const auto forward = L().forward;
    fail("/a");
    EXPECT_EQ(ws->up(Side::Left, L().gen).error(), CoreError::not_found()) << walk;
    EXPECT_EQ(L().back, back) << walk;
    EXPECT_EQ(L().forward, forward) << walk;
    EXPECT_EQ(L().path, "/a/b");
    EXPECT_TRUE(ws->record_history);
  }
}

TEST_F(WorkspaceNav, HistoryBackAndForwardRoundTrip) {
  ASSERT_TRUE(ws->open(Side::Left, "/a/b"));
  ASSERT_TRUE(ws->open(Side::Left, "/x"));
  // By now the list is "/a", "/a/b". Going back takes "/a/b" off and puts "/x" on the forward
  // list; going forward reverses both changes, so the list must equal this copy again.
  const auto back = L().back;
  ASSERT_TRUE(ws->history(Side::Left, false));
  EXPECT_EQ(L().path, "/a/b");
  EXPECT_EQ(L().forward, (std::vector<std::string>{"/x"}));
  ASSERT_TRUE(ws->history(Side::Left, true));
  EXPECT_EQ(L().path, "/x");
  EXPECT_EQ(L().back, back);
  EXPECT_TRUE(L().forward.empty());

  // Empty list: a snapshot, nothing else.
  const auto gen = L().gen;
  ASSERT_TRUE(ws->history(Side::Left, true));
  EXPECT_EQ(L().gen, gen);

  // A target that fails keeps both lists.
  fail("/a/b");
  EXPECT_FALSE(ws->history(Side::Left, false));
  EXPECT_EQ(L().back, back);
  EXPECT_TRUE(L().forward.empty());
  EXPECT_EQ(L().path, "/x");
}

TEST_F(WorkspaceNav, RecentKeepsFiveNewestWithoutDuplicates) {
  for (const char* f : {"/f1", "/f2", "/f3", "/f4", "/f5", "/f6"}) {
    put(f, {});
    ASSERT_TRUE(ws->open(Side::Right, f));
  }
  // The sixth folder pushes "/f1" out, and the two starting folders went before it.
  EXPECT_EQ(ws->recent, (std::vector<std::string>{"/f6", "/f5", "/f4", "/f3", "/f2"}));
  ASSERT_TRUE(ws->open(Side::Right, "/f3/"));
  // A folder already in the list moves to the front under its cleaned path and is not added twice,
  // so the others keep their order and none drops out.
  EXPECT_EQ(ws->recent, (std::vector<std::string>{"/f3", "/f6", "/f5", "/f4", "/f2"}));
  ASSERT_TRUE(ws->reload(Side::Right));
  EXPECT_EQ(ws->recent.size(), 5u);
  // An empty path is ignored and takes no place in the list.
  ws->note_recent("");
  EXPECT_EQ(ws->recent.size(), 5u);
}

TEST_F(WorkspaceNav, SetLayoutAndCursor) {
  for (auto [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"brief", "brief"}, {"Brief", "full"}, {"", "full"}, {"full", "full"}}) {
    // Only the exact text "brief" gives the brief layout. Another spelling, such as "Brief", or an
    // empty text falls back to full and is no error.
    ws->set_layout(Side::Left, ks_core::model::parse_layout(text));
    EXPECT_EQ(ks_core::model::layout_text(L().layout), want) << text;
  }
  const auto gen = L().gen;
  ws->set_cursor(Side::Left, "c");
  EXPECT_EQ(L().entries[L().cursor].name, "c");
  // An unknown name leaves the cursor where it was. Moving the cursor never steps the generation
  // here, since the rows stay the same.
  ws->set_cursor(Side::Left, "nope");
  EXPECT_EQ(L().entries[L().cursor].name, "c");
  EXPECT_EQ(L().gen, gen);
}

TEST_F(WorkspaceNav, RestoreSortAdvancesGenAndFollowsName) {
  ws->set_cursor(Side::Left, "b");
  const auto gen = L().gen;
  auto snap = ws->restore_sort(Side::Left, {true, ks_core::model::Column::Name});
  // Sorting moves rows to other indexes, so the generation steps although nothing was read, and
  // the cursor is placed again by name. The order is also stored in the tab.
  EXPECT_EQ(snap.left.gen, gen + 1);
  EXPECT_EQ(L().entries[L().cursor].name, "b");
  EXPECT_TRUE(L().tabs[0].order.desc);
  EXPECT_EQ(snap.left.sort_desc, true);
}

TEST_F(WorkspaceNav, ReloadDirsAndPeer) {
  ASSERT_TRUE(ws->open(Side::Right, "/a"));
  const auto seq = ws->snapshot().seq;
  const int reads = src->read_count("/a");
  auto snap = ws->reload_dirs({"/a/"});
  ASSERT_TRUE(snap);
  ASSERT_TRUE(*snap);
  // Both panels show "/a", so it is read twice, once for each side, but the caller gets one
  // snapshot and only one sequence number is used.
  EXPECT_EQ((*snap)->seq, seq + 1);
  EXPECT_EQ(src->read_count("/a"), reads + 2);

  // When neither panel shows the folder, the call succeeds with an empty result, which callers
  // must tell apart from an error.
  auto none = ws->reload_dirs({"/elsewhere"});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  fail("/a");
  EXPECT_EQ(ws->reload_dirs({"/a"}).error(), CoreError::not_found());
  EXPECT_EQ(src->read_count("/a"), reads + 3);  // the right side was not tried
  EXPECT_EQ(ws->reload_peer("/a", Side::Left).error(), CoreError::not_found());
  EXPECT_TRUE(ws->reload_peer("/x", Side::Left));
  // Both panels show the same folder, and it is listed once.
  EXPECT_EQ(ws->visible_dirs(), (std::vector<std::string>{"/a"}));
}

// The name is looked up first, and a listed name is answered even with an old generation. If it is
// gone, the generation picks the error: stale_gen tells the caller its rows were out of date,
// not_found that the name is not in the current listing.
TEST_F(WorkspaceNav, InfoNamedChecksGenerationOnlyWhenTheNameIsGone) {
  put("/a", {dir("b"), ks_test::link("l"), file("f.txt", 42)});
  ASSERT_TRUE(ws->reload(Side::Left));
  const auto stale = L().gen - 1;
  auto info = ws->info_named(Side::Left, stale, "f.txt");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->path, "/a/f.txt");
  EXPECT_EQ(info->kind, "File");
  EXPECT_EQ(info->size, 42u);
  EXPECT_TRUE(info->size_known);
  EXPECT_EQ(ws->info_named(Side::Left, stale, "gone").error(), CoreError::stale_gen());
  EXPECT_EQ(ws->info_named(Side::Left, L().gen, "gone").error(), CoreError::not_found());
  EXPECT_EQ(ws->info_named(Side::Left, L().gen, "..").error(), CoreError::not_found());
  EXPECT_EQ(ws->info_named(Side::Left, L().gen, "").error(), CoreError::not_found());
  EXPECT_EQ(ws->info_named(Side::Left, L().gen, "b")->kind, "Folder");
  EXPECT_EQ(ws->info_named(Side::Left, L().gen, "l")->kind, "Link");
  EXPECT_EQ(
      to_json_text(*info),
      R"({"name":"f.txt","path":"/a/f.txt","kind":"File","size":42,"size_known":true,"mtime_ms":1700000000000})");
}

TEST_F(WorkspaceNav, FileOutcomeNamesTheFileAndKeepsTheListing) {
  const auto gen = L().gen;
  auto out = ws->file_outcome("/a/f.txt", "f.txt");
  EXPECT_EQ(out.opened_path, "/a/f.txt");
  EXPECT_EQ(out.snapshot.left.gen, gen);
  // With no opened file, both fields are still written, as null, so a reader of the text finds the
  // same keys in either case.
  ks_core::model::EnterOutcome entered{ws->snapshot(), std::nullopt, std::nullopt};
  const std::string text = ks_core::model::to_json_text(entered);
  EXPECT_NE(text.find(R"(,"opened_path":null,"opened_name":null})"), std::string::npos);
}

TEST_F(WorkspaceNav, RelistingStopsCountsWhoseFoldersAreGone) {
  // Two counts on the left: one of "b" and "c", one of "c" alone.
  auto add_count = [&](std::vector<std::string> names) {
    ActiveCount count;
    count.path = "/a";
    count.id = ++ws->next_count_id;
    std::vector<ks_core::dirsize::CountItem> items;
    for (auto& n : names) items.push_back({n, "/a/" + n});
    (void)ks_core::dirsize::make_job(std::move(items), &count.handle);
    ws->counts.push_back(std::move(count));
  };
  add_count({"b", "c"});
  add_count({"c"});
  L().counting = true;
  // Copies of the cancel flags' pointers are taken now, because the reload removes entries from
  // counts and the flags must still be readable after that.
  const auto first_cancel = ws->counts[0].handle.cancel;
  const auto second_cancel = ws->counts[1].handle.cancel;

  // "b" was renamed away: only the count that names it stops.
  put("/a", {dir("b2"), dir("c"), file("f.txt")});
  ASSERT_TRUE(ws->reload(Side::Left));
  ASSERT_EQ(ws->counts.size(), 1u);
  EXPECT_EQ(ws->counts[0].id, 2u);
  EXPECT_TRUE(first_cancel->load());
  EXPECT_FALSE(second_cancel->load());
  // The counting mark stays on while at least one count of the panel is left, and goes off with
  // the last.
  EXPECT_TRUE(L().counting);

  // Opening another folder stops the rest.
  ASSERT_TRUE(ws->open(Side::Left, "/x"));
  EXPECT_TRUE(ws->counts.empty());
  EXPECT_TRUE(second_cancel->load());
  EXPECT_FALSE(L().counting);
}

// Writes 8 MiB to the disk, so the free space of its file system moves.
void take_space(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // One block is 1 MiB and eight are written. The data must reach the disk before the caller lists
  // again, as a file system may put off allocating blocks until fsync forces it.
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
}

TEST(WorkspaceSpace, OneFileSystemShowsOneFigureInBothPanels) {
  ks_test::TempDir disk;
  ks_test::WsFixture f;
  // These are real folders, since the space figures come from the file system that holds them,
  // while the rows still come from put.
  const std::string left = disk.mkdir("left");
  const std::string right = disk.mkdir("right");
  f.put(left, {file("a")});
  f.put(right, {file("b")});
  f.put("/proc", {});
  f.start(left, right);
  // Without this, two panels that both failed to read their figures would compare equal at zero
  // and the test would prove nothing.
  ASSERT_GT(f.ws->left.total_bytes, 0u);

  // The right panel re-lists after the disk filled up: the left one shows
  // the same figure, not the one it read when it was listed.
  take_space(disk.at("big"));
  ASSERT_TRUE(f.ws->reload(Side::Right));
  EXPECT_EQ(f.ws->left.free_bytes, f.ws->right.free_bytes);
  EXPECT_EQ(f.ws->left.total_bytes, f.ws->right.total_bytes);
  ::unlink(disk.at("big").c_str());
  ASSERT_TRUE(f.ws->open(Side::Left, left));
  EXPECT_EQ(f.ws->left.free_bytes, f.ws->right.free_bytes);

  // A panel on another file system keeps its own figures.
  ASSERT_TRUE(f.ws->open(Side::Right, "/proc"));
  // "/proc" reports a total of zero, so any figure copied over from the left panel would show at
  // once.
  ASSERT_EQ(f.ws->right.total_bytes, 0u);
  ASSERT_TRUE(f.ws->reload(Side::Left));
  EXPECT_EQ(f.ws->right.total_bytes, 0u);
  EXPECT_EQ(f.ws->right.free_bytes, 0u);
  EXPECT_GT(f.ws->left.total_bytes, 0u);
}

// Two folders whose names are not UTF-8 show alike ("d\ufffd"); the cursor
// on the second stays on it through a re-listing, a tab switch and a visit.
TEST(WorkspaceLookAlikes, TheCursorKeepsToItsRowNotToItsText) {
  ks_test::WsFixture f;
  // Gives two rows the same shown name but different bytes on disk. disk_name tells them apart,
  // and "/w" followed by those bytes is the path that opens each.
  auto alike = [](const char* disk) {
    RawEntry e = dir("d\uFFFD");
    e.raw_name = disk;
    return e;
  };
  f.put("/w", {alike("d\xFF"), alike("d\xFE")});
  f.put("/w/d\xFF", {});
  f.put("/w/d\xFE", {});
  f.start("/w", "/w");
  Panel& p = f.ws->left;
  auto at_second = [&] { return p.cursor_row() && p.cursor_row()->disk_name() == "d\xFE"; };
  // The row is picked by its disk bytes, because a search by the shown name cannot tell the two
  // apart.
  for (std::uint32_t i = 0; i < p.entries.size(); ++i) {
    if (p.entries[i].disk_name() == "d\xFE") p.cursor = i;
  }
  ASSERT_TRUE(at_second());

  ASSERT_TRUE(f.ws->relist(Side::Left));
  EXPECT_TRUE(at_second()) << "re-listing";
  f.ws->new_tab(Side::Left);
  // Moves the new tab's cursor off the row, so that the check after the switch passes only if the
  // first tab brought its own cursor back.
  p.cursor = 0;
  ASSERT_TRUE(f.ws->show_tab(Side::Left, 0));
  EXPECT_TRUE(at_second()) << "tab";
  ASSERT_TRUE(f.ws->open(Side::Left, "/w/d\xFE"));
  ASSERT_TRUE(f.ws->up(Side::Left, p.gen));
  EXPECT_TRUE(at_second()) << "up";
}

}  // namespace
