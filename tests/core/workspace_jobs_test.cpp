// Folder-size counts, the transfer and imports as the workspace runs them,
// over real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/ops.hpp"
#include "core/workspace.hpp"
#include "support/fs_faults.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core::workspace;
using ks_core::dirsize::CountHandle;
using ks_core::dirsize::FsRow;
using ks_core::model::ENTRY_COUNT_INCOMPLETE;
using ks_core::model::ENTRY_COUNTING;
using ks_core::model::ENTRY_SIZE_KNOWN;
using ks_core::model::SIZE_UNKNOWN;
using ks_test::TempDir;

namespace {

// A real folder tree with a workspace over it. The workspace is optional because a test first
// writes its files and then calls start, which lists them. Declared after the tree, it is
// destroyed before it.
struct Fixture {
  TempDir t;
  std::optional<Workspace> ws;

  void start(const std::string& left, const std::string& right) {
    auto made = Workspace::create(std::make_shared<ks_test::DiskSource>(), t.at(left), t.at(right));
    // A fatal assertion returns only from the void function it stands in, so this leaves start and
    // not the test that called it.
    ASSERT_TRUE(made) << made.error().display();
    ws.emplace(std::move(*made));
  }
  // Folders a and b, both panels on the root of the tree.
  void start_with_ab() {
    t.mkdir("a");
    t.mkdir("b");
    start("", "");
  }
  // Returns a reference into the panel's own entries, so tests look a row up again after each
  // paint or listing instead of keeping it. A missing name throws, which the import test uses to
  // check that a row is there.
  const Entry& row(Side side, const std::string& name) {
    for (const Entry& e : ws->panel(side).entries) {
      if (e.name == name) return e;
    }
    throw std::runtime_error("no row " + name);
  }
  // A count whose progress the test writes itself.
  CountHandle fake_count(Side side, std::vector<std::string> names) {
    std::vector<ks_core::dirsize::CountItem> items;
    for (auto& n : names) items.push_back({n, t.at(n)});
    // The job that make_job returns is discarded, so no worker runs it. The handle's progress and
    // cancel flag are shared with the copy stored in the workspace: what the test writes through
    // the returned handle is what the next paint reads.
    CountHandle h;
    (void)ks_core::dirsize::make_job(std::move(items), &h);
    ActiveCount c;
    // The count remembers the folder the panel shows now. A paint that later finds the panel on
    // another path halts the count.
    c.path = ws->panel(side).path;
    c.handle = h;
    // Takes ids from the same counter as start_count, incremented before use, so the first id is 1
    // and the counter holds the last id given out.
    c.id = ++ws->next_count_id;
    c.side = side;
    ws->counts.push_back(std::move(c));
    ws->panel(side).counting = true;
    return h;
  }
  void paint_until_idle() {
    // Polling has to paint, because painting is what takes finished counts off the list. Without a
    // pump in the test, waiting alone would never see it empty.
    ASSERT_TRUE(ks_test::wait_until([&] {
      (void)ws->paint_count(Repaint::IfMoved);
      return ws->counts.empty();
    }));
  }
};

bool has(const Entry& e, std::uint8_t flag) { return e.has(flag); }

}  // namespace

TEST(WorkspaceJobs, CountPaintsSizesAndEndsIncompleteForUnreadable) {
  Fixture f;
  f.t.write("p/a/x", std::string(300, 'x'));
  f.t.write("p/a/sub/y", std::string(5, 'y'));
  f.t.mkdir("p/b");
  f.t.mkdir("p/gone");
  f.start("p", "p");
  // The row stays in the listing while its folder is gone from the disk, so the count has a name
  // to paint and nothing to read.
  ASSERT_EQ(::rmdir(f.t.at("p/gone").c_str()), 0);  // listed, then removed

  f.ws->start_count(Side::Left,
                    {{"a", f.t.at("p/a")}, {"b", f.t.at("p/b")}, {"gone", f.t.at("p/gone")}});
  EXPECT_TRUE(f.ws->left.counting);
  // No paint has run yet: start_count itself sets the marks and the panel's flag. The list also
  // still holds the count however fast the worker is, since only a paint removes it.
  EXPECT_TRUE(has(f.row(Side::Left, "a"), ENTRY_COUNTING));
  ASSERT_EQ(f.ws->counts.size(), 1u);
  EXPECT_EQ(f.ws->counts[0].id, 1u);

  // The same names again in the same folder start nothing and use no id.
  f.ws->start_count(Side::Left, {{"a", f.t.at("p/a")}});
  EXPECT_EQ(f.ws->counts.size(), 1u);
  EXPECT_EQ(f.ws->next_count_id, 1u);

  f.paint_until_idle();
  // 300 bytes from x and 5 from sub/y: files in nested folders are part of the total.
  EXPECT_EQ(f.row(Side::Left, "a").size, 305u);
  EXPECT_TRUE(has(f.row(Side::Left, "a"), ENTRY_SIZE_KNOWN));
  EXPECT_FALSE(has(f.row(Side::Left, "a"), ENTRY_COUNTING));
  // An empty folder counts to 0, while the removed one gets the incomplete flag and no known size.
  EXPECT_EQ(f.row(Side::Left, "b").size, 0u);
  EXPECT_TRUE(has(f.row(Side::Left, "gone"), ENTRY_COUNT_INCOMPLETE));
  EXPECT_FALSE(has(f.row(Side::Left, "gone"), ENTRY_SIZE_KNOWN));
  EXPECT_FALSE(f.ws->left.counting);
  EXPECT_EQ(f.ws->left.count_skipped, 0u);

  f.ws->start_count(Side::Left, {{"b", f.t.at("p/b")}});
  EXPECT_EQ(f.ws->counts.back().id, 2u) << "ids are never reused";
}

TEST(WorkspaceJobs, RunningCountShowsTheRunningTotalAndWaitingMarks) {
  Fixture f;
  f.start_with_ab();
  // Both names start waiting. Until set_current is called below, the running bytes go to "a", the
  // first item.
  CountHandle h = f.fake_count(Side::Left, {"a", "b"});
  auto& prog = *h.progress;
  EXPECT_EQ(f.ws->paint_count(Repaint::IfMoved), Painted::Changed)
      << "the first paint always counts";
  EXPECT_TRUE(has(f.row(Side::Left, "a"), ENTRY_COUNTING));
  EXPECT_EQ(f.ws->paint_count(Repaint::IfMoved), Painted::Nothing) << "nothing moved";
  const std::uint32_t gen = f.ws->left.gen;

  // A running total above zero replaces the waiting mark, but the size is not known until a result
  // arrives. So at 42 bytes "a" carries neither flag, and "b" still waits.
  prog.bytes.store(42);
  EXPECT_EQ(f.ws->paint_count(Repaint::IfMoved), Painted::Changed);
  EXPECT_EQ(f.row(Side::Left, "a").size, 42u);
  EXPECT_FALSE(has(f.row(Side::Left, "a"), ENTRY_COUNTING));
  EXPECT_FALSE(has(f.row(Side::Left, "a"), ENTRY_SIZE_KNOWN));
  EXPECT_TRUE(has(f.row(Side::Left, "b"), ENTRY_COUNTING));

  // One paint takes in three changes: the finished result for "a", the move to "b", and the byte
  // counter going back to zero. The 50 comes from the result and not from the counter, and "b" at
  // 0 bytes keeps its waiting mark.
  prog.add_result({"a", 50, true});
  prog.set_current("b");
  prog.bytes.store(0);
  EXPECT_EQ(f.ws->paint_count(Repaint::IfMoved), Painted::Changed);
  EXPECT_EQ(f.row(Side::Left, "a").size, 50u);
  EXPECT_TRUE(has(f.row(Side::Left, "a"), ENTRY_SIZE_KNOWN));
  EXPECT_TRUE(has(f.row(Side::Left, "b"), ENTRY_COUNTING));

  // The last field tells whether the item was fully counted. With false, "b" ends incomplete
  // although it has a size of 0.
  prog.add_result({"b", 0, false});
  prog.phase.store(ks_core::dirsize::PHASE_DONE);
  EXPECT_EQ(f.ws->paint_count(Repaint::IfMoved), Painted::Changed);
  EXPECT_TRUE(f.ws->counts.empty());
  EXPECT_TRUE(has(f.row(Side::Left, "b"), ENTRY_COUNT_INCOMPLETE));
  EXPECT_FALSE(has(f.row(Side::Left, "b"), ENTRY_COUNTING));
  EXPECT_FALSE(f.ws->left.counting);
  // Plans and imports are refused with StaleGen when their generation differs from the panel's, so
  // a bump here would make them fail merely because sizes were being filled in.
  EXPECT_EQ(f.ws->left.gen, gen) << "painting leaves the generation alone";
  EXPECT_EQ(f.ws->left.files_bytes, 0u);
}

TEST(WorkspaceJobs, CancelledCountResetsUnknownSizes) {
  Fixture f;
  f.start_with_ab();
  CountHandle h = f.fake_count(Side::Left, {"a", "b"});
  h.progress->bytes.store(7);
  (void)f.ws->paint_count(Repaint::IfMoved);
  EXPECT_EQ(f.row(Side::Left, "a").size, 7u);
  // "a" has a running total of 7 and no result. Cancelling must drop that partial number, or it
  // would stay on the row looking like a size.
  h.progress->phase.store(ks_core::dirsize::PHASE_CANCELLED);
  EXPECT_EQ(f.ws->paint_count(Repaint::IfMoved), Painted::Changed);
  EXPECT_TRUE(f.ws->counts.empty());
  EXPECT_EQ(f.row(Side::Left, "a").size, SIZE_UNKNOWN);
  EXPECT_FALSE(has(f.row(Side::Left, "b"), ENTRY_COUNTING));
  EXPECT_FALSE(f.ws->left.counting);
}

TEST(WorkspaceJobs, SkippedFoldersSumOverTheSidesCounts) {
  Fixture f;
  f.start_with_ab();
  CountHandle one = f.fake_count(Side::Left, {"a"});
  CountHandle two = f.fake_count(Side::Left, {"b"});
  // 2 and 3 sum to 5 on the left panel. When the first count ends its share goes with it, leaving
  // 3, and the panel stays marked as counting because the second still runs.
  one.progress->unreadable.store(2);
  two.progress->unreadable.store(3);
  EXPECT_EQ(f.ws->paint_count(Repaint::IfMoved), Painted::Changed);
  EXPECT_EQ(f.ws->left.count_skipped, 5u);
  EXPECT_EQ(f.ws->right.count_skipped, 0u);
  one.progress->phase.store(ks_core::dirsize::PHASE_DONE);
  EXPECT_EQ(f.ws->paint_count(Repaint::IfMoved), Painted::Changed);
  EXPECT_EQ(f.ws->left.count_skipped, 3u);
  EXPECT_TRUE(f.ws->left.counting);
}

TEST(WorkspaceJobs, HaltingSetsTheCancelFlagAndBumpsTheGeneration) {
  Fixture f;
  f.t.mkdir("elsewhere");
  f.start_with_ab();
  CountHandle h = f.fake_count(Side::Left, {"a", "b"});
  (void)f.ws->paint_count(Repaint::IfMoved);
  const std::uint32_t gen = f.ws->left.gen;
  // Naming just one of the count's items drops the whole count: the mark on "a" goes too.
  f.ws->halt_if_current(Side::Left, "b");
  // The handle outlives the entry in the list, so the test can still read the flag that tells a
  // worker to stop.
  EXPECT_TRUE(h.cancel->load());
  EXPECT_TRUE(f.ws->counts.empty());
  EXPECT_EQ(f.ws->left.gen, gen + 1);
  EXPECT_FALSE(has(f.row(Side::Left, "a"), ENTRY_COUNTING));
  EXPECT_FALSE(f.ws->left.counting);

  // A count whose folder the panel stopped showing is halted by the next paint.
  CountHandle other = f.fake_count(Side::Right, {"a"});
  // Writes the path directly, without a listing, so the generation has not moved yet. The bump
  // seen below comes from the paint that halts the count.
  f.ws->right.path = f.t.at("elsewhere");
  const std::uint32_t right_gen = f.ws->right.gen;
  EXPECT_EQ(f.ws->paint_count(Repaint::IfMoved), Painted::Changed);
  EXPECT_TRUE(other.cancel->load());
  EXPECT_TRUE(f.ws->counts.empty());
  EXPECT_EQ(f.ws->right.gen, right_gen + 1);
}

TEST(WorkspaceJobs, PlanRefusesAFolderPutInsideItselfByRealPath) {
  Fixture f;
  f.t.mkdir("p/src/sub");
  f.t.mkdir("p/other");
  f.t.symlink("p/into-src", f.t.at("p/src/sub"));
  f.t.symlink("p/src-link", f.t.at("p/src"));
  f.start("p", "p");
  const std::uint32_t gen = f.ws->left.gen;
  struct Case {
    const char* name;
    std::string dest;
    bool refused;
  };
  // Relative destinations start from the panel's folder p, so "../p/src/sub" leads back into the
  // source. Links are resolved on both sides: into-src leads into src as a destination, and
  // src-link is src as a source. "src/../other" resolves to p/other and is allowed.
  const Case cases[] = {
      {"src", f.t.at("p/src"), true},
      {"src", f.t.at("p/src/sub"), true},
      {"src", "src/sub", true},
      {"src", "../p/src/sub", true},
      {"src", f.t.at("p/into-src"), true},  // through a link into the source
      {"src-link", f.t.at("p/src/sub"), true},
      {"src", "src/../other", false},  // looks inside by its text only
      {"other", f.t.at("p/src"), false},
  };
  // What is open now; a refused plan must leave no more behind.
  auto open_fds = [] {
    std::size_t n = 0;
    // The iterator holds a descriptor of its own while it walks, which is counted in both readings
    // and so cancels out in the comparison.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t open_before = open_fds();
  for (const auto& c : cases) {
    // Planning copies nothing and leaves the generation alone, so one value of gen serves all the
    // cases.
    auto plan = f.ws->plan_transfer(Side::Left, gen, c.dest, c.name);
    if (c.refused) {
      ASSERT_FALSE(plan) << c.name << " -> " << c.dest;
      EXPECT_EQ(plan.error().display(), "Io: Cannot put a folder inside itself") << c.dest;
    } else {
      EXPECT_TRUE(plan) << c.name << " -> " << c.dest << ": " << plan.error().display();
    }
  }
  EXPECT_EQ(open_fds(), open_before) << "a refused plan left its target folder open";
}

TEST(WorkspaceJobs, PlanChecksGenerationDestinationAndExistingNames) {
  Fixture f;
  f.t.write("p/a");
  f.t.write("p/b");
  f.t.write("p/c");
  f.t.write("dst/a");
  f.t.mkdir("dst/b");
  // The link's target does not exist, so the name is present in dst but leads nowhere.
  f.t.symlink("dst/c", f.t.at("nowhere"));
  f.start("p", "dst");
  const std::uint32_t gen = f.ws->left.gen;
  EXPECT_EQ(f.ws->plan_transfer(Side::Left, gen + 1, f.t.at("dst"), "a").error().display(),
            "StaleGen");
  EXPECT_EQ(f.ws->plan_transfer(Side::Left, gen, f.t.at("missing"), "a").error().display(),
            "Io: That folder does not exist");
  EXPECT_EQ(f.ws->plan_transfer(Side::Left, gen, f.t.at("dst"), "zzz").error().display(),
            "NotFound");
  // An empty name in the next plan stands for the selected rows, so the flags are set by hand
  // here.
  for (auto* e : {"a", "b", "c"}) {
    for (Entry& row : f.ws->left.entries) {
      if (row.name == e) row.flags |= ks_core::model::ENTRY_SELECTED;
    }
  }
  // The sources are all files, yet "b" counts as existing although dst/b is a folder: the name is
  // what matters, not the kind.
  auto plan = f.ws->plan_transfer(Side::Left, gen, f.t.at("dst"), "");
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(*plan,
            (std::vector<ks_core::transfer::PlannedItem>{{"a", true}, {"b", true}, {"c", false}}))
      << "a dangling link is no existing item";

  // Root ignores permission bits, so the tree is handed to another user and the plan is made as
  // that user. Mode 0555 then leaves dst readable but not writable, and the plan itself refuses
  // before anything is copied.
  f.t.give_to_nobody();
  ::chmod(f.t.at("dst").c_str(), 0555);
  const std::string got = ks_test::as_nobody([&] {
    auto r = f.ws->plan_transfer(Side::Left, gen, f.t.at("dst"), "");
    return r ? std::string("planned") : r.error().display();
  });
  EXPECT_EQ(got, "ReadOnly: dst");
}

TEST(WorkspaceJobs, APlanOfManyNamesAnswersAsAPlanOfFew) {
  // Enough names for the plan to read the target folder once instead of
  // looking up each: the names it holds answer as their looks do.
  Fixture f;
  for (const char* e : {"a", "b", "c", "n"}) f.t.write(std::string("p/") + e);
  // n10 to n29 are 20 names, which with a, b, c and n make the 24 expected below.
  for (int i = 10; i < 30; ++i) f.t.write("p/n" + std::to_string(i));
  f.t.write("dst/a");
  f.t.mkdir("dst/b");
  f.t.symlink("dst/c", f.t.at("nowhere"));
  // "n" is a source name and also the start of "n15". Only n15 is in the target, so a match on
  // part of a name would wrongly report "n" as existing.
  f.t.write("dst/n15");
  f.start("p", "dst");
  for (Entry& row : f.ws->left.entries) row.flags |= ks_core::model::ENTRY_SELECTED;
  // The two modes differ only for "c", the dangling link: Reached follows it and finds nothing,
  // Anything counts the name itself as taken.
  for (auto taken : {ks_core::transfer::Taken::Reached, ks_core::transfer::Taken::Anything}) {
    auto plan =
        f.ws->plan_transfer(Side::Left, f.ws->left.gen, f.t.at("dst"), "", std::nullopt, taken);
    ASSERT_TRUE(plan) << plan.error().display();
    ASSERT_EQ(plan->size(), 24u);
    for (const auto& item : *plan) {
      const bool there = item.name == "a" || item.name == "b" || item.name == "n15" ||
                         (item.name == "c" && taken == ks_core::transfer::Taken::Anything);
      EXPECT_EQ(item.exists, there) << item.name;
    }
  }
}

namespace {

// Puts a transfer handle whose progress the test writes into the workspace.
ks_core::transfer::XferHandle hold_fake_transfer(Workspace& ws, std::uint32_t total) {
  ks_core::transfer::XferHandle h;
  h.progress = std::make_shared<ks_core::transfer::Progress>(total);
  // The copy shares its progress with h, so writes through the returned handle reach the
  // workspace. No worker is started.
  auto shared = std::make_shared<ks_core::transfer::XferHandle>(h);
  ws.xfer = ActiveXfer{"", shared, UINT32_MAX};
  // poll_transfer clears xfer after the final tick. This second reference is what lets
  // transfer_status still answer with the outcome.
  ws.last_xfer = shared;
  return h;
}

}  // namespace

TEST(WorkspaceJobs, PollTicksOnDoneOrPhaseChangesOnlyAndEndsWithASnapshot) {
  Fixture f;
  f.t.mkdir("p");
  f.start("p", "p");
  EXPECT_FALSE(f.ws->poll_transfer());
  EXPECT_EQ(f.ws->transfer_status(), (ks_core::transfer::XferStatus{"idle", ""}));

  auto h = hold_fake_transfer(*f.ws, 2);
  auto first = f.ws->poll_transfer();
  ASSERT_TRUE(first) << "the first poll after a start always ticks";
  EXPECT_EQ(first->phase, "run");
  EXPECT_EQ(first->done, 0u);
  EXPECT_FALSE(first->snapshot);
  EXPECT_FALSE(f.ws->poll_transfer());
  h.progress->set_current("next");  // a new name alone sends nothing
  EXPECT_FALSE(f.ws->poll_transfer());
  h.progress->done.store(1);
  h.progress->done.store(2);  // two steps between polls: one tick, the later count
  auto second = f.ws->poll_transfer();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->done, 2u);

  h.progress->set_error("Io: /x already exists");
  h.progress->phase.store(ks_core::transfer::PHASE_DONE);
  // Read before the final poll, so the comparison shows that the snapshot was numbered during it.
  const std::uint64_t seq = f.ws->seq.value.load();
  auto last = f.ws->poll_transfer();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->phase, "done");
  ASSERT_TRUE(last->snapshot);
  EXPECT_GT(last->snapshot->seq, seq);
  EXPECT_FALSE(f.ws->xfer);
  EXPECT_FALSE(f.ws->poll_transfer());
  // The failure stays answerable after the pump dropped the transfer.
  EXPECT_EQ(f.ws->transfer_status(),
            (ks_core::transfer::XferStatus{"done", "Io: /x already exists"}));

  // The ordered type keeps the fields in the order they are written, so this pins both the names
  // and their order. A missing snapshot is sent as null, not left out.
  nlohmann::ordered_json j = *first;
  EXPECT_EQ(j.dump(),
            R"({"done":0,"total":2,"current":"","phase":"run","error":"","snapshot":null})");
}

TEST(WorkspaceJobs, TransfersStartedBackToBackNeverShareTheirFiles) {
  Fixture f;
  // 400 files make the first copy long enough that the second start will usually find it still
  // running.
  for (int i = 0; i < 400; ++i)
    f.t.write("src/tree/f" + std::to_string(i), std::string(2000, 'a' + i % 26));
  f.t.mkdir("dst");
  f.start("src", "dst");
  using ks_core::transfer::XferItem;
  // Both transfers get the same source and target. With overwriting off, a second copy that finds
  // a finished target must fail, not silently replace it.
  const std::vector<XferItem> items{
      {f.t.at("src/tree"), f.t.at("dst/tree"), ks_core::ops::Overwrite::No}};
  f.ws->start_transfer(items, ks_core::ops::Move::No, ks_core::ops::Preserve::No);
  auto first = f.ws->last_xfer;
  f.ws->start_transfer(items, ks_core::ops::Move::No,
                       ks_core::ops::Preserve::No);  // cancels the first, waits for it
  auto second = f.ws->last_xfer;
  ASSERT_NE(first, second);
  EXPECT_TRUE(first->cancel_->load());
  // Only the second transfer is waited for. That the first has ended as well follows from the
  // second waiting for it before touching the same target.
  second->wait_ended();
  EXPECT_TRUE(first->ended());
  const auto one = first->snapshot();
  const auto two = second->snapshot();
  EXPECT_EQ(two.phase, "done");
  // Timing decides whether the cancel arrives before the first copy finishes, so both outcomes are
  // accepted, each with its own answer from the second transfer.
  if (one.phase == "cancel") {
    EXPECT_EQ(two.error, "") << "the second copy met no half-made partial";
    EXPECT_EQ(two.done, 1u);
  } else {
    // The first finished its one item before it saw the cancel: the second
    // then finds the target there and says so.
    EXPECT_EQ(two.error, "Io: " + f.t.at("dst/tree") + " already exists");
  }
  EXPECT_EQ(ks_test::list_names(f.t.at("dst")), std::vector<std::string>{"tree"})
      << "no partial left";
  // Whichever transfer made the copy, the tree must be whole.
  EXPECT_EQ(ks_test::list_names(f.t.at("dst/tree")).size(), 400u);
  EXPECT_EQ(f.ws->transfer_status().phase, "done");
}

TEST(WorkspaceJobs, ImportCopiesIntoThePanelFolderAndStopsAtTheFirstFailure) {
  Fixture f;
  f.t.write("in/a", "A");
  f.t.write("in/b", "B");
  f.t.write("out/b", "old");
  f.t.write("out/here", "H");
  f.t.mkdir("out/inner");
  f.t.symlink("in/to-out", f.t.at("out"));
  f.start("out", "out");
  const std::uint32_t gen = f.ws->left.gen;
  EXPECT_EQ(f.ws->import_paths(Side::Left, gen + 1, {f.t.at("in/a")}).error().display(),
            "StaleGen");
  EXPECT_EQ(f.ws->import_paths(Side::Left, gen, {}).error().display(), "NotFound");
  EXPECT_EQ(f.ws->left.gen, gen) << "an empty list lists nothing again";

  auto same = f.ws->import_paths(Side::Left, gen, {f.t.at("out/here")});
  ASSERT_TRUE(same) << "an item already in the folder is skipped";
  // Nothing was copied, but the panel was listed again and its generation moved on. From here the
  // calls pass the current generation, as the old gen would give StaleGen.
  EXPECT_EQ(f.ws->left.gen, gen + 1);

  // Items are taken in order: "a" is copied, "b" meets an existing file and ends the import. The
  // missing "x" would give NotFound, so getting the error for "b" shows that the sources are not
  // all checked beforehand.
  auto r = f.ws->import_paths(Side::Left, f.ws->left.gen,
                              {f.t.at("in/a"), f.t.at("in/b"), f.t.at("in/x")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: " + f.t.at("out/b") + " already exists");
  EXPECT_EQ(ks_test::file_text(f.t.at("out/a")), "A") << "copies made before the failure stay";
  EXPECT_EQ(ks_test::file_text(f.t.at("out/b")), "old");
  EXPECT_NO_THROW(f.row(Side::Left, "a")) << "both panels were listed again";

  // The panel's folder reached through a link is still the item itself.
  EXPECT_EQ(f.ws->import_paths(Side::Left, f.ws->left.gen, {f.t.at("in/to-out")}).error().display(),
            "Io: Cannot put a folder inside itself");
  EXPECT_EQ(f.ws->import_paths(Side::Left, f.ws->left.gen, {f.t.at("in/none")}).error().display(),
            "NotFound");
}

TEST(WorkspaceJobs, AnImportThatFillsTheDiskLeavesNothingOfTheItemItWasCopying) {
  // A 1 MiB tmpfs takes the small file and not the tree: the tree leaves no
  // file under its real name.
  Fixture f;
  f.t.write("in/small", "S");
  // The tree holds 4 times 300000, or 1200000 bytes, against 1048576 in the tmpfs. It therefore
  // fails partway through, after some of its files have been written.
  for (int i = 0; i < 4; ++i) f.t.write("in/tree/f" + std::to_string(i), std::string(300000, 'x'));
  const std::string out = f.t.mkdir("out"), small = f.t.at("in/small"), tree = f.t.at("in/tree");
  // The body reports through its return value: each number names the check that failed, and 0
  // means all passed.
  const int rc = ks_test::on_small_tmpfs(out, "1m", [&] {
    // The workspace starts inside the mount, so its panels list the tmpfs and not the folder it
    // covers.
    f.start("out", "out");
    auto r = f.ws->import_paths(Side::Left, f.ws->left.gen, {small, tree});
    if (r || r.error().display() != "Io: No space left on device (os error 28)") return 1;
    if (ks_test::file_text(out + "/small") != "S") return 2;  // copied before the failure
    // Neither the real name nor the partial's hidden name may remain, as either would hold space
    // on a full disk.
    if (ks_test::exists(out + "/tree") || ks_test::exists(out + "/.tree.kspart")) return 3;
    if (ks_test::file_text(tree + "/f3") != std::string(300000, 'x')) return 4;
    return 0;
  });
  if (rc == ks_test::CANNOT_MOUNT) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(rc, 0);
}

TEST(WorkspaceJobs, ABackupWhoseTargetIsMissingCountsAsTakenAndIsPutBackFirst) {
  // Where names cannot be exchanged, a replace killed between setting the old
  // folder aside and renaming the new one in leaves the target missing and
  // the old folder under the backup's name, its only copy.
  Fixture f;
  f.t.write("in/album/new", "new");
  f.t.write("out/album/old", "old");
  const std::string src = f.t.at("in/album"), dst = f.t.at("out/album");
  const std::string backup = f.t.at("out/.album.ksbak");
  std::atomic<bool> no_cancel{false};
  // Each round lets the replace run one step further before it is killed, and stops at the first
  // kill that leaves a backup without a target. Finding the point by trying keeps the test
  // independent of how many steps come before it.
  for (int n = 0; !(ks_test::exists(backup) && !ks_test::exists(dst)); ++n) {
    ASSERT_LT(n, 40) << "no kill left the backup alone";
    ks_test::FaultyFs io;
    // Turns off the exchange of names, so the replace has to use two renames. The state wanted
    // here exists only between them.
    io.exchange = false;
    io.die_at = n;
    ASSERT_EQ(ks_test::in_child([&] {
                return ks_core::ops::commit_item(src, dst, ks_core::ops::Move::No,
                                                 ks_core::ops::Preserve::Yes,
                                                 ks_core::ops::Overwrite::Yes, no_cancel, io)
                    .has_value();
              }),
              ks_test::Ended::Killed);
  }
  f.start("in", "out");
  // Nothing is at out/album now, yet the plan answers true: the backup beside it stands for the
  // folder.
  auto plan = f.ws->plan_transfer(Side::Left, f.ws->left.gen, f.t.at("out"), "album");
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, (std::vector<ks_core::transfer::PlannedItem>{{"album", true}}));
  // A copy that may not overwrite puts the old folder back, then refuses.
  auto r = ks_core::ops::commit_item(src, dst, ks_core::ops::Move::No, ks_core::ops::Preserve::Yes,
                                     ks_core::ops::Overwrite::No, no_cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Io: " + dst + " already exists");
  EXPECT_EQ(ks_test::file_text(dst + "/old"), "old");
  EXPECT_FALSE(ks_test::exists(backup));
}

bool runs(const char* name) {
  auto names = ks_test::thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(WorkspaceJobs, PumpsCallTheirWorkEvery40msAndEmitWhatItAnswers) {
  // Guards the counter, the ticks and the snapshot count, which the pump threads write while the
  // test thread reads them.
  std::mutex mu;
  int calls = 0;
  std::vector<ks_core::transfer::XferTick> ticks;
  int snapshots = 0;
  {
    auto xfer = spawn_xfer_pump(
        [&]() -> std::optional<ks_core::transfer::XferTick> {
          std::lock_guard lock(mu);
          // Every second call answers nothing, so the emitted ticks carry 1, 3, 5 and so on. A
          // pump that emitted for empty answers would break that row.
          if (++calls % 2 == 0) return std::nullopt;
          return ks_core::transfer::XferTick{
              static_cast<std::uint32_t>(calls), 9, "", "run", "", std::nullopt};
        },
        [&](ks_core::transfer::XferTick t) {
          std::lock_guard lock(mu);
          ticks.push_back(std::move(t));
        });
    auto count = spawn_count_pump([]() -> std::optional<Snapshot> { return Snapshot{}; },
                                  [&](Snapshot) {
                                    std::lock_guard lock(mu);
                                    ++snapshots;
                                  });
    ASSERT_TRUE(ks_test::wait_until([&] {
      std::lock_guard lock(mu);
      return ticks.size() >= 2 && snapshots >= 1;
    }));
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(ticks[0].done, 1u);
      EXPECT_EQ(ticks[1].done, 3u) << "an empty answer emits nothing";
    }
    for (const char* want : {"ks-count-pump", "ks-xfer-pump"}) EXPECT_TRUE(runs(want)) << want;
  }
  // Their owner gone, the pumps have been stopped and joined.
  for (const char* gone : {"ks-count-pump", "ks-xfer-pump"}) EXPECT_FALSE(runs(gone)) << gone;
  // Needs no lock: the pumps were joined at the end of the block above, so no other thread touches
  // the counter.
  const int seen = calls;
  // 100 ms covers two periods of 40 ms, enough for a pump still running to be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls, seen) << "no call after the stop";
}

TEST(WorkspaceJobs, IdlePumpWaitsUntilACountOrATransferIsStored) {
  std::mutex mu;  // the workspace lock
  Fixture f;
  int paints = 0;
  f.t.write("a/f", "12345");
  f.start("", "");
  // A shared handle to the bell, taken once so that the pump can wait on it without holding the
  // workspace lock.
  auto bell = f.ws->jobs_bell;
  auto pump = spawn_count_pump(
      [&]() -> std::optional<Snapshot> {
        std::lock_guard lock(mu);
        ++paints;
        if (f.ws->paint_count(Repaint::IfMoved) == Painted::Nothing) return std::nullopt;
        return f.ws->snapshot();
      },
      [](Snapshot) {},
      [&](const std::stop_token& stop) {
        // Read before looking at the counts. A count stored between the look and the wait moves
        // the bell past this value, so the wait returns at once. Read afterwards, that ring would
        // be missed and the pump would sleep with work pending.
        const std::uint64_t seen = bell->rung();
        bool idle = false;
        {
          std::lock_guard lock(mu);
          idle = f.ws->counts.empty();
        }
        // The lock is released by now. Waiting with it held would block the test thread, which
        // needs it to start the count that rings the bell.
        if (idle) bell->wait_past(seen, stop);
      });
  // Several pump periods long, so a pump that did not sleep would have painted by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(paints, 0) << "nothing to paint: the pump sleeps";
    f.ws->start_count(Side::Left, {{"a", f.t.at("a")}});
  }
  // Only the pump paints in this test, so an emptied list shows that it woke and saw the count
  // through to its end.
  EXPECT_TRUE(ks_test::wait_until([&] {
    std::lock_guard lock(mu);
    return f.ws->counts.empty() && paints > 0;
  }));
  const std::uint64_t rung = bell->rung();
  {
    std::lock_guard lock(mu);
    f.ws->start_transfer({}, ks_core::ops::Move::No, ks_core::ops::Preserve::No);
    // Even a transfer with no items rings, and exactly once.
    EXPECT_EQ(bell->rung(), rung + 1);
  }
  // A pump waiting for work is woken by the stop request.
  const auto asked = std::chrono::steady_clock::now();
  pump.request_stop();
  // The deadline turns a pump that misses the stop request into a failed check instead of a test
  // that hangs.
  EXPECT_TRUE(pump.join_until(asked + std::chrono::seconds(5)));
}
