/*
 * Checks how browsing for network shares reads its tool's output, restarts it, and ends. Results
 * gather in shares_, complaints in diag_, and the pauses between runs are only recorded in
 * sleeps_, so the restart tests do not wait. The last test instead runs a real browser thread and
 * stops it.
 */
#include "platform_linux/avahi.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform_linux/fixture.hpp"

using namespace ks_core::network;
using ks_platform_linux::avahi::browse_tool;

namespace {

// browse_loop over the real tool runner, with shell scripts standing in for
// avahi-browse.
class BrowseLoopTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.at(name); }
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string p = path(name);
    ks_test::write_file(p, body, mode);
    return p;
  }
  // The script appends its arguments to a file, one line per run, so a test can check both the
  // command line and the number of runs. The quoted EOF keeps the shell from expanding the output,
  // which must end in a newline so that the closing EOF stands on its own line.
  std::string fake_tool(const std::string& output) {
    return script("avahi-browse", "#!/bin/sh\necho \"$@\" >> " + path("args") + "\ncat <<'EOF'\n" +
                                      output + "EOF\n");
  }
  BrowseOptions options(const std::string& tool, std::size_t runs) {
    BrowseOptions o;
    o.tool = browse_tool(tool);
    o.max_runs = runs;
    // The options point into the fixture, here and through the captured this, so they must not be
    // used after it is gone.
    o.target = &shares_;
    o.diag = [this](const std::string& l) { diag_.push_back(l); };
    o.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    return o;
  }
  ks_test::TempDir dir_;
  Shares shares_;
  std::vector<std::string> diag_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(BrowseLoopTest, FeedsRecordedOutputAndRestartsAfterTwoSeconds) {
  auto tool = fake_tool(
      "+;eth0;IPv4;bob;_smb._tcp;local\n"
      "+;eth0;IPv4;Alice;_smb._tcp;local\n"
      "=;eth0;IPv4;Alice;_smb._tcp;local;alice.local;10.0.0.4;445;\"\"\n"
      "garbage line\n");
  EXPECT_EQ(browse_loop("_smb._tcp", options(tool, 2)), BrowseEnd::RunsDone);
  // The "=" line fills in the address of the Alice already found instead of adding a third server,
  // and the garbage line is skipped without a complaint.
  ASSERT_EQ(shares_.catalog.servers.size(), 2u);  // the second run added nothing
  EXPECT_EQ(shares_.catalog.servers[1].url, "smb://10.0.0.4");
  // Two runs have one pause between them; none follows the last.
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});
  EXPECT_TRUE(diag_.empty());
  EXPECT_EQ(ks_test::file_text(path("args")), "-p -r -k _smb._tcp\n-p -r -k _smb._tcp\n");
}

TEST_F(BrowseLoopTest, MissingToolEndsWithOneLine) {
  // Five runs are allowed, but a missing tool ends the loop at the first, without a pause.
  EXPECT_EQ(browse_loop("_afpovertcp._tcp", options(path("no-such-tool"), 5)),
            BrowseEnd::ToolMissing);
  EXPECT_EQ(diag_, std::vector<std::string>{
                       "ks: avahi-browse is not available; network discovery is off"});
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(BrowseLoopTest, OtherStartFailuresAreRetried) {
  std::string tool = script("not-executable", "#!/bin/sh\n", 0644);
  // Root may run anything with an x bit, but a file with none is refused.
  EXPECT_EQ(browse_loop("_smb._tcp", options(tool, 2)), BrowseEnd::RunsDone);
  ASSERT_EQ(diag_.size(), 2u);
  EXPECT_EQ(diag_[0], "ks: _smb._tcp browse: Permission denied (os error 13)");
  EXPECT_EQ(sleeps_.size(), 1u);
}

TEST_F(BrowseLoopTest, BrowserThreadCarriesItsNameAndEndsItsToolWhenStopped) {
  // The stand-in writes the names of the browsing process's threads, then
  // runs on like the real tool, until it is ended.
  std::string names =
      script("names", "#!/bin/sh\ncat /proc/$PPID/task/*/comm > " + path("comm.tmp") + " && mv " +
                          path("comm.tmp") + " " + path("comm") + "\nexec sleep 60\n");
  auto o = options(names, 0);
  // Drops the recording sleep, so the browser thread does not write to sleeps_.
  o.sleep = {};
  auto browser = spawn_browser("_afpovertcp._tcp", o);
  ASSERT_TRUE(browser.joinable());
  // The script moves the finished file into place, so once it exists it is complete. The wait
  // gives up after 1000 × 10 ms, or 10 seconds.
  for (int i = 0; i < 1000 && !std::filesystem::exists(path("comm")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(ks_test::file_text(path("comm")).find("browse-afp\n"), std::string::npos);
  const auto asked = std::chrono::steady_clock::now();
  browser.request_stop();
  EXPECT_TRUE(browser.join_until(asked + std::chrono::seconds(5)))
      << "the tool was not ended by the stop";
  // The script sleeps for 60 seconds, so ending this soon shows that the tool was ended, not
  // waited for. Its exec keeps the sleep in the script's own process, leaving no child behind.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_TRUE(diag_.empty()) << diag_.front();
}

}  // namespace
