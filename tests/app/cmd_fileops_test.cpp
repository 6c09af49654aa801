// Trash and delete over a panel's selection: the stop at the first failure
// and the re-listing that follows it, with a stand-in Trash.
#include <unistd.h>

#include "app/cmd_fixture.hpp"
#include "support/loop_mount.hpp"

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

// Trash, delete, a move and another program each take the cursor's row
// away: the cursor stays in its place, on the row that followed, and on the
// new last row when the last one went.
TEST(RemovingCmds, TheCursorStaysInItsPlaceWhenItsRowGoes) {
  CmdRig r(false, [](ks_test::TempDir& t) {
    for (int i = 0; i < 10; ++i) t.write("left/f0" + std::to_string(i), "x");
  });
  r.env->trash = std::make_shared<PickyTrash>();
  auto named = [&](const std::string& name) {
    return Json{{"side", "left"}, {"gen", r.gen(Side::Left)}, {"name", name}};
  };
  using Way = std::function<Json(const std::string&)>;
  const std::pair<std::string, Way> ways[] = {
      {"trash", [&](const std::string& n) { return r.ok("panel_trash", named(n)); }},
      {"delete", [&](const std::string& n) { return r.ok("panel_delete", named(n)); }},
      {"move",
       [&](const std::string& n) {
         Json a = named(n);
         a.update(Json{{"dest", r.tree.at("right")}, {"moveItems", true}, {"preserve", false}});
         return r.ok("panel_transfer", a);
       }},
      {"another program",
       [&](const std::string& n) {
         ::unlink(r.tree.at("left/" + n).c_str());
         return r.ok("panel_reread", Json{{"side", "left"}});
       }},
  };
  // Rows: "..", f00 to f09; each way takes one more.
  const std::pair<std::string, std::string> steps[] = {
      {"f05", "f06"}, {"f06", "f07"}, {"f09", "f08"}, {"f00", "f01"}};
  for (std::size_t i = 0; i < std::size(ways); ++i) {
    const auto& [way, take] = ways[i];
    const auto& [on, next] = steps[i];
    SCOPED_TRACE(way);
    const Json before = r.ok("panel_set_cursor", Json{{"side", "left"}, {"name", on}})["left"];
    ASSERT_EQ(before["focus_name"], on);
    const Json after = take(on)["left"];
    EXPECT_FALSE(ks_test::exists(r.tree.at("left/" + on)));
    EXPECT_EQ(after["focus_name"], next);
    if (on != "f09") {
      EXPECT_EQ(after["focus_index"], before["focus_index"]);
    }
  }
}

// The Trash takes an item by renaming it, and a delete would empty what is
// mounted inside: a folder that holds a mount point is refused by both,
// before anything of the selection is touched past it, and the volume stays
// where it was.
TEST(RemovingCmds, AFolderThatHoldsAMountIsNeitherTrashedNorDeleted) {
  CmdRig r(false, [](ks_test::TempDir& t) { t.write("left/proj/a", "a"); });
  auto stick = ks_test::PlainMount::tmpfs(r.tree.mkdir("left/proj/usb"), "size=1m");
  KS_NEED_MOUNT(stick);
  r.tree.write("left/proj/usb/f", "on the stick");
  auto trash = std::make_shared<PickyTrash>();
  r.env->trash = trash;
  const std::string inside = ": " + r.tree.at("left/proj/usb") + " is mounted inside it";
  const std::pair<const char*, std::string> ways[] = {
      {"panel_trash", "Io: Cannot move " + r.tree.at("left/proj") + " to the Trash" + inside},
      {"panel_delete", "Io: Cannot delete " + r.tree.at("left/proj") + inside},
  };
  for (const auto& [command, refused] : ways) {
    SCOPED_TRACE(command);
    EXPECT_EQ(r.send(command, Json{{"side", "left"}, {"gen", r.gen(Side::Left)}, {"name", "proj"}}),
              error(refused));
    EXPECT_TRUE(trash->asked.empty());
    EXPECT_EQ(ks_test::file_text(r.tree.at("left/proj/a")), "a");
    EXPECT_EQ(ks_test::file_text(r.tree.at("left/proj/usb/f")), "on the stick");
  }
}

}  // namespace
}  // namespace ks_app::test
