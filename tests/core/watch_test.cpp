#include "core/watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "support/job_fixtures.hpp"

using namespace ks_core::watch;
using ks_core::model::CoreError;
using ks_test::TempTree;
using namespace std::chrono_literals;

namespace {

// Records the watches placed and hands out queued notifications.
struct FakeSource final : ChangeSource {
  struct Shared {
    std::vector<std::string> added, removed;
    std::vector<Notification> queue;
  };
  std::shared_ptr<Shared> s = std::make_shared<Shared>();
  bool add(const std::string& c) override {
    s->added.push_back(c);
    return true;
  }
  void remove(const std::string& c) override { s->removed.push_back(c); }
  std::vector<Notification> take() override { return std::exchange(s->queue, {}); }
};

struct Harness {
  FakeSource* source = new FakeSource;
  std::shared_ptr<FakeSource::Shared> events = source->s;
  std::shared_ptr<RefreshHold> hold = std::make_shared<RefreshHold>();
  std::vector<std::string> shown;
  std::vector<std::vector<std::string>> reloads;
  ReloadOutcome answer{ReloadOutcome::Kind::Emitted, {}};
  WatchLoop loop;
  WatchLoop::Clock::time_point t0 = WatchLoop::Clock::now();

  explicit Harness(std::vector<std::string> dirs)
      : shown(std::move(dirs)),
        loop(DirWatch(std::unique_ptr<ChangeSource>(source)), hold, [this] { return shown; },
             [this](const std::vector<std::string>& d) {
               reloads.push_back(d);
               return answer;
             }) {}

  void at(std::chrono::milliseconds ms) { loop.pass(t0 + ms); }
  void notify(const std::string& path) { events->queue.push_back({{path}, false}); }
};

OpenSource fake_opener() {
  return []() -> ks_core::model::Result<std::unique_ptr<ChangeSource>> {
    return std::make_unique<FakeSource>();
  };
}

}  // namespace

TEST(Watch, SignatureListsEntriesSortedWithKindSizeAndSeconds) {
  TempTree t;
  t.file("b.txt", "12345");
  t.dir("a-dir");
  t.link("c-link", "b.txt");
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ::utimensat(AT_FDCWD, t.path("b.txt").c_str(), times, 0);
  auto sig = dir_signature(t.root());
  ASSERT_EQ(sig.size(), 3u);
  EXPECT_EQ(sig[0].substr(0, 8), "a-dir\td\t");
  EXPECT_EQ(sig[1], "b.txt\tf\t5\t1700000000");
  EXPECT_EQ(sig[2].substr(0, 11), "c-link\tl\t5\t") << "a link's own size";
  EXPECT_TRUE(dir_signature(t.path("missing")).empty());
}

TEST(Watch, SetDirsWatchesEachFolderOnceAtItsResolvedPlace) {
  TempTree t;
  t.dir("a");
  t.dir("b");
  t.link("via", t.path("b"));
  auto* src = new FakeSource;
  auto ev = src->s;
  DirWatch w{std::unique_ptr<ChangeSource>(src)};

  w.set_dirs({t.path("a"), t.path("a") + "/"});  // both panels on one folder
  EXPECT_EQ(ev->added, std::vector<std::string>{t.path("a")});
  EXPECT_EQ(w.watched().size(), 1u);

  w.set_dirs({t.path("a")});
  EXPECT_EQ(ev->added.size(), 1u) << "an unchanged set touches nothing";

  w.set_dirs({t.path("via")});  // the panel switched folders
  EXPECT_EQ(ev->removed, std::vector<std::string>{t.path("a")});
  EXPECT_EQ(ev->added.back(), t.path("b"));
  EXPECT_EQ(w.watched()[0], (Watched{t.path("via"), t.path("b")}));

  // Notifications name resolved paths; answers use the panel's path.
  ev->queue = {{{t.path("b") + "/new"}, false}, {{"/elsewhere/x"}, false}, {{t.path("b")}, true}};
  EXPECT_EQ(w.drain(), std::vector<std::string>{t.path("via")});
  EXPECT_TRUE(w.drain().empty());
}

TEST(Watch, DrainTouchesTheFolderAndTheWatchedFolderAboveIt) {
  TempTree t;
  t.dir("p/c");
  auto* src = new FakeSource;
  auto ev = src->s;
  DirWatch w{std::unique_ptr<ChangeSource>(src)};
  w.set_dirs({t.path("p"), t.path("p/c")});
  ev->queue = {{{t.path("p/c")}, false}};
  EXPECT_EQ(w.drain(), (std::vector<std::string>{t.path("p"), t.path("p/c")}));
}

TEST(Watch, ChangeIsRelistedOnceAfterTheSettleTime) {
  TempTree t;
  t.dir("d");
  Harness h({t.path("d")});
  h.at(0ms);  // the first signature is stored, nothing pending
  EXPECT_TRUE(h.loop.pending().empty());

  t.file("d/new");
  h.notify(t.path("d/new"));
  h.at(40ms);
  EXPECT_EQ(h.loop.pending(), std::vector<std::string>{t.path("d")});
  t.file("d/second");  // a burst: does not restart the wait
  h.at(200ms);
  h.at(239ms);
  EXPECT_TRUE(h.reloads.empty());
  h.at(240ms);
  ASSERT_EQ(h.reloads.size(), 1u);
  EXPECT_EQ(h.reloads[0], std::vector<std::string>{t.path("d")});
  for (int ms = 280; ms < 1000; ms += 40) h.at(std::chrono::milliseconds(ms));
  EXPECT_EQ(h.reloads.size(), 1u) << "re-listed once";
}

TEST(Watch, SignatureCatchesChangesWithoutNotifications) {
  TempTree t;
  t.dir("d");
  Harness h({t.path("d")});
  h.at(0ms);
  t.file("d/quiet");
  h.at(40ms);
  h.at(240ms);
  EXPECT_EQ(h.reloads.size(), 1u);
}

TEST(Watch, UnchangedSignatureDropsTheNotification) {
  TempTree t;
  t.file("d/f", "abc");
  Harness h({t.path("d")});
  h.at(0ms);
  ::chmod(t.path("d/f").c_str(), 0600);
  h.notify(t.path("d/f"));
  h.at(40ms);
  EXPECT_TRUE(h.loop.pending().empty());
  h.at(400ms);
  EXPECT_TRUE(h.reloads.empty());
}

TEST(Watch, HoldCollectsChangesUntilCleared) {
  TempTree t;
  t.dir("d");
  Harness h({t.path("d")});
  h.at(0ms);
  h.hold->set(true);
  t.file("d/a");
  h.at(40ms);
  h.at(500ms);
  EXPECT_TRUE(h.reloads.empty());
  EXPECT_EQ(h.loop.pending().size(), 1u);
  h.hold->set(false);
  h.at(540ms);  // 200 ms have long passed: at once
  EXPECT_EQ(h.reloads.size(), 1u);
}

TEST(Watch, NewlyShownFolderIsNotPendingAndOldOneLosesItsWatch) {
  TempTree t;
  t.dir("a");
  t.dir("b");
  Harness h({t.path("a")});
  h.at(0ms);
  h.shown = {t.path("b")};
  h.at(40ms);
  h.at(400ms);
  EXPECT_TRUE(h.reloads.empty());
  EXPECT_EQ(h.events->removed, std::vector<std::string>{t.path("a")});
  t.file("a/ignored");  // no longer shown
  h.at(440ms);
  h.at(800ms);
  EXPECT_TRUE(h.reloads.empty());
}

TEST(Watch, FailedRelistingIsRetriedWhileTheFolderDiffers) {
  TempTree t;
  t.dir("d");
  Harness h({t.path("d")});
  h.answer = {ReloadOutcome::Kind::Failed, CoreError::io("disk gone")};
  h.at(0ms);
  t.file("d/x");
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

TEST(Watch, ThreadRelistsAndEmitsThroughTheCallbacks) {
  TempTree t;
  t.dir("d");
  std::mutex mu;
  std::vector<int> emitted;
  int reloads = 0;
  auto hold = spawn_listing_watch(
      fake_opener(), [&] { return std::vector<std::string>{t.path("d")}; },
      [&](const std::vector<std::string>&) -> ks_core::model::Result<std::optional<int>> {
        std::lock_guard lock(mu);
        return ++reloads;
      },
      [&](int snap) {
        std::lock_guard lock(mu);
        emitted.push_back(snap);
      });
  ASSERT_TRUE(ks_test::wait_until([] {
    auto n = ks_test::thread_names();
    return std::find(n.begin(), n.end(), "ks-dir-watch") != n.end();
  }));
  // The thread stores the first signature on its first pass; create until it notices.
  int i = 0;
  ASSERT_TRUE(ks_test::wait_until([&] {
    if (i < 200) t.file("d/f" + std::to_string(i++));
    std::lock_guard lock(mu);
    return !emitted.empty();
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(emitted[0], 1);
  (void)hold;
}

TEST(Watch, ThreadEndsWhenItsSourceCannotBeOpened) {
  std::atomic<int> opened{0};
  auto hold = spawn_listing_watch(
      [&]() -> ks_core::model::Result<std::unique_ptr<ChangeSource>> {
        ++opened;
        return ks_core::model::fail(CoreError::io("Too many open files (os error 24)"));
      },
      [] { return std::vector<std::string>{}; },
      [](const std::vector<std::string>&) -> ks_core::model::Result<std::optional<int>> {
        return 0;
      },
      [](int) {});
  ASSERT_TRUE(ks_test::wait_until([&] { return opened.load() == 1; }));
  EXPECT_TRUE(ks_test::wait_until([] {
    auto n = ks_test::thread_names();
    return std::find(n.begin(), n.end(), "ks-dir-watch") == n.end();
  }));
  hold->set(true);  // the hold still works without a thread behind it
  EXPECT_TRUE(hold->get());
}
