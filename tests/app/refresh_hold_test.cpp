// The page's refresh hold reaches the directory watcher of a running App:
// while it is on, a change in a shown folder sends no "listing"; once it is
// off, the change is listed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ks_app {
namespace {

class ListingHost final : public HostPort {
 public:
  void emit(std::string_view name, std::string) override {
    if (name != "listing") return;
    std::lock_guard lock(mu);
    ++listings;
  }
  void choose_folder(std::string, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  int count() {
    std::lock_guard lock(mu);
    return listings;
  }

 private:
  std::mutex mu;
  int listings = 0;
};

TEST(RefreshHold, HeldChangesAreListedOnlyAfterTheHoldEnds) {
  // The watcher and the pumps are detached threads holding the App by
  // reference for the life of the process, so the test runs in a process of
  // its own and ends it without destructors.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ks_test::TempDir tree;
        tree.mkdir("left");
        tree.mkdir("config");
        ListingHost host;
        AppOptions options;
        options.start_folder = tree.at("left");
        options.paths = SettingsPaths::in(tree.at("config"));
        options.background = true;
        auto app = App::create(std::move(options), host);
        if (!app) std::_Exit(2);
        (*app)->setup();
        auto call = [&](std::string_view payload) {
          auto r = (*app)->dispatcher().call("panel_hold_refresh", payload);
          return r && r->ok;
        };
        // Let the watcher store the folder as it is before anything changes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int before = host.count();
        if (!call(R"({"on":true})")) std::_Exit(3);
        tree.write("left/new.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const int held = host.count() - before;
        if (!call(R"({"on":false})")) std::_Exit(4);
        const bool listed = ks_test::wait_until([&] { return host.count() > before; });
        if (held != 0) std::fprintf(stderr, "%d listings while held\n", held);
        if (!listed) std::fprintf(stderr, "no listing after the hold ended\n");
        ks_test::remove_tree(tree.path());
        std::fflush(nullptr);
        std::_Exit(held == 0 && listed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ks_app
