/*
 * Drives the tabs of one workspace side through restoring, showing, cycling, closing and dumping
 * them. The fixture fills four folders and starts both sides on /t1; each test then calls ws and
 * reads the result from the left panel's own fields. The panel's gen number serves as the probe
 * for whether a listing was replaced: the same value before and after a call means the listing
 * stayed.
 */
#include <gtest/gtest.h>

#include "core/workspace.hpp"
#include "core/workspace_fixture.hpp"

using namespace ks_core::workspace;
using ks_core::model::CoreError;
using ks_core::model::Side;
using ks_test::dir;
using ks_test::file;

namespace {

class WorkspaceTabs : public ::testing::Test, public ks_test::WsFixture {
 protected:
  void SetUp() override {
    // The folders hold the same two entries, so a row named f exists in each tab. Paths not put
    // here, such as /gone, are the missing folders of the tests below. They must be filled before
    // start lists /t1.
    for (const char* f : {"/", "/t1", "/t2", "/t3"}) put(f, {dir("d"), file("f")});
    start("/t1", "/t1");
  }
  Panel& L() { return ws->left; }
  std::vector<std::string> tab_paths() {
    std::vector<std::string> out;
    for (const Tab& t : L().tabs) out.push_back(t.path);
    return out;
  }
};

TEST_F(WorkspaceTabs, RestoreClampsTheActivePositionAndShowsThatTab) {
  // Position 7 is past the end of three tabs, so it is clamped to 3 - 1 = 2, which is /t3.
  ws->restore_side(Side::Left, {"/t1", "/t2", "/t3"}, 7);
  EXPECT_EQ(L().path, "/t3");
  EXPECT_EQ(L().active_tab, 2u);
  EXPECT_EQ(tab_paths(), (std::vector<std::string>{"/t1", "/t2", "/t3"}));

  const auto gen = L().gen;
  // An empty list changes nothing, so a side is never left without a tab.
  ws->restore_side(Side::Left, {}, 0);
  EXPECT_EQ(L().path, "/t3");
  EXPECT_EQ(L().gen, gen);
}

TEST_F(WorkspaceTabs, MissingFolderShowsTheBrokenPanelAndKeepsTheOtherTabs) {
  auto snap = ws->restore_tabs(TabDump{{"/t1", "/gone/sub", "/t2"}, 1, {}, 0});
  EXPECT_EQ(L().path, "/gone/sub");
  EXPECT_EQ(L().error, "That folder is not available");
  // The broken panel keeps a single row, "..", as the way out.
  ASSERT_EQ(L().entries.size(), 1u);
  EXPECT_EQ(L().entries[0].name, "..");
  EXPECT_EQ(snap.left.error, "That folder is not available");
  EXPECT_EQ(snap.left.tabs.size(), 3u);
  EXPECT_TRUE(snap.left.tabs[1].active);
  EXPECT_EQ(snap.right.path, "/t1");  // an empty side stays as it was

  ASSERT_TRUE(ws->show_tab(Side::Left, 2));
  EXPECT_EQ(L().error, "");
  EXPECT_EQ(L().path, "/t2");
  EXPECT_EQ(ws->show_tab(Side::Left, 3).error(), CoreError::not_found());
}

TEST_F(WorkspaceTabs, RestoringBothSidesReadsTheirFoldersOnceEach) {
  src->reset_counts();
  // Both sides end on /t2: the left by position 1, the right once the trailing slash is dropped.
  // One read serves both, and /t3, which is not shown, is not read.
  ws->restore_tabs(TabDump{{"/t3", "/t2"}, 1, {"/t2/"}, 0});
  EXPECT_EQ(src->read_count("/t2"), 1);
  EXPECT_EQ(src->read_count(), 1);
  EXPECT_EQ(L().path, "/t2");
  EXPECT_EQ(ws->right.path, "/t2");
  EXPECT_EQ(L().gen, 2u);
  EXPECT_EQ(ws->right.gen, 2u);
  EXPECT_EQ(tab_paths(), (std::vector<std::string>{"/t3", "/t2"}));

  // A side whose folder has gone shows the broken panel; the other is read.
  ws->restore_tabs(TabDump{{"/gone"}, 0, {"/t1"}, 0});
  EXPECT_EQ(L().error, "That folder is not available");
  EXPECT_EQ(ws->right.path, "/t1");
  EXPECT_EQ(ws->right.error, "");
}

TEST_F(WorkspaceTabs, NewCloseAndCycle) {
  const auto gen = L().gen;
  ws->new_tab(Side::Right);
  EXPECT_EQ(ws->active, Side::Right);
  ws->new_tab(Side::Left);
  ws->new_tab(Side::Left);
  EXPECT_EQ(L().tabs.size(), 3u);
  EXPECT_EQ(L().active_tab, 2u);
  EXPECT_EQ(L().gen, gen);

  ws->restore_side(Side::Left, {"/t1", "/t2", "/t3"}, 0);
  // From position 0, one step back wraps round to 2.
  ws->cycle_tab(Side::Left, -1);
  EXPECT_EQ(L().path, "/t3");
  ws->cycle_tab(Side::Left, 4);  // from the third: +4 of 3 is the first
  EXPECT_EQ(L().path, "/t1");

  // Closing a tab before the active one keeps the listing.
  ASSERT_TRUE(ws->show_tab(Side::Left, 2));
  const auto listed = L().gen;
  // The active tab was at 2; with tab 0 gone it moves down to 1 but is still the same tab.
  ASSERT_TRUE(ws->close_tab(Side::Left, 0));
  EXPECT_EQ(L().active_tab, 1u);
  EXPECT_EQ(L().gen, listed);
  // Closing the active last tab shows the new last one.
  ASSERT_TRUE(ws->close_tab(Side::Left, 1));
  EXPECT_EQ(L().path, "/t2");
  const auto last = ws->close_tab(Side::Left, 0);
  EXPECT_EQ(last.error().display(), "Io: The last tab stays open");
  EXPECT_TRUE(last.error().is(CoreError::Mark::LastTab));

  ws->new_tab(Side::Left);
  EXPECT_EQ(ws->close_tab(Side::Left, 5).error(), CoreError::not_found());
}

TEST_F(WorkspaceTabs, TabsRememberFocusAndShareOneHistory) {
  ws->set_cursor(Side::Left, "f");
  ws->new_tab(Side::Left);
  ASSERT_TRUE(ws->open(Side::Left, "/t2"));
  ASSERT_TRUE(ws->show_tab(Side::Left, 0));
  EXPECT_EQ(L().path, "/t1");
  EXPECT_EQ(L().entries[L().cursor].name, "f");
  // The history belongs to the panel, not the tab: opening /t2 pushed /t1, and switching back to
  // the first tab pushed /t2.
  EXPECT_EQ(L().back, (std::vector<std::string>{"/t1", "/t2"}));
}

TEST_F(WorkspaceTabs, DumpAndOpenTabs) {
  ws->restore_side(Side::Left, {"/t1", "/t2"}, 1);
  TabDump dump = ws->dump_tabs();
  // The right side was not restored, so it dumps the one tab it started with.
  EXPECT_EQ(dump, (TabDump{{"/t1", "/t2"}, 1, {"/t1"}, 0}));
  EXPECT_EQ(tab_dump_json(dump),
            R"({"left":["/t1","/t2"],"left_index":1,"right":["/t1"],"right_index":0})");
  auto tabs = ws->open_tabs();
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[1].path, "/t2");
  EXPECT_EQ(tabs[1].index, 1u);
  EXPECT_EQ(tabs[2].side, Side::Right);
}

}  // namespace
