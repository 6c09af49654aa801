// The application's threads end with it: the pumps, the watcher, the
// counting pool and the commands' own threads are asked to stop and joined,
// and a thread that cannot stop does not hold the end past its deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ks_app {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Holds every "listing" event until opened.
class GateHost final : public HostPort {
 public:
  void emit(std::string_view name, std::string) override {
    if (name != "listing") return;
    std::unique_lock lock(mu_);
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void choose_folder(std::string, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  bool wait_held() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return held_ > 0; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool open_ = true;
  friend struct Rig;
};

bool any_thread(const std::function<bool(const std::string&)>& of_ours) {
  auto names = ks_test::thread_names();
  return std::any_of(names.begin(), names.end(), of_ours);
}

bool ours(const std::string& name) {
  return name == "ks-count-pump" || name == "ks-xfer-pump" || name == "ks-dir-watch" ||
         name == "ks-shell-cmd" || name.starts_with("ks-dirsize");
}

struct Rig {
  explicit Rig(bool listing_gate_closed = false) {
    tree.write("left/sub/f", std::string(5000, 'x'));
    tree.mkdir("config");
    if (listing_gate_closed) host.open_ = false;
    AppOptions options;
    options.start_folder = tree.at("left");
    options.paths = SettingsPaths::in(tree.at("config"));
    options.list_in_background = true;  // the start-up listing thread too
    auto made = App::create(std::move(options), host);
    EXPECT_TRUE(made) << made.error();
    app = std::move(*made);
    app->setup();
  }
  Json call(std::string_view name, const Json& args) {
    auto r = app->dispatcher().call(name, args.dump());
    EXPECT_TRUE(r && r->ok) << name << ": " << (r ? r->text : "no such command");
    return r && r->ok ? Json::parse(r->text) : Json();
  }
  void count_left() {
    const Json snap = call("snapshot", Json::object());
    call("panel_calc_dirs", {{"side", "left"}, {"gen", snap["left"]["gen"]}});
  }

  ks_test::TempDir tree;
  GateHost host;
  std::unique_ptr<App> app;
};

TEST(AppThreads, EndingTheApplicationStopsAndJoinsItsThreads) {
  Rig rig;
  rig.count_left();
  // A command line that runs on: its thread waits for it, the end does not.
  const std::string pid_file = rig.tree.at("sleeper.pid");
  bool answered = false;
  ASSERT_TRUE(rig.app->dispatcher().dispatch(
      "run_shell_cmd",
      args::parse_payload(
          Json{{"side", "left"}, {"command", "echo $$ > " + pid_file + "; exec sleep 30"}}.dump()),
      [&](Reply) { answered = true; }));
  ASSERT_TRUE(ks_test::wait_until([&] { return ks_test::file_text(pid_file) != ""; }));
  const pid_t sleeper = std::stoi(ks_test::file_text(pid_file));
  // Each thread names itself once it runs.
  for (const char* name : {"ks-count-pump", "ks-xfer-pump", "ks-dir-watch", "ks-shell-cmd"}) {
    EXPECT_TRUE(ks_test::wait_until([&] {
      return any_thread([&](const std::string& n) { return n == name; });
    })) << name;
  }

  const auto asked = Clock::now();
  EXPECT_TRUE(rig.app->stop_threads(asked + std::chrono::seconds(10)));
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
  EXPECT_FALSE(any_thread(ours));
  EXPECT_EQ(::kill(sleeper, 0), 0) << "the command is left to run on";
  ::kill(sleeper, SIGKILL);
  (void)answered;  // whether the stopped line still answered is of no interest
}

TEST(AppThreads, AThreadThatCannotStopDoesNotHoldTheEndPastItsDeadline) {
  Rig rig(/*listing_gate_closed=*/true);
  rig.count_left();
  ASSERT_TRUE(rig.host.wait_held()) << "the count pump sent no listing";

  // The count pump is held inside its emit, as a thread inside a slow
  // system call would be.
  const auto asked = Clock::now();
  EXPECT_FALSE(rig.app->stop_threads(asked + std::chrono::milliseconds(300)));
  const auto took = Clock::now() - asked;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(2));

  // Let the held thread go, so that the rig can end the ordinary way.
  rig.host.open();
  EXPECT_TRUE(ks_test::wait_until(
      [] { return !any_thread([](const std::string& n) { return n == "ks-count-pump"; }); }));
}

}  // namespace
}  // namespace ks_app
