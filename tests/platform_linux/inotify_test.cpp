#include "platform_linux/inotify.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/watch_retry.hpp"
#include "support/job_fixtures.hpp"
#include "support/watch_loop.hpp"

using ks_core::watch::DirWatch;
using ks_test::TempDir;
using namespace std::chrono_literals;

namespace {

// Drains until `path` is reported; answers everything reported meanwhile.
std::vector<std::string> drain_until(DirWatch& w, const std::string& path) {
  std::vector<std::string> got;
  const bool seen = ks_test::wait_until([&] {
    for (auto& [folder, names] : w.drain().folders) got.push_back(folder);
    return std::find(got.begin(), got.end(), path) != got.end();
  });
  EXPECT_TRUE(seen) << path;
  return got;
}

using Harness = ks_test::WatchLoopHarness;

// The watcher's loop on `dir` over inotify, its first reading done.
std::unique_ptr<Harness> watch_over_inotify(const std::string& dir) {
  auto source = ks_platform_linux::inotify::open_source();
  if (!source) return nullptr;
  auto h = std::make_unique<Harness>(std::move(*source), std::vector<std::string>{dir});
  if (!h->run_until([&] { return h->loop.scans_of(dir) >= 1; }, 10s)) return nullptr;
  return h;
}

// Rewrites `file` in place with another size. The folder's own times stay as
// they were, so only a notification can tell the watcher soon, well before
// its next paced reading (passes go PERIOD apart here, the last reading was
// a moment ago): answers whether the folder is re-listed within the settle
// time and two passes.
bool rewrite_is_seen_at_once(Harness& h, const std::string& file) {
  using ks_core::watch::PERIOD;
  using ks_core::watch::SETTLE;
  if (!h.step_until([&] { return h.loop.pending().empty(); }, 1s)) return false;
  h.reloads.clear();
  ks_test::write_file(file, "rewritten, and longer");
  h.loop.dir_watch().source().wait(5s);  // at once when a notification came
  const auto until = h.now + SETTLE + 2 * PERIOD;
  h.step_until([&] { return !h.reloads.empty() || h.now > until; }, 1s);
  return !h.reloads.empty();
}

// What went wrong when the folder `dir` of the watcher `h` is replaced by
// `replace`, which leaves a file "g" in what now stands there; "" when it is
// re-listed and then watched again.
std::string after_replacing(Harness& h, const std::string& dir,
                            const std::function<void()>& replace) {
  h.reloads.clear();
  replace();
  if (!h.step_until([&] { return !h.reloads.empty(); }, 1s)) return "not re-listed";
  if (!rewrite_is_seen_at_once(h, dir + "/g")) return "a rewrite in place is not notified";
  return "";
}

// Runs `body` in a child of its own mount namespace (mounts made there go
// with it) and answers what it answered; "cannot mount" where this system
// gives no such namespace.
std::string in_mount_namespace(const std::function<std::string()>& body) {
  return ks_test::in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "cannot mount";
    return body();
  });
}

// Whether an inotify instance of this process watches the inode `ino` (as
// the kernel lists its watches in /proc/self/fdinfo).
bool watched_here(ino_t ino) {
  char mark[40];
  std::snprintf(mark, sizeof mark, " ino:%lx ", static_cast<unsigned long>(ino));
  for (const auto& fd : ks_test::list_names("/proc/self/fdinfo")) {
    if (ks_test::file_text("/proc/self/fdinfo/" + fd).find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(Inotify, ReportsAChangeAndForgetsAnUnshownFolder) {
  TempDir t;
  t.mkdir("a");
  t.mkdir("b");
  auto source = ks_platform_linux::inotify::open_source();
  ASSERT_TRUE(source) << source.error().display();
  DirWatch w(std::move(*source));
  w.set_dirs({t.at("a")});
  t.write("a/new");
  EXPECT_EQ(drain_until(w, t.at("a")), std::vector<std::string>{t.at("a")});

  w.set_dirs({t.at("b")});
  t.write("a/later");
  t.write("b/mark");  // arrives after anything from a/ would have
  const auto got = drain_until(w, t.at("b"));
  EXPECT_EQ(std::count(got.begin(), got.end(), t.at("a")), 0);
}

TEST(Inotify, WaitEndsWhenANotificationArrivesOrWhenWoken) {
  TempDir t;
  t.mkdir("a");
  auto source = ks_platform_linux::inotify::open_source();
  ASSERT_TRUE(source) << source.error().display();
  ks_core::watch::ChangeSource& s = **source;
  ASSERT_TRUE(s.add(t.at("a")));
  using Clock = std::chrono::steady_clock;
  auto waited = [&] {
    const auto t0 = Clock::now();
    s.wait(std::chrono::seconds(60));
    return Clock::now() - t0;
  };
  t.write("a/new");
  EXPECT_LT(waited(), std::chrono::seconds(30));
  EXPECT_FALSE(s.take().empty());
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.wake();
  });
  EXPECT_LT(waited(), std::chrono::seconds(30));
  waker.join();
  EXPECT_TRUE(s.take().empty());
}

// Builds do it to their output folders: the shown folder goes and another
// is made under its name. The kernel's watch went with the old one (or
// followed it away); the watcher places it again and re-lists the folder.
TEST(Inotify, ShownFolderReplacedUnderItsNameIsWatchedAgain) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> replace;
  };
  const std::vector<Case> cases = {
      {"deleted and made again",
       [](const TempDir& t) {
         ks_test::remove_tree(t.at("d"));
         t.write("d/g", "x");
       }},
      {"renamed away, a new one made",
       [](const TempDir& t) {
         ASSERT_EQ(::rename(t.at("d").c_str(), t.at("d.old").c_str()), 0);
         t.write("d/g", "x");
       }},
  };
  for (const auto& c : cases) {
    TempDir t;
    t.write("d/f", "abc");
    auto h = watch_over_inotify(t.at("d"));
    ASSERT_TRUE(h) << c.what;
    EXPECT_EQ(after_replacing(*h, t.at("d"), [&] { c.replace(t); }), "") << c.what;
  }
}

// A file system mounted over the shown folder, then unmounted from it: each
// time the folder now standing at the path is re-listed and watched. Mounted
// in a mount namespace of the test's own, which ends with it.
TEST(Inotify, FileSystemMountedOverTheShownFolderIsWatched) {
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir t;
  t.write("d/f", "abc");
  const std::string d = t.at("d");
  const std::string got = in_mount_namespace([&]() -> std::string {
    auto h = watch_over_inotify(d);
    if (!h) return "no watcher";
    const std::string mounted = after_replacing(*h, d, [&] {
      if (::mount("tmpfs", d.c_str(), "tmpfs", 0, "size=1m") == 0)
        ks_test::write_file(d + "/g", "x");
    });
    if (!mounted.empty()) return "mounted over: " + mounted;
    h->reloads.clear();
    if (::umount(d.c_str()) != 0) return "cannot unmount";
    if (!h->step_until([&] { return !h->reloads.empty(); }, 1s)) return "unmounted: not re-listed";
    if (!rewrite_is_seen_at_once(*h, d + "/f")) return "unmounted: a rewrite is not notified";
    return "";
  });
  if (got == "cannot mount") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(got, "");
}

// Every inotify instance the user may have is taken when the watcher starts
// (a desktop full of programs that watch files): it says so once, still
// re-lists a new file in the shown folder, and once instances are free again
// it opens one, watches the folder and is told of changes. The instances are
// used up by a child running as another user, so that nothing else running
// here as this user is refused one meanwhile.
TEST(Inotify, InstancesUsedUpAtStartAreTakenUpOnceFreed) {
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  const long limit =
      std::atol(ks_test::file_text("/proc/sys/fs/inotify/max_user_instances").c_str());
  if (limit <= 0 || limit > 8192)
    GTEST_SKIP() << "this system allows " << limit << " inotify instances a user";
  TempDir t;
  t.write("d/kept", "abc");
  ::chmod(t.path().c_str(), 0755);
  t.give_to_nobody();
  const std::string d = t.at("d");
  const std::string said = t.at("stderr");
  const std::string got = ks_test::as_nobody([&]() -> std::string {
    std::vector<int> taken;
    for (;;) {
      const int fd = ::inotify_init1(IN_CLOEXEC);
      if (fd < 0) break;
      taken.push_back(fd);
      if (taken.size() > static_cast<std::size_t>(limit)) return "no limit on instances";
    }
    // Refused for the instances, not for want of descriptors.
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spare < 0) return "descriptors ran out first";
    ::close(spare);
    const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0 || ::dup2(err, 2) < 0) return "cannot take standard error";

    Harness h(
        std::make_unique<ks_core::watch::RetriedSource>(ks_platform_linux::inotify::open_source),
        {d});
    if (!h.step_until([&] { return h.loop.scans_of(d) >= 1; }, 10s)) return "no first reading";
    ks_test::write_file(d + "/new", "x");
    if (!h.step_until([&] { return !h.reloads.empty(); }, 10s))
      return "a new file is not seen without notifications";

    for (const int fd : taken) ::close(fd);
    const ino_t ino = ks_core::watch::folder_id(d)->ino;
    if (!h.step_until([&] { return watched_here(ino); }, 4 * ks_core::watch::NOTIFY_RETRY_LAST))
      return "the folder is not watched once instances are free";
    if (!rewrite_is_seen_at_once(h, d + "/kept")) return "a rewrite in place is not notified";
    return "";
  });
  EXPECT_EQ(got, "");
  EXPECT_EQ(ks_test::file_text(said),
            "ks-core: directory watch unavailable (Io: Too many open files (os error 24))\n");
}

// A quiet watch tells nothing of what changes inside its folder, still tells
// its end, and follows every change again once widened. It is never changed
// in place on a folder that stands at the place only since the watch was
// placed: widening then places the watch anew, on what stands there.
TEST(Inotify, AQuietWatchTellsOnlyTheFolderItsEnd) {
  TempDir t;
  t.mkdir("a");
  t.mkdir("b");
  t.write("a/x", "old");
  auto source = ks_platform_linux::inotify::open_source();
  ASSERT_TRUE(source) << source.error().display();
  DirWatch w(std::move(*source));
  w.set_dirs({t.at("a"), t.at("b")});
  ASSERT_TRUE(w.quiet(t.at("a"), true));
  t.write("a/new");
  t.write("a/x", "rewritten");
  ::chmod(t.at("a/x").c_str(), 0600);
  t.write("b/mark");  // arrives after anything from a/ would have
  auto got = drain_until(w, t.at("b"));
  EXPECT_EQ(std::count(got.begin(), got.end(), t.at("a")), 0);

  ASSERT_TRUE(w.quiet(t.at("a"), false));
  t.write("a/x", "again");
  EXPECT_EQ(drain_until(w, t.at("a")), std::vector<std::string>{t.at("a")});

  ASSERT_TRUE(w.quiet(t.at("a"), true));
  ASSERT_EQ(::rename(t.at("a").c_str(), t.at("gone").c_str()), 0);
  t.mkdir("a");
  std::vector<std::string> ended;
  EXPECT_TRUE(ks_test::wait_until([&] {
    for (auto& path : w.drain().ended) ended.push_back(path);
    return !ended.empty();
  }));
  EXPECT_EQ(ended, std::vector<std::string>{t.at("a")});
  const ks_core::watch::Watched placed_on = w.watched().front();
  EXPECT_FALSE(w.source().quiet(placed_on, false)) << "another folder stands there now";
  EXPECT_FALSE(watched_here(ks_core::watch::folder_id(t.at("a"))->ino));
  EXPECT_TRUE(w.quiet(t.at("a"), false));
  t.write("a/g");
  EXPECT_EQ(drain_until(w, t.at("a")), std::vector<std::string>{t.at("a")});
}
