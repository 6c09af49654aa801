/*
 * Checks the folder-size count on real trees in temporary folders: which bytes go into a row, what
 * an unreadable or cancelled folder leaves, and which threads do the work. Most tests run a job on
 * the calling thread through run_now and look at a copy of its final progress. The last three
 * start it with spawn_fs_count and poll the handle's progress, so they wait for a state before
 * checking it. PAUSE_EVERY outlives a single test, so those that slow the count set it through
 * PauseEvery.
 */
#include "core/dirsize.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "core/ops.hpp"
#include "support/deep_chain.hpp"
#include "support/job_fixtures.hpp"

using namespace ks_core::dirsize;
using ks_test::TempDir;

namespace {

struct Ran {
  std::vector<FsRow> rows;
  std::uint8_t phase = 0;
  std::uint32_t unreadable = 0;
  std::string current;
  std::uint64_t bytes = 0;
};

// Runs the job on this thread before reading its progress, so no waiting is needed. With
// cancel_first the request is in place before the job starts, which makes that case independent of
// timing.
Ran run_now(std::vector<CountItem> items, bool cancel_first = false) {
  CountHandle handle;
  FsJob job = make_job(std::move(items), &handle);
  if (cancel_first) handle.request_cancel();
  run_job(job);
  return {handle.progress->results(), handle.progress->phase.load(),
          handle.progress->unreadable.load(), handle.progress->current(),
          handle.progress->bytes.load()};
}

// Restores the pause setting a test changed.
struct PauseEvery {
  // Initialised before the constructor body stores the new value; the destructor also runs when an
  // ASSERT leaves the test early.
  std::uint32_t saved = PAUSE_EVERY.load();
  explicit PauseEvery(std::uint32_t v) { PAUSE_EVERY.store(v); }
  ~PauseEvery() { PAUSE_EVERY.store(saved); }
};

}  // namespace

TEST(DirSize, CountsRegularFilesOnlyAndRestartsBytesPerFolder) {
  TempDir t;
  t.write("a/one", std::string(100, 'x'));
  t.write("a/deep/er/two", std::string(23, 'y'));
  t.mkdir("a/empty");
  t.symlink("a/to-file", t.at("a/one"));  // links add nothing
  t.symlink("a/to-outside", t.at("b"));   // and are never followed
  ASSERT_EQ(::mkfifo(t.at("a/pipe").c_str(), 0644), 0);
  ::link(t.at("a/one").c_str(), t.at("a/hard").c_str());  // one count per name
  t.write("b/big", std::string(5000, 'z'));
  t.mkdir("c/only-empty/folders");
  // Following this link would count the whole file system into c.
  t.symlink("c/l", "/");

  const Ran r = run_now({{"a", t.at("a")}, {"b", t.at("b")}, {"c", t.at("c")}});
  EXPECT_EQ(r.phase, PHASE_DONE);
  // 223 is 100 for one, 23 for two and 100 again for hard, the second name of one. A followed
  // to-outside would have added b's 5000.
  EXPECT_EQ(r.rows, (std::vector<FsRow>{{"a", 223, true}, {"b", 5000, true}, {"c", 0, true}}));
  EXPECT_EQ(r.unreadable, 0u);
  EXPECT_EQ(r.current, "c");
  EXPECT_EQ(r.bytes, 0u) << "the byte counter belongs to the last folder";
}

TEST(DirSize, LinkGivenAsTheJobFolderIsFollowed) {
  TempDir t;
  t.write("real/f", "12345");
  t.symlink("via", t.at("real"));
  EXPECT_EQ(run_now({{"via", t.at("via")}}).rows, (std::vector<FsRow>{{"via", 5, true}}));
}

TEST(DirSize, ATreeDeeperThanTheLongestPathIsCountedWhole) {
  TempDir t;
  // 30 levels of 200-byte names: paths past 4 096 bytes from level 20 on.
  constexpr int DEPTH = 30;
  const std::string name(200, 'n');
  ks_test::make_chain(t.mkdir("deep"), DEPTH, name);
  ASSERT_EQ(ks_test::chain_depth(t.at("deep"), DEPTH, name), DEPTH);
  std::uint64_t want = 0;
  // Sums the lengths of the numbers 0 to 29: 10 of one digit and 20 of two, 50 bytes.
  for (int i = 0; i < DEPTH; ++i) want += std::to_string(i).size();
  const Ran r = run_now({{"deep", t.at("deep")}});
  EXPECT_EQ(r.rows, (std::vector<FsRow>{{"deep", want, true}}));
  EXPECT_EQ(r.unreadable, 0u);
  ASSERT_TRUE(ks_core::ops::delete_path(t.at("deep")));  // deeper than the fixture removes
}

TEST(DirSize, UnreadableJobFolderGivesIncompleteZeroRow) {
  TempDir t;
  t.write("ok/f", "abc");
  t.write("not-a-folder", "x");
  const Ran r =
      run_now({{"gone", t.at("gone")}, {"file", t.at("not-a-folder")}, {"ok", t.at("ok")}});
  EXPECT_EQ(r.rows, (std::vector<FsRow>{{"gone", 0, false}, {"file", 0, false}, {"ok", 3, true}}));
  EXPECT_EQ(r.unreadable, 2u) << "the job's own folders count whatever the error";
  EXPECT_EQ(r.phase, PHASE_DONE);
}

TEST(DirSize, RefusedSubfolderIsCountedButRowStaysComplete) {
  TempDir t;
  t.write("top/f", std::string(10, 'a'));
  t.write("top/locked/hidden", std::string(1000, 'b'));
  t.write("top/locked2/hidden", std::string(1000, 'b'));
  // Mode 0 does not stop root, so the count runs as another user and the tree is handed over
  // first.
  t.give_to_nobody();
  ::chmod(t.at("top/locked").c_str(), 0);
  ::chmod(t.at("top/locked2").c_str(), 0);
  const std::string got = ks_test::as_nobody([&] {
    const Ran r = run_now({{"top", t.at("top")}});
    return std::to_string(r.rows.size()) + " " + std::to_string(r.rows[0].bytes) + " " +
           (r.rows[0].complete ? "complete" : "incomplete") + " " + std::to_string(r.unreadable);
  });
  // One row, 10 bytes, two refused folders: the 2000 hidden bytes are missing although the row
  // says complete, so only the unreadable count shows it.
  EXPECT_EQ(got, "1 10 complete 2");
}

TEST(DirSize, CancelBeforeStartAndEmptyJob) {
  TempDir t;
  t.write("a/f", "x");
  const Ran cancelled = run_now({{"a", t.at("a")}}, /*cancel_first=*/true);
  EXPECT_EQ(cancelled.phase, PHASE_CANCELLED);
  EXPECT_TRUE(cancelled.rows.empty());
  EXPECT_EQ(cancelled.unreadable, 0u);

  const Ran empty = run_now({});
  EXPECT_EQ(empty.phase, PHASE_DONE);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.current, "");
}

TEST(DirSize, PoolRunsJobsOnNamedThreads) {
  TempDir t;
  for (int i = 0; i < 300; ++i)
    t.write("a/sub" + std::to_string(i % 7) + "/f" + std::to_string(i), "1234");
  std::vector<CountHandle> handles;
  for (int i = 0; i < 5; ++i) handles.push_back(spawn_fs_count({{"a", t.at("a")}}));
  for (const auto& h : handles) {
    ASSERT_TRUE(ks_test::wait_until([&] { return !h.progress->running(); }));
    // 300 files of 4 bytes each; the five jobs count the same tree, each into its own progress.
    EXPECT_EQ(h.progress->results(), (std::vector<FsRow>{{"a", 1200, true}}));
    EXPECT_TRUE(h.progress->phase_done());
  }
  // A thread names itself when it starts, which may come after the jobs ran.
  for (const char* want : {"ks-dirsize-0", "ks-dirsize-1", "ks-dirsize-2"}) {
    EXPECT_TRUE(ks_test::wait_until([&] {
      auto names = ks_test::thread_names();
      // Exactly one thread per name: five jobs did not start a second set.
      return std::count(names.begin(), names.end(), want) == 1;
    })) << want;
  }
}

TEST(DirSize, CancelMidJobKeepsFinishedRowsOnly) {
  PauseEvery slow(1);  // every tick sleeps, so the second folder takes seconds
  TempDir t;
  t.write("first/f", "12");
  for (int i = 0; i < 400; ++i) t.mkdir("second/d" + std::to_string(i));
  CountHandle h = spawn_fs_count({{"first", t.at("first")}, {"second", t.at("second")}});
  // Waiting for the first row places the cancel inside the second folder, which its 400 subfolders
  // keep busy; its partial sum gives no row.
  ASSERT_TRUE(ks_test::wait_until([&] { return h.progress->result_count() == 1; }));
  h.request_cancel();
  ASSERT_TRUE(ks_test::wait_until([&] { return !h.progress->running(); }));
  EXPECT_EQ(h.progress->phase.load(), PHASE_CANCELLED);
  EXPECT_EQ(h.progress->results(), (std::vector<FsRow>{{"first", 2, true}}));
  EXPECT_EQ(h.progress->current(), "second");
}

TEST(DirSize, TreeIsWalkedByHelperThreadsAndEveryFileCountedOnce) {
  PauseEvery slow(1);  // every folder's tick sleeps, so the helpers are seen at work
  TempDir t;
  std::uint64_t expected = 0;
  for (int a = 0; a < 30; ++a) {
    for (int b = 0; b < 4; ++b) {
      const std::string dir = "top/a" + std::to_string(a) + "/b" + std::to_string(b);
      // The 120 files have sizes 1 to 120, 7260 bytes in all, so a file missed or counted twice
      // changes the total.
      t.write(dir + "/f", std::string(static_cast<std::size_t>(a * 4 + b + 1), 'x'));
      expected += static_cast<std::uint64_t>(a * 4 + b + 1);
    }
  }
  CountHandle h = spawn_fs_count({{"top", t.at("top")}});
  const bool helped = ks_test::wait_until([&] {
    for (const auto& name : ks_test::thread_names()) {
      // "ks-dirsize-" is 11 characters long; a further dash after it marks a helper, since pool
      // names such as "ks-dirsize-0" have none.
      if (name.starts_with("ks-dirsize-") && name.find('-', 11) != std::string::npos) return true;
    }
    // Also true once the count has ended, to stop the wait; the running() check below tells that
    // from a helper seen.
    return !h.progress->running();
  });
  EXPECT_TRUE(helped);
  EXPECT_TRUE(h.progress->running()) << "the count ended before a helper was seen";
  ASSERT_TRUE(ks_test::wait_until([&] { return !h.progress->running(); }));
  EXPECT_EQ(h.progress->results(), (std::vector<FsRow>{{"top", expected, true}}));
}
