// Trash and delete over a panel's selection: the stop at the first failure
// and the re-listing that follows it, with a stand-in Trash.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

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

// Holds each item until the test lets it go (or a bound passes, so that a
// Trash run where the test waits ends in a failure, not a hang).
class HeldTrash final : public ks_core::platform::Trash {
 public:
  ks_core::model::Result<std::string> trash(const std::string& path) override {
    std::unique_lock lock(mu);
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return let_go; });
    ::unlink(path.c_str());
    ++taken;
    return "/trash/" + path;
  }
  std::mutex mu;
  std::condition_variable changed;
  bool entered = false, let_go = false;
  int taken = 0;
};

TEST(TrashCmd, OtherCommandsAreAnsweredWhileATrashRuns) {
  // Declared before the rig, whose threads end before these go.
  std::mutex mu;
  std::condition_variable answered;
  std::optional<Reply> reply;
  auto trash = std::make_shared<HeldTrash>();
  CmdRig r(false, [](ks_test::TempDir& t) { t.write("left/a", "x"); });
  r.env->trash = trash;
  const int total = r.ok("snapshot", Json::object())["left"]["total"].get<int>();
  const Json args{{"side", "left"}, {"gen", r.gen(Side::Left)}, {"name", "a"}};
  // The caller gets its thread back before the Trash has taken the item.
  r.d.dispatch("panel_trash", args::parse_payload(args.dump()), [&](Reply got) {
    std::lock_guard lock(mu);
    reply = std::move(got);
    answered.notify_all();
  });
  {
    std::unique_lock lock(trash->mu);
    ASSERT_TRUE(
        trash->changed.wait_for(lock, std::chrono::seconds(10), [&] { return trash->entered; }));
    EXPECT_EQ(trash->taken, 0) << "the Trash ran on the caller's thread";
  }
  EXPECT_TRUE(r.ok("snapshot", Json::object()).is_object());
  EXPECT_TRUE(r.ok("panel_set_cursor", Json{{"side", "left"}, {"name", "a"}}).is_object());
  {
    std::lock_guard lock(trash->mu);
    trash->let_go = true;
    trash->changed.notify_all();
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(10), [&] { return reply.has_value(); }));
  ASSERT_TRUE(reply->ok) << reply->text;
  EXPECT_FALSE(ks_test::exists(r.tree.at("left/a")));
  EXPECT_EQ(Json::parse(reply->text)["left"]["total"], total - 1);
}

// Trash, delete, a move and another program each take rows away, the
// cursor's among them: the cursor goes to the first row after its own that
// remains, else to the last one before it (never to the row that took its
// place number).
TEST(RemovingCmds, TheCursorGoesToTheFirstRowLeftAfterItsOwn) {
  CmdRig r(false, [](ks_test::TempDir& t) {
    for (int i = 0; i < 20; ++i)
      t.write(std::string("left/f") + (i < 10 ? "0" : "") + std::to_string(i), "x");
  });
  r.env->trash = std::make_shared<PickyTrash>();
  auto sent = [&](std::string_view cmd, const std::string& name, Json more = Json::object()) {
    Json a{{"side", "left"}, {"gen", r.gen(Side::Left)}, {"name", name}};
    a.update(more);
    return r.ok(cmd, a)["left"];
  };
  auto index_of = [&](const std::string& name) {
    return r.ok("panel_set_cursor", Json{{"side", "left"}, {"name", name}})["left"]["focus_index"];
  };
  std::vector<std::string> taking;
  using Way = std::function<Json(const std::string&)>;
  const std::pair<std::string, Way> ways[] = {
      {"trash", [&](const std::string& n) { return sent("panel_trash", n); }},
      {"delete", [&](const std::string& n) { return sent("panel_delete", n); }},
      {"move",
       [&](const std::string& n) {
         return sent("panel_transfer", n,
                     Json{{"dest", r.tree.at("right")}, {"moveItems", true}, {"preserve", false}});
       }},
      {"another program",
       [&](const std::string&) {
         for (const std::string& name : taking) ::unlink(r.tree.at("left/" + name).c_str());
         return r.ok("panel_reread", Json{{"side", "left"}})["left"];
       }},
  };
  // Rows: "..", f00 to f19; each way takes the selected rows, the cursor on
  // the one named first.
  struct Step {
    std::vector<std::string> take;
    std::string next;
  };
  const Step steps[] = {{{"f07", "f05", "f06"}, "f08"},
                        {{"f12", "f10", "f11"}, "f13"},
                        {{"f18", "f19", "f16"}, "f17"},
                        {{"f03", "f01", "f02"}, "f04"}};
  for (std::size_t i = 0; i < std::size(ways); ++i) {
    const auto& [way, take] = ways[i];
    const Step& step = steps[i];
    SCOPED_TRACE(way);
    taking = step.take;
    for (const std::string& name : step.take)
      r.ok("panel_select", Json{{"side", "left"},
                                {"gen", r.gen(Side::Left)},
                                {"index", index_of(name)},
                                {"calcDir", false}});
    const Json before =
        r.ok("panel_set_cursor", Json{{"side", "left"}, {"name", step.take.front()}})["left"];
    ASSERT_EQ(before["focus_name"], step.take.front());
    ASSERT_EQ(before["selected_count"], step.take.size());
    const Json after = take(step.take.front());
    for (const std::string& name : step.take)
      EXPECT_FALSE(ks_test::exists(r.tree.at("left/" + name))) << name;
    EXPECT_EQ(after["focus_name"], step.next);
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
