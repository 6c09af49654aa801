#include "core/watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "core/paths.hpp"
#include "core/watch_retry.hpp"
#include "support/job_fixtures.hpp"
#include "support/watch_loop.hpp"

using namespace ks_core::watch;
using ks_core::model::CoreError;
using ks_test::TempDir;
using namespace std::chrono_literals;

namespace {

// Records the watches placed and hands out queued notifications.
struct FakeSource final : ChangeSource {
  struct Shared {
    std::vector<std::string> added, removed;
    std::vector<Notification> queue;
    bool refuse = false;  // no watch can be placed (the user's watches are used up)
    int tries = 0;        // watches asked for, placed or not
    std::vector<std::pair<std::string, bool>> quieted;
    std::function<void(bool)> on_quiet;  // called as a watch is changed
    bool refuse_widening = false;        // the folder cannot be opened now
  };
  std::shared_ptr<Shared> s = std::make_shared<Shared>();
  bool add(const std::string& c) override {
    ++s->tries;
    if (s->refuse) return false;
    s->added.push_back(c);
    return true;
  }
  void remove(const std::string& c) override { s->removed.push_back(c); }
  std::vector<Notification> take() override { return std::exchange(s->queue, {}); }
  bool quiet(const Watched& w, bool on) override {
    if (!on && s->refuse_widening) return false;
    s->quieted.emplace_back(w.canonical, on);
    if (s->on_quiet) s->on_quiet(on);
    return true;
  }
};

// A DirWatch over a fake source, and what that source records.
std::pair<DirWatch, std::shared_ptr<FakeSource::Shared>> fake_watch() {
  auto* source = new FakeSource;
  auto events = source->s;
  return {DirWatch{std::unique_ptr<ChangeSource>(source)}, std::move(events)};
}

struct Harness : ks_test::WatchLoopHarness {
  std::shared_ptr<FakeSource::Shared> events;

  explicit Harness(std::vector<std::string> dirs) : Harness(new FakeSource, std::move(dirs)) {}
  Harness(FakeSource* source, std::vector<std::string> dirs)
      : WatchLoopHarness(std::unique_ptr<ChangeSource>(source), std::move(dirs)),
        events(source->s) {}

  void notify(const std::string& path) { events->queue.push_back({{path}, false}); }
};

// Sets the modification time of `path` (a file or a folder) to `secs`.
void set_mtime(const std::string& path, time_t secs) {
  const timespec times[2] = {{0, UTIME_OMIT}, {secs, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The CPU time of the calling thread.
std::chrono::nanoseconds thread_cpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

OpenSource fake_opener() {
  return []() -> ks_core::model::Result<std::unique_ptr<ChangeSource>> {
    return std::make_unique<FakeSource>();
  };
}

}  // namespace

TEST(Watch, SignatureFollowsNameKindOwnSizeAndWholeSeconds) {
  TempDir t;
  t.write("d/f", "12345");
  t.mkdir("d/sub");
  t.symlink("d/link", "f");
  set_mtime(t.at("d/f"), 1700000000);
  const Signature before = dir_signature(t.at("d"));
  ASSERT_EQ(before.size(), 3u);
  for (const char* name : {"f", "sub", "link"}) {
    EXPECT_TRUE(holds(before, name_hash(name), entry_now(t.at("d"), name))) << name;
  }
  EXPECT_TRUE(holds(before, name_hash("absent"), entry_now(t.at("d"), "absent")));

  struct Case {
    const char* what;
    std::function<void()> change;
    bool differs;
  };
  const std::vector<Case> cases = {
      {"rights changed", [&] { ::chmod(t.at("d/f").c_str(), 0600); }, false},
      {"same size, same second",
       [&] { t.write("d/f", "54321"), set_mtime(t.at("d/f"), 1700000000); }, false},
      {"another second", [&] { set_mtime(t.at("d/f"), 1700000001); }, true},
      {"another size", [&] { t.write("d/f", "123456"), set_mtime(t.at("d/f"), 1700000000); }, true},
      {"the link's own size", [&] { ::unlink(t.at("d/link").c_str()), t.symlink("d/link", "ff"); },
       true},
      {"a new entry", [&] { t.write("d/g"); }, true},
      {"a kind changed", [&] { ::rmdir(t.at("d/sub").c_str()), t.write("d/sub"); }, true},
  };
  for (const auto& c : cases) {
    const Signature was = dir_signature(t.at("d"));
    c.change();
    EXPECT_EQ(dir_signature(t.at("d")) != was, c.differs) << c.what;
  }

  // Read in small steps it is the same signature.
  SigScan scan(t.at("d"));
  std::size_t steps = 0;
  while (!scan.step(1)) ++steps;
  EXPECT_EQ(scan.take(), dir_signature(t.at("d")));
  EXPECT_GE(steps, 4u);
  EXPECT_TRUE(dir_signature(t.at("missing")).empty());
}

TEST(Watch, SetDirsWatchesEachFolderOnceAtItsResolvedPlace) {
  TempDir t;
  t.mkdir("a");
  t.mkdir("b");
  t.symlink("via", t.at("b"));
  auto [w, ev] = fake_watch();

  w.set_dirs({t.at("a"), t.at("a") + "/"});  // both panels on one folder
  EXPECT_EQ(ev->added, std::vector<std::string>{t.at("a")});
  EXPECT_EQ(w.watched().size(), 1u);

  w.set_dirs({t.at("a")});
  EXPECT_EQ(ev->added.size(), 1u) << "an unchanged set touches nothing";

  w.set_dirs({t.at("via")});  // the panel switched folders
  EXPECT_EQ(ev->removed, std::vector<std::string>{t.at("a")});
  EXPECT_EQ(ev->added.back(), t.at("b"));
  EXPECT_EQ(w.watched()[0], (Watched{t.at("via"), t.at("b"), folder_id(t.at("b"))}));

  // Notifications name resolved paths; answers use the panel's path.
  ev->queue = {{{t.at("b") + "/new"}, false}, {{"/elsewhere/x"}, false}, {{t.at("b")}, true}};
  const auto touches = w.drain();
  using Folders = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(touches.folders, (Folders{{t.at("via"), {"new"}}}));
  EXPECT_TRUE(touches.lost);
  EXPECT_TRUE(w.drain().folders.empty());
}

TEST(Watch, RenewMovesOnlyTheWatchOfAFolderReplacedUnderItsPath) {
  TempDir t;
  t.mkdir("b");
  t.mkdir("c");
  t.symlink("via", t.at("b"));
  auto [w, ev] = fake_watch();
  w.set_dirs({t.at("via"), t.at("b")});  // one folder, two names, one watch
  ASSERT_EQ(ev->added, std::vector<std::string>{t.at("b")});
  EXPECT_TRUE(w.renew({}).empty()) << "nothing replaced";

  // The link now leads elsewhere: its watch moves, b's stays.
  ::unlink(t.at("via").c_str());
  t.symlink("via", t.at("c"));
  EXPECT_EQ(w.renew({}), std::vector<std::string>{t.at("via")});
  EXPECT_EQ(ev->removed, std::vector<std::string>{t.at("b")});
  EXPECT_EQ(ev->added, (std::vector<std::string>{t.at("b"), t.at("c"), t.at("b")}));
  EXPECT_EQ(w.watched()[0], (Watched{t.at("via"), t.at("c"), folder_id(t.at("c"))}));

  // A watch that ended is placed again even where the same inode stands (a
  // folder made again may get the number of the one deleted).
  ev->queue = {{{t.at("c")}, false, true}};
  const auto touches = w.drain();
  EXPECT_EQ(touches.ended, std::vector<std::string>{t.at("via")});
  EXPECT_EQ(w.renew(touches.ended), std::vector<std::string>{t.at("via")});
  EXPECT_EQ(ev->added.back(), t.at("c"));
}

TEST(Watch, DrainTouchesTheFolderAndTheWatchedFolderAboveIt) {
  TempDir t;
  t.mkdir("p/c");
  auto [w, ev] = fake_watch();
  w.set_dirs({t.at("p"), t.at("p/c")});
  using Folders = std::vector<std::pair<std::string, std::vector<std::string>>>;
  ev->queue = {{{t.at("p/c")}, false}};
  EXPECT_EQ(w.drain().folders, (Folders{{t.at("p"), {"c"}}, {t.at("p/c"), {""}}}));
  // A change inside p/c changes the times of p's entry "c".
  ev->queue = {{{t.at("p/c/x")}, false}, {{t.at("p/c//y/")}, false}};
  EXPECT_EQ(w.drain().folders, (Folders{{t.at("p"), {"c"}}, {t.at("p/c"), {"x", "y"}}}));
}

TEST(Watch, ChangeIsRelistedOnceAfterTheSettleTime) {
  TempDir t;
  t.mkdir("d");
  Harness h({t.at("d")});
  h.at(0ms);  // the first signature is stored, nothing pending
  EXPECT_TRUE(h.loop.pending().empty());

  t.write("d/new");
  h.notify(t.at("d/new"));
  h.at(40ms);
  EXPECT_EQ(h.loop.pending(), std::vector<std::string>{t.at("d")});
  t.write("d/second");  // a burst: does not restart the wait
  h.notify(t.at("d/second"));
  h.at(200ms);
  h.at(239ms);
  EXPECT_TRUE(h.reloads.empty());
  h.at(240ms);
  ASSERT_EQ(h.reloads.size(), 1u);
  EXPECT_EQ(h.reloads[0], std::vector<std::string>{t.at("d")});
  for (int ms = 280; ms < 1000; ms += 40) h.at(std::chrono::milliseconds(ms));
  EXPECT_EQ(h.reloads.size(), 1u) << "re-listed once";
}

TEST(Watch, ChangesMadeWithNotificationsOffAreStillCaught) {
  TempDir t;
  t.write("d/kept", "abc");
  set_mtime(t.at("d"), 1000);  // so that a new name moves the folder's time
  Harness h({t.at("d")});      // nothing is ever notified
  h.at(0ms);
  // A new name changes the folder's own times: read at the next pass.
  t.write("d/new");
  h.at(40ms);
  h.at(240ms);
  ASSERT_EQ(h.reloads.size(), 1u);

  // A file rewritten in place leaves the folder's times alone: the paced
  // readings find it.
  t.write("d/kept", "abcdef");
  const auto changed_at = 280ms;
  auto ms = changed_at;
  for (; h.reloads.size() == 1 && ms < 10000ms; ms += 40ms) h.at(ms);
  EXPECT_EQ(h.reloads.size(), 2u);
  EXPECT_LE(ms - changed_at, SCAN_EVERY_MIN + SETTLE + 2 * PERIOD);

  // With the notifications lost, every folder is read at once.
  t.write("d/kept", "a");
  h.events->queue.push_back({{}, true});
  const auto lost_at = ms;
  for (; h.reloads.size() == 2 && ms < lost_at + 5000ms; ms += 40ms) h.at(ms);
  EXPECT_EQ(h.reloads.size(), 3u);
  EXPECT_LE(ms - lost_at, SETTLE + 2 * PERIOD);
}

TEST(Watch, IdleFolderIsReadSeldom) {
  TempDir t;
  for (int i = 0; i < 50; ++i) t.write("d/f" + std::to_string(i), "x");
  Harness h({t.at("d")});
  const auto span = 4 * SCAN_EVERY_MIN;
  for (auto ms = 0ms; ms < span; ms += 40ms) h.at(ms);
  // A pass every 40 ms; one first reading, then one at most every
  // SCAN_EVERY_MIN.
  EXPECT_GE(h.loop.scans_of(t.at("d")), 2u);
  EXPECT_LE(h.loop.scans_of(t.at("d")), 1u + span / SCAN_EVERY_MIN);
  EXPECT_TRUE(h.reloads.empty());
  // Nothing pending, nothing to read yet: the watcher may sleep long.
  EXPECT_GE(h.loop.pass(h.t0 + span), PERIOD);
}

// A folder too large for one paced reading to fit the credit (30 000
// entries, so that even a fast machine reads it in several turns), with
// nothing ever notified: the readings must still move on, a rewrite in place
// must be caught within the bound the pacing gives, and the thread must
// sleep between the pieces. The clock is made up; the CPU time is this
// thread's, and the bound follows what the readings cost here.
TEST(Watch, PacedReadingsOfALargeFolderKeepTheirBound) {
  TempDir t;
  for (int i = 0; i < 30000; ++i) t.write("d/f" + std::to_string(i), "x");
  const std::string d = t.at("d");
  Harness h({d});
  ASSERT_TRUE(h.run_until([&] { return h.loop.scans_of(d) >= 1; }, 60s));

  const auto passes = h.loop.passes();
  const auto scans = h.loop.scans_of(d);
  const auto idle = 60s;
  h.run_until([] { return false; }, idle);
  EXPECT_LE(h.loop.passes() - passes, static_cast<std::uint64_t>(idle / 1s))
      << "wake-ups in a minute of nothing changing";
  EXPECT_GE(h.loop.scans_of(d) - scans, 2u) << "paced readings in a minute";

  t.write("d/f5000", "rewritten");  // the folder's own times stay as they were
  const auto changed = h.now;
  const auto cpu0 = thread_cpu();
  const auto spent0 = h.spent;
  const auto scans0 = h.loop.scans_of(d);
  const bool caught = h.run_until([&] { return !h.reloads.empty(); }, 30min);
  // What one paced reading cost here, passes included: the bound follows.
  const auto readings = std::max<std::uint64_t>(1, h.loop.scans_of(d) - scans0);
  const auto cpu = (thread_cpu() - cpu0) / readings;
  const auto wall = (h.spent - spent0) / readings;
  ASSERT_TRUE(caught);
  EXPECT_LE(h.now - changed, unreported_change_bound(cpu, wall))
      << "one paced reading: " << std::chrono::duration<double>(cpu).count() << " s of CPU";
}

TEST(Watch, FirstReadingWaitsForTheGateButNotifiedChangesDoNot) {
  TempDir t;
  t.mkdir("d");
  t.mkdir("e");
  auto gate = std::make_shared<ReadGate>();
  {
    // Held: no reading, no busy loop, a notified change is still relisted.
    Harness h({t.at("d")});
    h.loop.hold_first_readings(gate, h.t0 + 1s);
    EXPECT_GT(h.loop.pass(h.t0), PERIOD);
    t.write("d/new");
    h.notify(t.at("d/new"));
    h.at(40ms);
    h.at(240ms);
    EXPECT_EQ(h.reloads, std::vector<std::vector<std::string>>{{t.at("d")}});
    EXPECT_EQ(h.loop.scans_of(t.at("d")), 0u);
    // Opened: the folder is read at once.
    gate->open();
    h.at(280ms);
    EXPECT_EQ(h.loop.scans_of(t.at("d")), 1u);
  }
  // A gate that never opens holds the reading only until its time.
  Harness h({t.at("e")});
  h.loop.hold_first_readings(std::make_shared<ReadGate>(), h.t0 + 1s);
  h.at(0ms);
  EXPECT_EQ(h.loop.scans_of(t.at("e")), 0u);
  h.at(1000ms);
  EXPECT_EQ(h.loop.scans_of(t.at("e")), 1u);
}

TEST(Watch, WakeupEndsTheWaitOnceTheSourceIsAttached) {
  FakeSource source;
  Wakeup wakeup;
  wakeup.ring();  // nothing attached yet: nothing happens
  const auto t0 = WatchLoop::Clock::now();
  source.wait(std::chrono::milliseconds(50));
  EXPECT_GE(WatchLoop::Clock::now() - t0, std::chrono::milliseconds(50));
  wakeup.attach(&source);
  wakeup.ring();  // ends the next wait at once
  const auto t1 = WatchLoop::Clock::now();
  source.wait(std::chrono::seconds(60));
  EXPECT_LT(WatchLoop::Clock::now() - t1, std::chrono::seconds(30));
}

TEST(Watch, ChangeInsideAWatchedSubfolderRelistsTheFolderAbove) {
  TempDir t;
  t.mkdir("p/c");
  set_mtime(t.at("p/c"), 1000);
  Harness h({t.at("p"), t.at("p/c")});
  h.at(0ms);
  t.write("p/c/x");
  h.notify(t.at("p/c/x"));
  h.at(40ms);
  h.at(240ms);
  ASSERT_EQ(h.reloads.size(), 1u);
  EXPECT_EQ(h.reloads[0], (std::vector<std::string>{t.at("p"), t.at("p/c")}));
}

TEST(Watch, UnchangedSignatureDropsTheNotification) {
  TempDir t;
  t.write("d/f", "abc");
  Harness h({t.at("d")});
  h.at(0ms);
  ::chmod(t.at("d/f").c_str(), 0600);
  h.notify(t.at("d/f"));
  h.at(40ms);
  EXPECT_TRUE(h.loop.pending().empty());
  h.at(400ms);
  EXPECT_TRUE(h.reloads.empty());
}

// Names notified once their folder waits for its listing are not looked at
// one by one; the listing still leaves the signature true to each of them, so
// a later notification that changed nothing is dropped and a real change is
// caught.
TEST(Watch, NamesNotifiedWhileTheFolderWaitsKeepItsSignatureTrue) {
  TempDir t;
  t.write("d/f", "abc");
  Harness h({t.at("d")});
  h.at(0ms);
  t.write("d/new");
  h.notify(t.at("d/new"));
  h.at(40ms);
  ASSERT_EQ(h.loop.pending().size(), 1u);
  t.write("d/late", "x");
  ::chmod(t.at("d/f").c_str(), 0600);
  h.notify(t.at("d/late"));
  h.notify(t.at("d/f"));
  h.at(80ms);
  h.at(240ms);
  ASSERT_EQ(h.reloads.size(), 1u);

  for (const char* name : {"d/f", "d/late", "d/new"}) {
    ::chmod(t.at(name).c_str(), 0640);
    h.notify(t.at(name));
  }
  h.at(280ms);
  EXPECT_TRUE(h.loop.pending().empty()) << "only rights changed";
  t.write("d/late", "longer");
  h.notify(t.at("d/late"));
  h.at(320ms);
  EXPECT_EQ(h.loop.pending(), std::vector<std::string>{t.at("d")});
}

TEST(Watch, HoldCollectsChangesUntilCleared) {
  TempDir t;
  t.mkdir("d");
  Harness h({t.at("d")});
  h.at(0ms);
  h.hold->set(true);
  t.write("d/a");
  h.notify(t.at("d/a"));
  h.at(40ms);
  h.at(500ms);
  EXPECT_TRUE(h.reloads.empty());
  EXPECT_EQ(h.loop.pending().size(), 1u);
  h.hold->set(false);
  h.at(540ms);  // 200 ms have long passed: at once
  EXPECT_EQ(h.reloads.size(), 1u);
}

// A copy into a shown folder while the page holds refreshing back: once the
// folder waits to be listed and notifications named a quarter of its
// entries, its watch tells only its end, nothing reads it meanwhile, and
// once the hold is cleared the watch follows every change again before the
// listing, after which the folder is read afresh. A folder with fewer
// changes keeps its watch as it was.
TEST(Watch, AFolderFilledDuringAHoldIsFollowedAgainWhenTheHoldEnds) {
  TempDir t;
  for (int i = 0; i < 8; ++i) {
    t.write("big/old" + std::to_string(i));
    t.write("few/old" + std::to_string(i));
  }
  Harness h({t.at("big"), t.at("few")});
  h.at(0ms);
  ASSERT_EQ(h.loop.scans_of(t.at("big")), 1u);
  h.hold->set(true);
  for (const char* name : {"big/f0", "big/f1", "few/one"}) {
    t.write(name);
    h.notify(t.at(name));
  }
  h.at(40ms);
  using Quieted = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(h.events->quieted, (Quieted{{t.at("big"), true}}));
  // The copy goes on unnotified, and the folder's times change with it.
  for (int i = 0; i < 50; ++i) t.write("big/later" + std::to_string(i));
  set_mtime(t.at("big"), 1700000000);
  for (int ms = 80; ms <= 6000; ms += 40) h.at(std::chrono::milliseconds(ms));
  EXPECT_EQ(h.loop.scans_of(t.at("big")), 1u) << "read while the hold lasted";
  EXPECT_TRUE(h.reloads.empty());

  h.hold->set(false);
  h.at(6040ms);
  EXPECT_EQ(h.events->quieted, (Quieted{{t.at("big"), true}, {t.at("big"), false}}));
  ASSERT_EQ(h.reloads.size(), 1u);
  h.at(6080ms);
  EXPECT_EQ(h.loop.scans_of(t.at("big")), 2u) << "read afresh after its listing";
  // From then on a change is named and listed again, as before the hold.
  t.write("big/f0", "rewritten");
  h.notify(t.at("big/f0"));
  h.at(6120ms);
  h.at(6400ms);
  EXPECT_EQ(h.reloads.size(), 2u);
  h.at(6440ms);
  h.at(7000ms);
  EXPECT_EQ(h.reloads.size(), 2u) << "the fresh reading holds the listed folder";
}

namespace {

// A watcher of the empty folder "d" of `t` whose watch is quiet: a file came
// while the page held refreshing back.
std::unique_ptr<Harness> quiet_watch_of(TempDir& t) {
  t.mkdir("d");
  auto h = std::make_unique<Harness>(std::vector<std::string>{t.at("d")});
  h->at(0ms);
  h->hold->set(true);
  t.write("d/f");
  h->notify(t.at("d/f"));
  h->at(40ms);
  EXPECT_EQ(h->events->quieted.size(), 1u);
  return h;
}

}  // namespace

TEST(Watch, QuietWatchesAreWidenedWhenTheShownFoldersChange) {
  TempDir t;
  t.mkdir("e");
  const auto watcher = quiet_watch_of(t);
  Harness& h = *watcher;
  // The other panel now shows another path, whose watch a kept one may be.
  h.shown = {t.at("d"), t.at("e")};
  h.at(80ms);
  using Quieted = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(h.events->quieted, (Quieted{{t.at("d"), true}, {t.at("d"), false}}));
}

TEST(Watch, AQuietWatchThatCannotBeWidenedIsPlacedAnew) {
  TempDir t;
  const auto watcher = quiet_watch_of(t);
  Harness& h = *watcher;
  h.events->refuse_widening = true;
  h.at(300ms);
  h.hold->set(false);
  h.at(340ms);
  EXPECT_EQ(h.events->removed, std::vector<std::string>{t.at("d")});
  EXPECT_EQ(h.events->added, (std::vector<std::string>{t.at("d"), t.at("d")}));
  EXPECT_EQ(h.reloads.size(), 1u);
}

TEST(Watch, AFailedListingOfAFolderQuietDuringTheHoldIsRetried) {
  TempDir t;
  const auto watcher = quiet_watch_of(t);
  Harness& h = *watcher;
  h.answer = {ReloadOutcome::Kind::Failed, CoreError::io("disk gone")};
  h.at(300ms);
  h.hold->set(false);
  testing::internal::CaptureStderr();
  h.at(340ms);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_EQ(h.reloads.size(), 1u);
  h.answer = {ReloadOutcome::Kind::Emitted, {}};
  h.at(380ms);
  h.at(580ms);
  EXPECT_EQ(h.reloads.size(), 2u) << "its changes went unnamed: listed again";
}

TEST(Watch, NewlyShownFolderIsNotPendingAndOldOneLosesItsWatch) {
  TempDir t;
  t.mkdir("a");
  t.mkdir("b");
  Harness h({t.at("a")});
  h.at(0ms);
  h.shown = {t.at("b")};
  h.at(40ms);
  h.at(400ms);
  EXPECT_TRUE(h.reloads.empty());
  EXPECT_EQ(h.events->removed, std::vector<std::string>{t.at("a")});
  t.write("a/ignored");  // no longer shown
  h.at(440ms);
  h.at(800ms);
  EXPECT_TRUE(h.reloads.empty());
}

TEST(Watch, FailedRelistingIsRetriedWhileTheFolderDiffers) {
  TempDir t;
  t.mkdir("d");
  Harness h({t.at("d")});
  h.answer = {ReloadOutcome::Kind::Failed, CoreError::io("disk gone")};
  h.at(0ms);
  t.write("d/x");
  h.notify(t.at("d/x"));
  h.at(40ms);
  testing::internal::CaptureStderr();
  h.at(240ms);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ks-core: refresh failed (Io: disk gone)\n");
  h.answer = {ReloadOutcome::Kind::Emitted, {}};
  h.at(280ms);  // pending again at once, since the stored signature was kept
  h.at(479ms);
  EXPECT_EQ(h.reloads.size(), 1u);
  h.at(480ms);
  EXPECT_EQ(h.reloads.size(), 2u);
  h.at(520ms);
  h.at(900ms);
  EXPECT_EQ(h.reloads.size(), 2u) << "the emitted listing stored the new signature";
}

// Notifications that cannot be had at start: the service does not open
// (every instance taken), or it opens and the folder's watch cannot be placed
// (watches used up). Changes are still re-listed from the folder's times, what
// is missing is tried again now and then but not at every pass, and once it
// is had, its notifications are used.
TEST(Watch, NotificationsThatCannotBeHadAreTriedAgainWhileChangesAreStillSeen) {
  struct Case {
    const char* what;
    bool opens;  // the service opens, but refuses watches
    const char* said;
  };
  const std::vector<Case> cases = {
      {"the service does not open", false,
       "ks-core: directory watch unavailable (Io: Too many open files (os error 24))\n"},
      {"the watch cannot be placed", true, ""},
  };
  for (const auto& c : cases) {
    TempDir t;
    t.write("d/kept", "abc");
    set_mtime(t.at("d"), 1000);  // so that a new name moves the folder's time
    const std::string d = t.at("d");
    auto events = std::make_shared<FakeSource::Shared>();
    events->refuse = c.opens;
    bool available = false;
    int opens = 0;
    auto open = [&]() -> ks_core::model::Result<std::unique_ptr<ChangeSource>> {
      ++opens;
      if (!c.opens && !available)
        return ks_core::model::fail(CoreError::io("Too many open files (os error 24)"));
      auto source = std::make_unique<FakeSource>();
      source->s = events;
      return source;
    };
    auto attempts = [&] { return c.opens ? events->tries : opens; };
    testing::internal::CaptureStderr();
    ks_test::WatchLoopHarness h(std::make_unique<RetriedSource>(open), {d});
    h.step_until([&] { return h.loop.scans_of(d) >= 1; }, 1s);

    t.write("d/new");
    const auto changed = h.now;
    EXPECT_TRUE(h.step_until([&] { return !h.reloads.empty(); }, 10s)) << c.what;
    EXPECT_LE(h.now - changed, SETTLE + 2 * PERIOD) << c.what;

    const int before = attempts();
    const auto span = 10 * NOTIFY_RETRY_LAST;
    h.step_until([] { return false; }, span);
    EXPECT_GE(attempts() - before, 2) << c.what << ": tried again";
    EXPECT_LE(attempts() - before, span / NOTIFY_RETRY_FIRST) << c.what << ": not at every pass";
    EXPECT_TRUE(events->added.empty()) << c.what;

    available = true;
    events->refuse = false;
    EXPECT_TRUE(h.step_until([&] { return !events->added.empty(); }, 2 * NOTIFY_RETRY_LAST))
        << c.what;
    EXPECT_EQ(events->added, std::vector<std::string>{d}) << c.what;
    // A rewrite in place leaves the folder's times as they were: only the
    // notification tells, at the next pass.
    ASSERT_TRUE(h.loop.pending().empty()) << c.what;
    t.write("d/kept", "rewritten");
    events->queue.push_back({{d + "/kept"}, false});
    h.now += PERIOD;
    h.loop.pass(h.t0 + h.now);
    EXPECT_TRUE(events->queue.empty()) << c.what << ": the notification was taken";
    EXPECT_EQ(h.loop.pending(), std::vector<std::string>{d}) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.what;
  }
}

bool watch_thread_runs() {
  auto n = ks_test::thread_names();
  return std::find(n.begin(), n.end(), "ks-dir-watch") != n.end();
}

TEST(Watch, ThreadRelistsAndEmitsThroughTheCallbacksUntilItIsStopped) {
  TempDir t;
  t.mkdir("d");
  std::mutex mu;
  std::vector<int> emitted;
  int reloads = 0;
  {
    auto watcher = spawn_listing_watch(
        fake_opener(), [&] { return std::vector<std::string>{t.at("d")}; },
        [&](const std::vector<std::string>&) -> ks_core::model::Result<std::optional<int>> {
          std::lock_guard lock(mu);
          return ++reloads;
        },
        [&](int snap) {
          std::lock_guard lock(mu);
          emitted.push_back(snap);
        });
    ASSERT_TRUE(ks_test::wait_until(watch_thread_runs));
    // The thread stores the first signature on its first pass; create until it notices.
    int i = 0;
    EXPECT_TRUE(ks_test::wait_until([&] {
      if (i < 200) t.write("d/f" + std::to_string(i++));
      std::lock_guard lock(mu);
      return !emitted.empty();
    }));
    std::lock_guard lock(mu);
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(emitted[0], 1);
  }
  // Gone with its owner: asked to stop while it waits, and joined.
  EXPECT_FALSE(watch_thread_runs());
  const int seen = reloads;  // nobody else touches it now
  t.write("d/after");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reloads, seen) << "no callback after the stop";
}

// Every inotify instance taken when the program starts: the thread says so
// once, still re-lists what changes, and tries the service again.
TEST(Watch, ThreadWithoutNotificationsStillRelistsAndSaysSoOnce) {
  TempDir t;
  t.mkdir("d");
  std::atomic<int> opened{0};
  std::atomic<int> emitted{0};
  testing::internal::CaptureStderr();
  {
    auto watcher = spawn_listing_watch(
        [&]() -> ks_core::model::Result<std::unique_ptr<ChangeSource>> {
          ++opened;
          return ks_core::model::fail(CoreError::io("Too many open files (os error 24)"));
        },
        [&] { return std::vector<std::string>{t.at("d")}; },
        [](const std::vector<std::string>&) -> ks_core::model::Result<std::optional<int>> {
          return 1;
        },
        [&](int) { ++emitted; });
    // The first signature is stored on the first pass; create until a
    // change is seen.
    int i = 0;
    EXPECT_TRUE(ks_test::wait_until([&] {
      if (i < 200) t.write("d/f" + std::to_string(i++));
      return emitted.load() > 0;
    }));
    EXPECT_TRUE(ks_test::wait_until([&] { return opened.load() >= 2; })) << "tried again";
    EXPECT_TRUE(watch_thread_runs());
    watcher.hold->set(true);
    EXPECT_TRUE(watcher.hold->get());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ks-core: directory watch unavailable (Io: Too many open files (os error 24))\n");
}

namespace {

// Whether the watch of `canonical` is quiet now, as the fake source was told.
bool narrowed(const Harness& h, const std::string& canonical) {
  bool on = false;
  for (const auto& [c, q] : h.events->quieted) {
    if (c == canonical) on = q;
  }
  return on;
}

// A change inside a watched folder, notified unless its watch is quiet.
void change(Harness& h, TempDir& t, const std::string& name, std::string_view bytes = {}) {
  t.write(name, bytes);
  const auto folder = ks_core::paths::parent(t.at(name));
  if (!narrowed(h, *folder)) h.notify(t.at(name));
}

}  // namespace

// While a watch is quiet the watcher still waits between passes.
TEST(Watch, AQuietFolderLetsTheWatcherWait) {
  TempDir t;
  const auto watcher = quiet_watch_of(t);
  Harness& h = *watcher;
  for (int ms = 80; ms <= 2000; ms += 40) h.at(std::chrono::milliseconds(ms));
  EXPECT_GT(h.loop.pass(h.t0 + 2040ms), WatchLoop::Clock::duration::zero());
  h.now = 2080ms;
  const auto before = h.loop.passes();
  (void)h.run_until([] { return false; }, 400ms);
  EXPECT_LE(h.loop.passes() - before, 12u) << "passes in 400 ms of a hold";
}

// The page clears the hold while the pass that quiets a watch runs, and the
// next operation holds refreshing back again before the next pass: a file
// another program adds meanwhile is listed after that hold.
TEST(Watch, AHoldClearedDuringAPassLeavesNoWatchQuiet) {
  TempDir t;
  for (int i = 0; i < 8; ++i) t.write("d/old" + std::to_string(i));
  Harness h({t.at("d")});
  h.at(0ms);
  h.hold->set(true);
  change(h, t, "d/n1");
  h.at(40ms);
  ASSERT_TRUE(h.events->quieted.empty());
  h.events->on_quiet = [&](bool on) {
    if (on) h.hold->set(false);
  };
  change(h, t, "d/n2");
  h.at(300ms);
  h.events->on_quiet = nullptr;
  h.hold->set(true);
  const std::size_t listed = h.reloads.size();
  for (int ms = 340; ms <= 600; ms += 40) {
    if (ms == 400) change(h, t, "d/theirs");
    h.at(std::chrono::milliseconds(ms));
  }
  h.hold->set(false);
  for (int ms = 640; ms <= 1200; ms += 40) h.at(std::chrono::milliseconds(ms));
  EXPECT_GT(h.reloads.size(), listed) << "d/theirs listed after the hold";
}

// A folder shown inside another shown folder: its entry there changes when
// a file is added to it while its watch is quiet, and that listing shows it
// after the hold as it did before.
TEST(Watch, AQuietFolderStillTouchesItsEntryAbove) {
  TempDir t;
  for (int i = 0; i < 4; ++i) t.write("d/f" + std::to_string(i), "old");
  set_mtime(t.at("d"), 1700000000);
  Harness h({t.path(), t.at("d")});
  h.at(0ms);
  h.hold->set(true);
  change(h, t, "d/f0", "rewritten in place");  // the folder's times stay
  h.at(40ms);
  ASSERT_TRUE(narrowed(h, t.at("d")));
  change(h, t, "d/new");  // now they change
  for (int ms = 80; ms <= 400; ms += 40) h.at(std::chrono::milliseconds(ms));
  h.hold->set(false);
  for (int ms = 440; ms <= 1000; ms += 40) h.at(std::chrono::milliseconds(ms));
  ASSERT_FALSE(h.reloads.empty());
  EXPECT_TRUE(std::ranges::any_of(h.reloads, [&](const auto& r) {
    return std::ranges::find(r, t.path()) != r.end();
  })) << "the folder above, whose entry of d changed, is listed again";
}
