// The page's refresh hold reaches the directory watcher of a running App:
// while it is on, a change in a shown folder sends no "listing"; once it is
// off, the change is listed.
#include <gtest/gtest.h>

#include <chrono>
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
  ks_test::TempDir tree;
  tree.mkdir("left");
  tree.mkdir("config");
  ListingHost host;
  AppOptions options;
  options.start_folder = tree.at("left");
  options.paths = SettingsPaths::in(tree.at("config"));
  auto app = App::create(std::move(options), host);
  ASSERT_TRUE(app) << app.error();
  (*app)->setup();
  auto call = [&](std::string_view payload) {
    auto r = (*app)->dispatcher().call("panel_hold_refresh", payload);
    return r && r->ok;
  };
  // The watcher lists a change against a reading of the folder it made
  // before: a file made ahead of its first reading is never told. A file made
  // (again, should that be so) until a listing comes shows it has one.
  int made = 0;
  ASSERT_TRUE(ks_test::wait_until([&] {
    tree.write("left/before" + std::to_string(made++));
    return ks_test::wait_until([&] { return host.count() > 0; }, std::chrono::seconds(5));
  })) << "the watcher never listed a change";
  const int before = host.count();
  ASSERT_TRUE(call(R"({"on":true})"));
  tree.write("left/new.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(host.count() - before, 0) << "listings while held";
  ASSERT_TRUE(call(R"({"on":false})"));
  EXPECT_TRUE(ks_test::wait_until([&] { return host.count() > before; }))
      << "no listing after the hold ended";
}

}  // namespace
}  // namespace ks_app
