// Trash and delete over a panel's selection: the stop at the first failure
// and the re-listing that follows it, with a stand-in Trash.
#include <unistd.h>

#include "app/cmd_fixture.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

// Removes what it is given, except the path it is told to refuse.
class PickyTrash final : public ks_core::platform::Trash {
 public:
  ks_core::model::Result<std::string> trash(const std::string& path) override {
    asked.push_back(path);
    if (path == refuse) return std::unexpected(ks_core::model::CoreError::io("The Trash is full"));
    ::unlink(path.c_str());
    return "/trash/" + path;
  }
  std::string refuse;
  std::vector<std::string> asked;
};

TEST(TrashCmd, StopsAtTheFirstFailureAndStillListsTheFolderAgain) {
  CmdRig r(false, [](ks_test::TempDir& t) {
    for (const char* name : {"left/a", "left/b", "left/c"}) t.write(name, "x");
  });
  auto trash = std::make_shared<PickyTrash>();
  trash->refuse = r.tree.at("left/b");
  r.env->trash = trash;
  const Json before = r.ok("snapshot", Json::object())["left"];
  ASSERT_TRUE(
      r.ok("panel_select_all", Json{{"side", "left"}, {"gen", r.gen(Side::Left)}, {"on", true}})
          .is_object());
  EXPECT_EQ(r.send("panel_trash", Json{{"side", "left"}, {"gen", r.gen(Side::Left)}, {"name", ""}}),
            error("Io: The Trash is full"));
  EXPECT_EQ(trash->asked, (std::vector<std::string>{r.tree.at("left/a"), r.tree.at("left/b")}));
  EXPECT_TRUE(ks_test::exists(r.tree.at("left/c"))) << "nothing after the failure is touched";
  // The panel no longer shows what did go to the Trash.
  const Json after = r.ok("snapshot", Json::object())["left"];
  EXPECT_NE(after["gen"], before["gen"]);
  EXPECT_EQ(after["total"].get<int>(), before["total"].get<int>() - 1);
}

}  // namespace
}  // namespace ks_app::test
