#include "core/watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "support/job_fixtures.hpp"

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
  TempDir t;
  t.write("b.txt", "12345");
  t.mkdir("a-dir");
  t.symlink("c-link", "b.txt");
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ::utimensat(AT_FDCWD, t.at("b.txt").c_str(), times, 0);
  auto sig = dir_signature(t.path());
  ASSERT_EQ(sig.size(), 3u);
  EXPECT_EQ(sig[0].substr(0, 8), "a-dir\td\t");
  EXPECT_EQ(sig[1], "b.txt\tf\t5\t1700000000");
  EXPECT_EQ(sig[2].substr(0, 11), "c-link\tl\t5\t") << "a link's own size";
  EXPECT_TRUE(dir_signature(t.at("missing")).empty());
}

TEST(Watch, SetDirsWatchesEachFolderOnceAtItsResolvedPlace) {
  TempDir t;
  t.mkdir("a");
  t.mkdir("b");
  t.symlink("via", t.at("b"));
  auto* src = new FakeSource;
  auto ev = src->s;
  DirWatch w{std::unique_ptr<ChangeSource>(src)};

  w.set_dirs({t.at("a"), t.at("a") + "/"});  // both panels on one folder
  EXPECT_EQ(ev->added, std::vector<std::string>{t.at("a")});
  EXPECT_EQ(w.watched().size(), 1u);

  w.set_dirs({t.at("a")});
  EXPECT_EQ(ev->added.size(), 1u) << "an unchanged set touches nothing";

  w.set_dirs({t.at("via")});  // the panel switched folders
  EXPECT_EQ(ev->removed, std::vector<std::string>{t.at("a")});
  EXPECT_EQ(ev->added.back(), t.at("b"));
  EXPECT_EQ(w.watched()[0], (Watched{t.at("via"), t.at("b")}));

  // Notifications name resolved paths; answers use the panel's path.
  ev->queue = {{{t.at("b") + "/new"}, false}, {{"/elsewhere/x"}, false}, {{t.at("b")}, true}};
  EXPECT_EQ(w.drain(), std::vector<std::string>{t.at("via")});
  EXPECT_TRUE(w.drain().empty());
}

TEST(Watch, DrainTouchesTheFolderAndTheWatchedFolderAboveIt) {
  TempDir t;
  t.mkdir("p/c");
  auto* src = new FakeSource;
  auto ev = src->s;
  DirWatch w{std::unique_ptr<ChangeSource>(src)};
  w.set_dirs({t.at("p"), t.at("p/c")});
  ev->queue = {{{t.at("p/c")}, false}};
  EXPECT_EQ(w.drain(), (std::vector<std::string>{t.at("p"), t.at("p/c")}));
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
  h.at(200ms);
  h.at(239ms);
  EXPECT_TRUE(h.reloads.empty());
  h.at(240ms);
  ASSERT_EQ(h.reloads.size(), 1u);
  EXPECT_EQ(h.reloads[0], std::vector<std::string>{t.at("d")});
  for (int ms = 280; ms < 1000; ms += 40) h.at(std::chrono::milliseconds(ms));
  EXPECT_EQ(h.reloads.size(), 1u) << "re-listed once";
}

TEST(Watch, SignatureCatchesChangesWithoutNotifications) {
  TempDir t;
  t.mkdir("d");
  Harness h({t.at("d")});
  h.at(0ms);
  t.write("d/quiet");
  h.at(40ms);
  h.at(240ms);
  EXPECT_EQ(h.reloads.size(), 1u);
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

TEST(Watch, HoldCollectsChangesUntilCleared) {
  TempDir t;
  t.mkdir("d");
  Harness h({t.at("d")});
  h.at(0ms);
  h.hold->set(true);
  t.write("d/a");
  h.at(40ms);
  h.at(500ms);
  EXPECT_TRUE(h.reloads.empty());
  EXPECT_EQ(h.loop.pending().size(), 1u);
  h.hold->set(false);
  h.at(540ms);  // 200 ms have long passed: at once
  EXPECT_EQ(h.reloads.size(), 1u);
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
  // The watch thread runs for the life of its process and keeps calling the
  // callbacks, which refer to this test's locals: the test runs in a process
  // of its own, so that the thread ends with it instead of outliving them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir t;
        t.mkdir("d");
        std::mutex mu;
        std::vector<int> emitted;
        int reloads = 0;
        auto hold = spawn_listing_watch(
            fake_opener(), [&] { return std::vector<std::string>{t.at("d")}; },
            [&](const std::vector<std::string>&) -> ks_core::model::Result<std::optional<int>> {
              std::lock_guard lock(mu);
              return ++reloads;
            },
            [&](int snap) {
              std::lock_guard lock(mu);
              emitted.push_back(snap);
            });
        const bool started = ks_test::wait_until([] {
          auto n = ks_test::thread_names();
          return std::find(n.begin(), n.end(), "ks-dir-watch") != n.end();
        });
        // The thread stores the first signature on its first pass; create until it notices.
        int i = 0;
        const bool noticed = started && ks_test::wait_until([&] {
                               if (i < 200) t.write("d/f" + std::to_string(i++));
                               std::lock_guard lock(mu);
                               return !emitted.empty();
                             });
        int first = -1;
        {
          std::lock_guard lock(mu);
          if (noticed) first = emitted[0];
        }
        (void)hold;
        if (!started) std::fprintf(stderr, "no ks-dir-watch thread\n");
        if (first != 1) std::fprintf(stderr, "first emitted listing: %d\n", first);
        // No destructor may run while the thread still calls the callbacks:
        // the folder goes by hand, then the process ends at once.
        ks_test::remove_tree(t.path());
        std::_Exit(first == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
