/*
 * Checks the folder's command line: resolve_cd works out a target path, and run_shell runs a
 * command in a folder and returns its output, limited in length. The run tests start real programs
 * such as head, tr and yes. A command that fails still gives a normal result; a missing folder
 * gives an error.
 */
#include "core/shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/as_nobody.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

// Sets or unsets HOME for one test and puts the old value back.
class HomeAs {
 public:
  explicit HomeAs(const char* value) {
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv("HOME")) old_ = old;
    value ? ::setenv("HOME", value, 1) : ::unsetenv("HOME");
  }
  ~HomeAs() { old_ ? ::setenv("HOME", old_->c_str(), 1) : ::unsetenv("HOME"); }

 private:
  std::optional<std::string> old_;
};

// Turns an error into text, so that a failed comparison shows what went wrong.
std::string run(const std::string& folder, const std::string& line) {
  auto r = shell::run_shell(folder, line);
  return r ? *r : "<error " + r.error().display() + ">";
}

}  // namespace

TEST(Shell, ResolveCd) {
  HomeAs home("/home/u");
  struct Case {
    const char* arg;
    const char* want;
  };
  // Outer spaces are dropped, and only "~" alone or before a slash means HOME. "~bob", "-" and
  // "$HOME" are ordinary names, and ".." is appended without folding.
  for (auto c : {Case{"", "/home/u"}, Case{"  ~ ", "/home/u"}, Case{"~/docs", "/home/u/docs"},
                 Case{"~/", "/home/u/"}, Case{"/etc", "/etc"}, Case{"sub", "/cur/sub"},
                 Case{"..", "/cur/.."}, Case{"-", "/cur/-"}, Case{"~bob", "/cur/~bob"},
                 Case{"$HOME", "/cur/$HOME"}}) {
    EXPECT_EQ(shell::resolve_cd("/cur", c.arg), c.want) << c.arg;
  }
}

TEST(Shell, ResolveCdWithoutHome) {
  HomeAs home(nullptr);
  EXPECT_EQ(shell::resolve_cd("/cur", ""), "/cur");
  // Without HOME, "~" stands for the current folder.
  EXPECT_EQ(shell::resolve_cd("/cur", "~/x"), "/cur/x");
}

TEST(Shell, RunsInTheFolderWithEmptyInput) {
  ks_test::TempDir dir;
  EXPECT_EQ(run(dir.path(), "  pwd  "), dir.path() + "\n");
  EXPECT_EQ(run(dir.path(), "cat; echo done"), "done\n");  // stdin is empty, not the caller's
  EXPECT_EQ(run(dir.path(), " \t "), "");
  EXPECT_EQ(run(dir.path(), "echo a > made && cat made"), "a\n");
}

TEST(Shell, JoinsStandardErrorAfterOutput) {
  ks_test::TempDir dir;
  EXPECT_EQ(run(dir.path(), "echo oops >&2"), "oops");
  // Standard output has no final newline here, so one is inserted before the error text; the next
  // case already has one and gets no second. Newlines at the end of the error text are dropped.
  EXPECT_EQ(run(dir.path(), "printf out; printf 'err\\n\\n' >&2; exit 3"), "out\nerr");
  EXPECT_EQ(run(dir.path(), "echo out; echo err >&2"), "out\nerr");
  auto missing = run(dir.path(), "no-such-command-here");
  EXPECT_NE(missing.find("not found"), std::string::npos) << missing;
}

TEST(Shell, CutsTheAnswerAtACharacterBoundary) {
  ks_test::TempDir dir;
  const std::string note = "\n\u2026 truncated \u2026";
  // Exactly 64000 bytes pass without the note; one more byte brings it.
  EXPECT_EQ(run(dir.path(), "head -c 64000 /dev/zero | tr '\\0' x"), std::string(64000, 'x'));
  EXPECT_EQ(run(dir.path(), "head -c 64001 /dev/zero | tr '\\0' x"),
            std::string(64000, 'x') + note);
  // 63999 bytes, then "é" across byte 64000.
  EXPECT_EQ(run(dir.path(), "head -c 63999 /dev/zero | tr '\\0' x; printf '\\303\\251zz'"),
            std::string(63999, 'x') + note);
}

TEST(Shell, AnEndlessWriterIsCutOff) {
  ks_test::TempDir dir;
  // Without a bound this would never return and would fill memory.
  auto out = run(dir.path(), "yes");
  // The note counts in bytes: each ellipsis takes three in UTF-8, so it adds 18.
  EXPECT_EQ(out.size(), 64000 + std::string("\n\u2026 truncated \u2026").size());
  EXPECT_TRUE(out.starts_with("y\ny\n"));
}

TEST(Shell, AMissingFolderIsAnError) {
  auto r = shell::run_shell("/no/such/folder", "echo hi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), model::CoreError::not_found());
}
