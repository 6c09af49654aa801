/*
 * Runs the panel transfer commands against a real temporary tree, then checks both the reply text
 * and what is on disk. A test builds its own rig, changes the tree where it needs to, relists so
 * that the panel knows the new items, and then sends arguments stamped with the panel's
 * generation. That order matters, because the arguments hold the generation read when they were
 * built. Refusals are compared by their whole text and followed by a look at the files, since a
 * refused transfer must leave source and target as they were.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "app/cmd_fixture.hpp"
#include "support/loop_mount.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

// The names are picked to collide: `b.txt` stands on both sides, `right/dangling` is a link to
// nothing, and `right/to-d` leads back into `left/d`. Tests compare the exact listing of `right`,
// so an item added here changes their expectations.
struct TransferRig : CmdRig {
  TransferRig()
      : CmdRig(false, [](ks_test::TempDir& t) {
          t.write("left/a.txt", "alpha");
          t.write("left/b.txt", "beta");
          t.write("left/d/inner.txt", "inner");
          t.write("right/b.txt", "old beta");
          t.symlink("right/dangling", "/nonexistent-target");
          t.symlink("right/to-d", t.at("left/d"));
        }) {}
  // Reads the left panel's generation at the moment of the call, so call it after the last relist.
  // An empty `name` stands for the selected items.
  Json args(std::string name, std::string dest, bool move = false) {
    return Json{{"side", "left"},    {"gen", gen(Side::Left)}, {"dest", dest},
                {"moveItems", move}, {"preserve", false},      {"name", name}};
  }
};

TEST(PanelTransfer, CopiesAndMovesThenListsBothPanels) {
  TransferRig r;
  // Kept from before the transfer, so that the last check can tell a new listing of the right
  // panel from the old one.
  const std::uint32_t right_gen = r.gen(Side::Right);
  Json snap = r.ok("panel_transfer", r.args("a.txt", r.tree.at("right")));
  EXPECT_EQ(ks_test::file_text(r.tree.at("right/a.txt")), "alpha");
  EXPECT_EQ(ks_test::file_text(r.tree.at("left/a.txt")), "alpha");
  EXPECT_EQ(snap["right"]["path"], r.tree.at("right"));
  EXPECT_NE(snap["right"]["gen"], right_gen);  // listed again

  // A relative destination is taken from the panel's folder; a move leaves no source.
  r.ok("panel_transfer", r.args("d", "../right/", true));
  // Seen from `left`, `../right/` is the right folder, so `d` arrives as `right/d` with its
  // contents.
  EXPECT_FALSE(ks_test::exists(r.tree.at("left/d")));
  EXPECT_EQ(ks_test::file_text(r.tree.at("right/d/inner.txt")), "inner");
}

TEST(PanelTransfer, RefusalsChangeNothing) {
  // One rig serves every row. The payloads are built before the first send, so the later rows also
  // rely on a refusal leaving the generation as it was.
  TransferRig r;
  const std::string right = r.tree.at("right");
  struct Case {
    std::string label;
    Json payload;
    std::string error;
  };
  // Each row breaks one thing. The NUL row passes length 2 explicitly, which keeps both the NUL
  // and the `x` after it; without a length the string would end at once. In the last row
  // `right/to-d` resolves to `left/d`, so the check for a folder inside itself has to follow links
  // and not just compare path texts.
  std::vector<Case> cases = {
      {"bad side",
       {{"side", "Left"},
        {"gen", 1},
        {"dest", right},
        {"moveItems", false},
        {"preserve", false},
        {"name", "a.txt"}},
       "NotFound"},
      {"stale gen",
       [&] {
         auto j = r.args("a.txt", right);
         // An offset from the current value is stale whatever the generation happens to be.
         j["gen"] = r.gen(Side::Left) + 7;
         return j;
       }(),
       "StaleGen"},
      {"missing key",
       {{"side", "left"}, {"gen", 1}, {"moveItems", false}, {"preserve", false}, {"name", "a.txt"}},
       "invalid args `dest` for command `panel_transfer`: command panel_transfer missing required "
       "key dest"},
      {"mistyped gen",
       [&] {
         auto j = r.args("a.txt", right);
         j["gen"] = "1";
         return j;
       }(),
       "invalid args `gen` for command `panel_transfer`: invalid type: string \"1\", expected u32"},
      {"parent row", r.args("..", right), "NotFound"},
      {"name with a path", r.args("../left/a.txt", right), "NotFound"},
      {"absolute name", r.args(r.tree.at("left/a.txt"), right), "NotFound"},
      {"missing folder", r.args("a.txt", r.tree.at("nowhere")), "Io: That folder does not exist"},
      {"file as folder", r.args("a.txt", r.tree.at("right/b.txt")),
       "Io: That folder does not exist"},
      {"NUL in folder", r.args("a.txt", right + std::string("\0x", 2)),
       "Io: A path or name cannot hold a NUL character"},
      {"target exists", r.args("b.txt", right),
       "Io: " + r.tree.at("right/b.txt") + " already exists"},
      {"into itself", r.args("d", r.tree.at("left/d")), "Io: Cannot put a folder inside itself"},
      {"below itself via a link", r.args("d", r.tree.at("right/to-d")),
       "Io: Cannot put a folder inside itself"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.send("panel_transfer", c.payload), error(c.error)) << c.label;
  }
  EXPECT_EQ(ks_test::file_text(r.tree.at("right/b.txt")), "old beta");
  // No `a.txt` has appeared here, and below `left/d` has gained no nested `d`, so no row got as
  // far as writing.
  EXPECT_EQ(ks_test::list_names(right), (std::vector<std::string>{"b.txt", "dangling", "to-d"}));
  EXPECT_EQ(ks_test::list_names(r.tree.at("left/d")), (std::vector<std::string>{"inner.txt"}));
}

TEST(PanelTransfer, ADanglingLinkAtTheTargetIsNotWrittenThrough) {
  TransferRig r;
  r.tree.write("left/dangling", "would go through the link");
  // Puts the new file into the panel's listing before it is named in a transfer.
  r.relist();
  EXPECT_EQ(r.send("panel_transfer", r.args("dangling", r.tree.at("right"))),
            error("Io: " + r.tree.at("right/dangling") + " already exists"));
  // An existence check that follows links would find the target free, and the copy would then
  // create this file through the link.
  EXPECT_FALSE(ks_test::exists("/nonexistent-target"));
}

TEST(PanelTransfer, SelectedItemsStopAtTheFirstExistingTargetBeforeCopying) {
  TransferRig r;
  // Sets the flags straight in the workspace, without a relist, so that exactly two items are
  // selected: `a.txt`, which is free at the target, and `b.txt`, which is taken.
  r.state.with([](ks_core::workspace::Workspace& w) {
    for (auto& e : w.left.entries) {
      if (e.name == "a.txt" || e.name == "b.txt") e.flags |= ks_core::model::ENTRY_SELECTED;
    }
  });
  EXPECT_EQ(r.send("panel_transfer", r.args("", r.tree.at("right"))),
            error("Io: " + r.tree.at("right/b.txt") + " already exists"));
  EXPECT_FALSE(ks_test::exists(r.tree.at("right/a.txt")));  // checked before anything was copied
}

TEST(PanelTransfer, ReadOnlyTargetAnswersTheErrorAndLeavesNoFile) {
  // The target folder is handed to root, which only root can do.
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  TransferRig r;
  // The whole tree goes to the unprivileged user first and `right` then goes back to root. With
  // mode 0755 that user can still enter and list `right` but not create anything in it, so the
  // target is the one obstacle.
  r.tree.give_to_nobody();
  ::chown(r.tree.at("right").c_str(), 0, 0);
  ::chmod(r.tree.at("right").c_str(), 0755);
  Json payload = r.args("a.txt", r.tree.at("right"));
  std::string answer = ks_test::as_nobody([&] {
    Reply reply = r.send("panel_transfer", payload);
    // The prefix keeps the reply's flag in the returned string, so a success with the same text
    // could not pass for the error.
    return (reply.ok ? "ok: " : "error: ") + reply.text;
  });
  EXPECT_EQ(answer, "error: PermissionDenied");
  EXPECT_FALSE(ks_test::exists(r.tree.at("right/a.txt")));
  EXPECT_TRUE(ks_test::exists(r.tree.at("left/a.txt")));
}

TEST(PanelTransfer, AFailedMoveKeepsTheSource) {
  // The target folder is handed to root, which only root can do.
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  TransferRig r;
  r.tree.give_to_nobody();
  ::chown(r.tree.at("right").c_str(), 0, 0);
  // The source side stays writable for the user, so nothing but the target's permissions keeps `d`
  // from moving. The source may go only once the target is complete.
  Json payload = r.args("d", r.tree.at("right"), true);
  std::string answer = ks_test::as_nobody([&] { return r.send("panel_transfer", payload).text; });
  EXPECT_EQ(answer, "PermissionDenied");
  EXPECT_EQ(ks_test::file_text(r.tree.at("left/d/inner.txt")), "inner");
  EXPECT_FALSE(ks_test::exists(r.tree.at("right/d")));
}

// Moving a mount point is refused before anything moves, in the background
// and synchronously; a copy of it still copies what it holds.
TEST(PanelTransfer, AMoveOfAMountPointIsRefusedBeforeAnythingMoves) {
  TransferRig r;
  auto stick = ks_test::PlainMount::tmpfs(r.tree.mkdir("left/usb"), "size=1m");
  KS_NEED_MOUNT(stick);
  // Written after the mount, so the file lies on the mounted volume and not in the folder beneath
  // it.
  r.tree.write("left/usb/f", "on the stick");
  r.relist();
  const Reply refused = error("Io: Cannot move " + r.tree.at("left/usb") + ": it is a mount point");
  Json start = r.args("usb", r.tree.at("right"), true);
  start["choices"] = Json::array();
  EXPECT_EQ(r.send("panel_transfer_start", start), refused);
  // A refused start must leave no background job behind, hence still idle and with no error
  // stored.
  EXPECT_EQ(r.send("panel_transfer_phase", Json::object()),
            (Reply{true, R"({"phase":"idle","error":""})"}));
  EXPECT_EQ(r.send("panel_transfer", r.args("usb", r.tree.at("right"), true)), refused);
  EXPECT_EQ(ks_test::file_text(r.tree.at("left/usb/f")), "on the stick");
  EXPECT_FALSE(ks_test::exists(r.tree.at("right/usb")));
  r.ok("panel_transfer", r.args("usb", r.tree.at("right")));
  EXPECT_EQ(ks_test::file_text(r.tree.at("right/usb/f")), "on the stick");
}

// A folder that holds a mount point is refused when the transfer starts (or
// before the synchronous one writes), moved or replaced, so no item of the
// selection goes before the refusal.
TEST(PanelTransfer, AFolderThatHoldsAMountIsRefusedWhenTheTransferStarts) {
  TransferRig r;
  r.tree.write("left/proj/a", "a");
  auto stick = ks_test::PlainMount::tmpfs(r.tree.mkdir("left/proj/usb"), "size=1m");
  KS_NEED_MOUNT(stick);
  // A second mount inside the folder to be replaced, so that moving `left/proj` and overwriting
  // `right/proj` each meet one of their own.
  r.tree.write("right/proj/old", "old");
  auto old_stick = ks_test::PlainMount::tmpfs(r.tree.mkdir("right/proj/usb2"), "size=1m");
  KS_NEED_MOUNT(old_stick);
  r.relist();
  r.ok("panel_select_all", Json{{"side", "left"}, {"gen", r.gen(Side::Left)}, {"on", true}});
  auto overwrite = [](const char* name) {
    return Json{{"name", name}, {"action", "overwrite"}, {"newName", ""}};
  };
  const Reply unmovable = error("Io: Cannot move " + r.tree.at("left/proj") + ": " +
                                r.tree.at("left/proj/usb") + " is mounted inside it");
  // The destination is new and empty, so no name conflict can be the reason for the refusal.
  Json move = r.args("", r.tree.mkdir("moved"), true);
  EXPECT_EQ(r.send("panel_transfer", move), unmovable);  // the synchronous one
  move["choices"] = Json::array();
  EXPECT_EQ(r.send("panel_transfer_start", move), unmovable);
  Json copy = r.args("", r.tree.at("right"));
  // `a.txt` and `d` are free in `right` and need no choice. `b.txt` may be overwritten, yet it
  // must survive because `proj` is refused.
  copy["choices"] = Json::array({overwrite("b.txt"), overwrite("proj")});
  EXPECT_EQ(r.send("panel_transfer_start", copy),
            error("Io: Cannot replace " + r.tree.at("right/proj") + ": " +
                  r.tree.at("right/proj/usb2") + " is mounted inside it"));
  EXPECT_EQ(r.send("panel_transfer_phase", Json::object()),
            (Reply{true, R"({"phase":"idle","error":""})"}));
  EXPECT_EQ(ks_test::file_text(r.tree.at("left/a.txt")), "alpha");
  EXPECT_EQ(ks_test::file_text(r.tree.at("right/b.txt")), "old beta");
  EXPECT_EQ(ks_test::file_text(r.tree.at("right/proj/old")), "old");
  EXPECT_FALSE(ks_test::exists(r.tree.at("right/a.txt")));
  // Covers both refused moves, as they share this destination.
  EXPECT_TRUE(ks_test::list_names(r.tree.at("moved")).empty());
}

}  // namespace
}  // namespace ks_app::test
