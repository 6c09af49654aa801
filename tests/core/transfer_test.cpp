/*
 * Runs lists of file transfers on a worker thread and compares the progress record each leaves
 * with an expected one. Most tests pass a fake commit that answers from a script, so order,
 * failures, cancelling and waiting are checked without copying anything; the later ones let the
 * real commit work in temporary folders. A test builds items, spawns a run, may cancel it or hold
 * it at a gate, then waits for its end before it reads the final record. Fakes run on the worker,
 * so whatever they refer to must outlive the run.
 */
#include "core/transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/listing.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core::transfer;
using ks_core::model::CoreError;
using ks_core::model::fail;
using ks_core::model::Status;
using ks_core::ops::Move;
using ks_core::ops::Overwrite;
using ks_core::ops::Preserve;

namespace {

// A commit that records the targets it was asked for and answers from a script.
struct Script {
  // Guards seen while the worker appends to it. The tests read seen without the lock, which is
  // sound only once the run has ended.
  std::mutex mu;
  std::vector<std::string> seen;
  std::function<Status(const XferItem&, const std::atomic<bool>&)> answer = [](auto&, auto&) {
    return Status{};
  };

  // The returned function keeps a pointer to this Script, so the Script must stay in place until
  // the run ends, and answer must be set before the run is spawned.
  CommitFn fn() {
    return [this](const XferItem& item, Move, Preserve, const std::atomic<bool>& cancel) {
      {
        // The lock covers the append alone, because an answer may block on a gate for a long time.
        std::lock_guard lock(mu);
        seen.push_back(item.dst);
      }
      return answer(item, cancel);
    };
  }
};

// The name "a" becomes the item /src/a to /dst/a. These paths need not exist, since the scripted
// commits never open them.
std::vector<XferItem> items(std::initializer_list<const char*> names) {
  std::vector<XferItem> out;
  for (const char* n : names)
    out.push_back({std::string("/src/") + n, std::string("/dst/") + n, Overwrite::No});
  return out;
}

// The wait has to come first: a snapshot taken earlier could still show the phase "run".
XferProgress finish(const XferHandle& h) {
  h.wait_ended();
  return h.snapshot();
}

// A one-shot gate a fake commit can wait on.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // A release that came before the wait is not lost, because open stays true and the predicate is
  // tested before sleeping. It also sends a spurious wake-up back to sleep.
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
};

}  // namespace

TEST(Transfer, CommitsItemsInListOrder) {
  Script s;
  const XferHandle h =
      spawn_xfer(items({"a", "b", "c"}), Move::No, Preserve::No, std::nullopt, s.fn());
  // The record reads: current item, phase, items committed, items in the list, error. The current
  // item keeps the last name after the end.
  EXPECT_EQ(finish(h), (XferProgress{"c", "done", 3, 3, ""}));
  EXPECT_EQ(s.seen, (std::vector<std::string>{"/dst/a", "/dst/b", "/dst/c"}));
}

TEST(Transfer, EmptyListEndsAtOnceDone) {
  const XferHandle h = spawn_xfer({}, Move::Yes, Preserve::Yes);
  EXPECT_EQ(finish(h), (XferProgress{"", "done", 0, 0, ""}));
}

TEST(Transfer, FirstFailureEndsTheRunAndKeepsEarlierItems) {
  Script s;
  s.answer = [](const XferItem& i, auto&) -> Status {
    if (i.dst == "/dst/b") return fail(CoreError::io("/dst/b already exists"));
    return {};
  };
  const XferHandle h =
      spawn_xfer(items({"a", "b", "c"}), Move::No, Preserve::No, std::nullopt, s.fn());
  // A failed run also ends in the phase "done"; the error text is what tells it from a success.
  // Here a was committed, b failed and c was never tried, hence 1 of 3.
  EXPECT_EQ(finish(h), (XferProgress{"b", "done", 1, 3, "Io: /dst/b already exists"}));
  EXPECT_EQ(s.seen.size(), 2u) << "the items after a failure are not attempted";
}

TEST(Transfer, ItemsLeftOutEndNoRunAndLeadItsError) {
  Script s;
  s.answer = [](const XferItem& i, auto&) -> Status {
    if (i.dst == "/dst/b" || i.dst == "/dst/c") return fail(CoreError::left_out(i.src + " left"));
    if (i.dst == "/dst/e") return fail(CoreError::permission_denied());
    return {};
  };
  const XferHandle h = spawn_xfer(items({"a", "b", "c", "d", "e", "f"}), Move::No, Preserve::No,
                                  std::nullopt, s.fn());
  // Items a and d count as committed, b and c are left out, e fails and f is not reached: 2 of 6,
  // with five attempts. The texts are joined in list order by "; ", and "Io: " stands once before
  // the two left-out items.
  EXPECT_EQ(finish(h),
            (XferProgress{"e", "done", 2, 6, "Io: /src/b left; /src/c left; PermissionDenied"}));
  EXPECT_EQ(s.seen.size(), 5u) << "the run goes on past an item left out, not past a failure";
  // Alone, they are the whole error of a run that ends.
  const XferHandle only =
      spawn_xfer(items({"a", "b"}), Move::No, Preserve::No, std::nullopt, s.fn());
  EXPECT_EQ(finish(only), (XferProgress{"b", "done", 1, 2, "Io: /src/b left"}));
}

TEST(Transfer, AFailureThatQuotesCancelledIsStillAFailure) {
  // The text of an error may quote a name; only the cancel mark ends a run
  // as cancelled.
  Script s;
  s.answer = [](const XferItem& i, auto&) -> Status {
    if (i.dst == "/dst/b")
      return fail(CoreError::io("Cancelled plans.txt: Input/output error (os error 5)"));
    return {};
  };
  const XferHandle h =
      spawn_xfer(items({"a", "b", "c"}), Move::No, Preserve::No, std::nullopt, s.fn());
  EXPECT_EQ(finish(h), (XferProgress{"b", "done", 1, 3,
                                     "Io: Cancelled plans.txt: Input/output error (os error 5)"}));
}

TEST(Transfer, CancelIsSeenBeforeItemsAndInFailures) {
  struct Case {
    const char* what;
    // The answer also gets the handle, so that a case can cancel the run from inside its own
    // commit.
    std::function<Status(const XferItem&, const std::atomic<bool>&, const XferHandle&)> answer;
    std::uint32_t done;
    std::size_t attempted;
  };
  const Case cases[] = {
      {"cancel after the first item commits",
       [](const XferItem& i, auto&, const XferHandle& h) -> Status {
         // The commit of a still succeeds after the cancel, so it counts as done; the flag is then
         // seen before b is attempted.
         if (i.dst == "/dst/a") h.cancel();
         return {};
       },
       1, 1},
      {"a failure while the flag is set",
       [](const XferItem& i, auto&, const XferHandle& h) -> Status {
         if (i.dst != "/dst/b") return {};
         h.cancel();
         // With the flag set, this error is not reported: the run ends as "cancel" with an empty
         // error, a counted and b only attempted.
         return fail(CoreError::permission_denied());
       },
       1, 2},
      {"a copy that stopped on a cancel",
       [](const XferItem& i, auto&, const XferHandle&) -> Status {
         // Nobody calls cancel in this case; the cancellation mark returned by the commit is
         // enough to end the run as cancelled.
         if (i.dst == "/dst/a") return fail(CoreError::cancellation());
         return {};
       },
       0, 1},
  };
  for (const auto& c : cases) {
    Script s;
    // The handle exists only once the spawn has returned, but the worker may call the answer
    // before that. The answer therefore reaches the handle through this pointer and waits at the
    // gate until it is set.
    XferHandle* slot = nullptr;
    Gate ready;
    s.answer = [&](const XferItem& i, const std::atomic<bool>& cancel) {
      ready.wait();
      return c.answer(i, cancel, *slot);
    };
    XferHandle h = spawn_xfer(items({"a", "b", "c"}), Move::No, Preserve::No, std::nullopt, s.fn());
    // Must come before the release. The gate's mutex then makes the pointer visible to the worker.
    slot = &h;
    ready.release();
    const XferProgress p = finish(h);
    EXPECT_EQ(p.phase, "cancel") << c.what;
    EXPECT_EQ(p.error, "") << c.what;
    EXPECT_EQ(p.done, c.done) << c.what;
    EXPECT_EQ(s.seen.size(), c.attempted) << c.what;
  }
}

TEST(Transfer, RunsOnANamedThreadAndReportsProgressWhileRunning) {
  Script s;
  Gate gate;
  s.answer = [&](const XferItem& i, auto&) {
    if (i.dst == "/dst/b") gate.wait();
    return Status{};
  };
  const XferHandle h = spawn_xfer(items({"a", "b"}), Move::No, Preserve::No, std::nullopt, s.fn());
  ASSERT_TRUE(ks_test::wait_until([&] { return h.snapshot().current == "b"; }));
  // The worker is held inside b, so this snapshot cannot change under the test: a is committed, b
  // is current, 1 of 2.
  EXPECT_EQ(h.snapshot(), (XferProgress{"b", "run", 1, 2, ""}));
  auto names = ks_test::thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "ks-xfer"), names.end());
  EXPECT_FALSE(h.ended());
  gate.release();
  EXPECT_EQ(finish(h).phase, "done");
}

TEST(Transfer, ReplacementStartsOnlyAfterTheOldWorkerEnded) {
  Gate gate;
  Script first;
  first.answer = [&](const XferItem&, auto&) {
    gate.wait();  // a long single-file copy that cannot be interrupted
    return Status{};
  };
  XferHandle old = spawn_xfer(items({"big"}), Move::No, Preserve::No, std::nullopt, first.fn());
  // The old run must have reached its item before it is cancelled. Otherwise the cancel could be
  // seen first and the old run would end as "cancel", not "done".
  ASSERT_TRUE(ks_test::wait_until([&] { return old.snapshot().current == "big"; }));

  Script second;
  std::atomic<int> overlaps{0};
  second.answer = [&](const XferItem&, auto&) {
    // Asked on the new worker's thread at the moment it commits, so an old run still going at that
    // time is counted as an overlap.
    if (!old.ended()) overlaps.fetch_add(1);
    return Status{};
  };
  old.cancel();
  XferHandle next = spawn_xfer(items({"big"}), Move::No, Preserve::No, old, second.fn());
  // The new run already reports "run" although it is still waiting for the old one, which the
  // closed gate holds in its copy.
  EXPECT_EQ(next.snapshot().phase, "run");
  gate.release();
  EXPECT_EQ(finish(next), (XferProgress{"big", "done", 1, 1, ""}));
  EXPECT_EQ(overlaps.load(), 0);
  // The cancel came during the only item, and that item succeeded with nothing left to give up. In
  // the cancel cases above, b and c were still to come, so a similar success ended as "cancel".
  EXPECT_EQ(old.snapshot().phase, "done") << "the old item finished its copy, then the run ended";
}

TEST(Transfer, RecordsWriteTheirKeysInOrder) {
  EXPECT_EQ(plan_text({}), "[]");
  EXPECT_EQ(plan_text({{"a", true}, {"b \"c\"\n\xC3\xA9", false}}),
            R"([{"name":"a","exists":true},{"name":"b \"c\"\né","exists":false}])");
  // The ordered type keeps keys as they were inserted; the plain json type would sort them and put
  // error before phase.
  EXPECT_EQ(nlohmann::ordered_json(XferStatus{"done", "Io: x"}).dump(),
            R"({"phase":"done","error":"Io: x"})");
}

// ---- Real files: the worker over the real commit ---------------------------

namespace {

using ks_test::TempDir;

// The real commit, with a step the test runs after each committed item.
CommitFn real_then(std::function<void(const XferItem&)> after_commit) {
  // The step runs on the worker before the commit returns, so what it changes on disk is in place
  // before the next item starts. This lets a test alter files between two items without racing the
  // worker.
  return [after_commit](const XferItem& item, Move move, Preserve preserve,
                        const std::atomic<bool>& cancel) {
    Status r = commit(item, move, preserve, cancel);
    if (r) after_commit(item);
    return r;
  };
}

std::vector<XferItem> real_items(const TempDir& t, std::initializer_list<const char*> names) {
  std::vector<XferItem> out;
  for (const char* n : names)
    out.push_back({t.at(std::string("src/") + n), t.at(std::string("dst/") + n), Overwrite::No});
  return out;
}

}  // namespace

TEST(TransferFiles, MoveCommitsAndRemovesSources) {
  TempDir t;
  t.write("src/a", "A");
  t.write("src/d/inner", "I");
  t.mkdir("dst");
  const XferHandle h = spawn_xfer(real_items(t, {"a", "d"}), Move::Yes, Preserve::No);
  // The folder d counts as one item, whatever it holds, so the total is 2.
  EXPECT_EQ(finish(h), (XferProgress{"d", "done", 2, 2, ""}));
  EXPECT_EQ(ks_test::list_names(t.at("dst")), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(ks_test::file_text(t.at("dst/d/inner")), "I");
  EXPECT_TRUE(ks_test::list_names(t.at("src")).empty());
}

TEST(TransferFiles, SourceDeletedMidTransferEndsTheRunKeepingWhatWasCommitted) {
  TempDir t;
  t.write("src/a", "A");
  t.write("src/b", "B");
  t.write("src/c", "C");
  t.mkdir("dst");
  const XferHandle h = spawn_xfer(real_items(t, {"a", "b", "c"}), Move::No, Preserve::No,
                                  std::nullopt, real_then([&](const XferItem& i) {
                                    if (i.dst == t.at("dst/a")) ::unlink(t.at("src/b").c_str());
                                  }));
  const XferProgress p = finish(h);
  EXPECT_EQ(p.phase, "done");
  EXPECT_EQ(p.done, 1u);
  EXPECT_EQ(p.error, "NotFound");
  EXPECT_EQ(ks_test::list_names(t.at("dst")), std::vector<std::string>{"a"})
      << "no partial, c not tried";
}

TEST(TransferFiles, TargetMadeReadOnlyMidTransferFailsCleanly) {
  TempDir t;
  t.write("src/a", "A");
  t.write("src/b", "B");
  t.mkdir("dst");
  // Root may write into a folder with mode 0555, so the refusal can only be seen as an ordinary
  // user, who must own the folder to change its mode.
  t.give_to_nobody();
  const std::string got = ks_test::as_nobody([&] {
    const XferHandle h =
        spawn_xfer(real_items(t, {"a", "b"}), Move::No, Preserve::No, std::nullopt,
                   real_then([&](const XferItem&) { ::chmod(t.at("dst").c_str(), 0555); }));
    const XferProgress p = finish(h);
    // Phase, count, error and the names found are packed into one string, as that is what the call
    // hands back to be compared outside.
    std::string out = p.phase + " " + std::to_string(p.done) + " " + p.error + " |";
    for (const auto& n : ks_test::list_names(t.at("dst"))) out += " " + n;
    return out;
  });
  EXPECT_EQ(got, "done 1 PermissionDenied | a");
}

TEST(TransferFiles, CancelInsideAFolderLeavesNoPartialAndNoTarget) {
  TempDir t;
  // So many files keep the copy busy long enough for the cancel to arrive in the middle of it.
  for (int i = 0; i < 3000; ++i) t.write("src/tree/f" + std::to_string(i), "x");
  t.mkdir("dst");
  XferHandle h = spawn_xfer(real_items(t, {"tree"}), Move::No, Preserve::No);
  // Cancel as soon as the hidden partial folder shows up.
  ASSERT_TRUE(
      ks_test::wait_until([&] { return ks_test::exists(t.at("dst/.tree.kspart")) || h.ended(); }));
  // The wait above also stops if the run has ended, so a copy too quick to catch fails at the
  // phase check below, not by running out of time.
  h.cancel();
  const XferProgress p = finish(h);
  EXPECT_EQ(p.phase, "cancel");
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.done, 0u);
  EXPECT_TRUE(ks_test::list_names(t.at("dst")).empty());
  EXPECT_EQ(ks_test::list_names(t.at("src/tree")).size(), 3000u);
}

TEST(TransferFiles, CancelAfterTheEndChangesNothing) {
  TempDir t;
  t.write("src/a", "A");
  t.mkdir("dst");
  const XferHandle h = spawn_xfer(real_items(t, {"a"}), Move::No, Preserve::No);
  // Without this wait the cancel could arrive during the run and change its result.
  finish(h);
  h.cancel();
  EXPECT_EQ(h.snapshot(), (XferProgress{"a", "done", 1, 1, ""}));
  EXPECT_EQ(ks_test::file_text(t.at("dst/a")), "A");
}

TEST(Transfer, AbandonAtExitWaitsForTheItemButNeverTakesAPartialAThreadMayStillRename) {
  ks_test::TempDir t;
  t.write("big.bin", "old");
  const std::string partial = t.at(".big.bin.kspart");
  // A commit stuck where it does not look at the cancel flag (a long flush,
  // a stalled file system), and a transfer waiting for it to end.
  Gate stuck;
  CommitFn flushing = [&](const XferItem&, Move, Preserve, const std::atomic<bool>&) -> Status {
    ks_test::write_file(partial, "half");
    stuck.wait();
    return {};
  };
  auto first =
      std::make_shared<XferHandle>(spawn_xfer({{t.at("src"), t.at("big.bin"), Overwrite::Yes}},
                                              Move::No, Preserve::No, std::nullopt, flushing));
  Script later;
  // This run is given the first as its predecessor, so its commit cannot be called while the first
  // is stuck.
  auto second = std::make_shared<XferHandle>(spawn_xfer(
      {{t.at("src"), t.at("later"), Overwrite::No}}, Move::No, Preserve::No, *first, later.fn()));
  ks_test::wait_until([&] { return ks_test::exists(partial); });
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  // The stuck commit cannot end within the 200 ms, so the call gives up at the deadline and
  // answers false.
  EXPECT_FALSE(abandon({first, second}, soon));
  // The thread may still rename it into place: it stays, for the thread or,
  // once the process has ended, for the next commit of that name.
  EXPECT_EQ(ks_test::file_text(partial), "half");
  EXPECT_EQ(ks_test::file_text(t.at("big.bin")), "old");
  stuck.release();
  // Once the first run ends, the second gets its turn but finds itself cancelled and ends without
  // calling its commit. The wait is needed before seen may be read.
  second->wait_ended();
  EXPECT_TRUE(later.seen.empty());
  ::unlink(partial.c_str());

  // A copy that sees the cancel gives its item up and takes its partial away.
  CommitFn copying = [&](const XferItem&, Move, Preserve,
                         const std::atomic<bool>& cancel) -> Status {
    ks_test::write_file(partial, "half");
    while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::unlink(partial.c_str());
    return fail(CoreError::cancellation());
  };
  auto third =
      std::make_shared<XferHandle>(spawn_xfer({{t.at("src"), t.at("big.bin"), Overwrite::Yes}},
                                              Move::No, Preserve::No, std::nullopt, copying));
  ks_test::wait_until([&] { return ks_test::exists(partial); });
  // True means that the run ended in time. The 30 seconds are only a ceiling, since this copy
  // checks the flag about every millisecond.
  EXPECT_TRUE(abandon({third}, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(third->snapshot().phase, "cancel");
  EXPECT_FALSE(ks_test::exists(partial));
}

TEST(Transfer, OnlyAListedSmallFileWithDataIsCopiedWithoutALookFirst) {
  // Anything else (a FIFO or a device, which list no size, an empty file,
  // a large file, a folder, a link) is looked at before the copy opens it.
  ks_test::TempDir dir;
  dir.write("in/data", "ours");
  dir.write("in/empty");
  dir.write("in/large");
  // Extends the empty file to one byte over the limit without writing any data, so it just fails
  // the size test.
  ASSERT_EQ(::truncate(dir.at("in/large").c_str(), SMALL_FILE_BYTES + 1), 0);
  dir.mkdir("in/folder");
  dir.symlink("in/link", "data");
  // Opening a FIFO for reading normally blocks until a writer comes, so a copy that opened it
  // unseen could hang.
  ASSERT_EQ(::mkfifo(dir.at("in/fifo").c_str(), 0600), 0);
  ks_core::listing::PlainSource source;
  auto listed = ks_core::listing::list_directory(source, dir.at("in"), {});
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> plain;
  for (const auto& row : listed->entries) {
    // Of the six entries only data passes. The link is refused although it leads to data, because
    // the row describes the link itself.
    if (small_plain_file(row)) plain.push_back(row.name);
  }
  EXPECT_EQ(plain, std::vector<std::string>{"data"});
}
