// Changing folder by a typed path: whatever the text holds, the panel shows
// the folder the shell's `cd` would enter, named as if typed plainly.
#include <cstdlib>
#include <optional>

#include "app/cmd_fixture.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

// HOME set for one test and put back after it.
class HomeFor {
 public:
  explicit HomeFor(const std::string& folder) {
    if (const char* was = std::getenv("HOME")) was_ = was;
    ::setenv("HOME", folder.c_str(), 1);
  }
  ~HomeFor() {
    if (was_)
      ::setenv("HOME", was_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> was_;
};

TEST(CdCmd, DotComponentsAreResolvedByTheTextAsTheShellDoes) {
  CmdRig r(false, [](ks_test::TempDir& t) {
    for (const char* d : {"left/docs", "left/x", "left/a/b", "left/b", "right/deep"}) t.mkdir(d);
    t.symlink("left/lnk", t.at("right/deep"));
  });
  const HomeFor home(r.tree.at("left"));
  auto cd = [&](const std::string& path) {
    return r.ok("panel_cd", Json{{"side", "left"}, {"path", path}})["left"];
  };
  struct Case {
    std::string from, typed, want;  // in the tree ("" is the tree itself), or "/"
  };
  const Case cases[] = {
      {"left/docs", "..", "left"},
      {"left/docs", "../x", "left/x"},
      {"left", "./a/../b", "left/b"},
      {"left", "a/./b", "left/a/b"},
      {"/", "x/..", "/"},
      {"left", "/..", "/"},
      {"left", "a/", "left/a"},
      {"left", "lnk/..", "left"},  // the folder holding the link, not the target's parent
      {"left/docs", "~/..", ""},
  };
  auto abs = [&](const std::string& rel) {
    if (rel == "/") return std::string("/");
    return rel.empty() ? r.tree.path() : r.tree.at(rel);
  };
  auto step = [&](const char* command, Json args) {
    args["side"] = "left";
    return r.ok(command, args)["left"]["path"].get<std::string>();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " + " + c.typed);
    cd(abs(c.from));
    const Json typed = cd(c.typed);
    const std::string recent =
        r.state.with([](ks_core::workspace::Workspace& w) { return w.recent.front(); });
    // Back and forward again come to the folder as named; up leaves it for
    // its real parent.
    step("panel_history", Json{{"forward", false}});
    const std::string again = step("panel_history", Json{{"forward", true}});
    const std::string gone_up = step("panel_up", Json{{"gen", r.gen(Side::Left)}});

    cd(abs(c.from));
    const Json plain = cd(abs(c.want));
    EXPECT_EQ(typed["path"], abs(c.want));
    for (const char* key : {"path", "parent", "title", "display_path", "volume", "tabs"})
      EXPECT_EQ(typed[key], plain[key]) << key;
    EXPECT_EQ(recent, abs(c.want));
    EXPECT_EQ(again, abs(c.want));
    EXPECT_EQ(gone_up, plain["parent"].is_null() ? "/" : plain["parent"].get<std::string>());
  }
}

}  // namespace
}  // namespace ks_app::test
