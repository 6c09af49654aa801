// The file-changing and viewing commands as the application wires them, over
// a fixture folder: the refusals that must leave the disk untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cmd_fixture.hpp"
#include "core/shell.hpp"

namespace ks_app {
namespace {

using Json = nlohmann::ordered_json;

struct OpsRig : test::AppRig<> {
  OpsRig()
      : AppRig([](ks_test::TempDir& t) {
          t.write("left/a.txt", "alpha");
          t.write("left/b.txt", "beta");
          t.mkdir("left/d");
          t.mkdir("outside");
          t.symlink("left/to-outside", t.at("outside"));
          ::mkfifo(t.at("left/pipe").c_str(), 0644);
        }) {}
  std::uint32_t gen() {
    Reply r = *app->dispatcher().call("snapshot", "{}");
    return Json::parse(r.text)["left"]["gen"].get<std::uint32_t>();
  }
  Reply send(std::string_view name, Json payload) {
    auto r =
        app->dispatcher().call(name, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_TRUE(r.has_value());
    return r.value_or(Reply{false, "<not a command>"});
  }
  Json named(std::string name, std::string key = "name") {
    return Json{{"side", "left"}, {"gen", gen()}, {key, std::move(name)}};
  }
};

using test::error;

TEST(OpsCmds, NamesNeverReachOutsideThePanel) {
  OpsRig r;
  const std::string choose = "Io: Choose a different name";
  for (const std::string& bad : std::vector<std::string>{"../outside/x", "/tmp/x", "a/b", "..", ".",
                                                         "", std::string("x\0y", 3)}) {
    Json mk = r.named(bad);
    EXPECT_EQ(r.send("panel_mkdir", mk), error(choose)) << bad;
    Json ren = r.named("a.txt");
    ren["newName"] = bad;
    EXPECT_EQ(r.send("panel_rename", ren), error(choose)) << bad;
    // The name is judged before the generation: a page a listing behind still
    // hears why the name is refused.
    mk["gen"] = ren["gen"] = r.gen() + 1;
    EXPECT_EQ(r.send("panel_mkdir", mk), error(choose)) << bad;
    EXPECT_EQ(r.send("panel_rename", ren), error(choose)) << bad;
  }
  Json stale_mk = r.named("fresh");
  stale_mk["gen"] = r.gen() + 1;
  EXPECT_EQ(r.send("panel_mkdir", stale_mk), error("StaleGen"));
  for (const std::string& bad :
       std::vector<std::string>{"../outside", r.tree.at("outside"), "to-outside/../a.txt"}) {
    for (const char* cmd :
         {"panel_delete", "panel_trash", "panel_view", "panel_edit", "copy_files"}) {
      EXPECT_EQ(r.send(cmd, r.named(bad)), error("NotFound")) << cmd << " " << bad;
    }
  }
  EXPECT_EQ(ks_test::list_names(r.tree.at("outside")), std::vector<std::string>{});
  EXPECT_EQ(ks_test::list_names(r.tree.at("left")),
            (std::vector<std::string>{"a.txt", "b.txt", "d", "pipe", "to-outside"}));
}

TEST(OpsCmds, TargetsThatExistAreRefused) {
  OpsRig r;
  Json ren = r.named("a.txt");
  ren["newName"] = "b.txt";
  EXPECT_EQ(r.send("panel_rename", ren),
            error("Io: " + r.tree.at("left/b.txt") + " already exists"));
  ren["newName"] = "to-outside";
  EXPECT_FALSE(r.send("panel_rename", ren).ok);
  EXPECT_EQ(r.send("panel_mkdir", r.named("d")), error("Io: That name already exists"));
  EXPECT_EQ(r.send("panel_mkdir", r.named("to-outside")), error("Io: That name already exists"));
  EXPECT_EQ(ks_test::file_text(r.tree.at("left/a.txt")), "alpha");
  EXPECT_EQ(ks_test::file_text(r.tree.at("left/b.txt")), "beta");

  Json stale = r.named("a.txt");
  stale["gen"] = r.gen() + 5;
  stale["newName"] = "c.txt";
  EXPECT_EQ(r.send("panel_rename", stale), error("StaleGen"));
  EXPECT_FALSE(ks_test::exists(r.tree.at("left/c.txt")));
}

TEST(OpsCmds, DeletingALinkKeepsItsTarget) {
  OpsRig r;
  ks_test::TempDir keep;
  keep.write("inside/precious", "data");
  r.tree.symlink("left/to-keep", keep.at("inside"));
  ASSERT_TRUE(r.send("panel_reread", Json{{"side", "left"}}).ok);
  EXPECT_TRUE(r.send("panel_delete", r.named("to-keep")).ok);
  EXPECT_FALSE(ks_test::exists(r.tree.at("left/to-keep")));
  EXPECT_EQ(ks_test::file_text(keep.at("inside/precious")), "data");
}

TEST(OpsCmds, ReadOnlyFolderRefusesWithoutChanges) {
  // The read-only folder is handed to root, which only root can do.
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  OpsRig r;
  r.tree.give_to_nobody();
  ASSERT_EQ(::chown(r.tree.at("left").c_str(), 0, 0), 0);
  ::chmod(r.tree.at("left").c_str(), 0755);
  Json mk = r.named("new");
  Json ren = r.named("a.txt");
  ren["newName"] = "renamed.txt";
  Json del = r.named("b.txt");
  // In this order: a failed delete lists the folder again, which moves the
  // generation on.
  std::string answers = ks_test::as_nobody([&] {
    std::string out = r.send("panel_mkdir", mk).text + "|";
    out += r.send("panel_rename", ren).text + "|";
    return out + r.send("panel_delete", del).text;
  });
  EXPECT_EQ(answers, "PermissionDenied|PermissionDenied|PermissionDenied");
  EXPECT_EQ(ks_test::list_names(r.tree.at("left")),
            (std::vector<std::string>{"a.txt", "b.txt", "d", "pipe", "to-outside"}));
}

TEST(OpsCmds, ViewerNeverOpensAFifo) {
  OpsRig r;
  Reply view = r.send("panel_view", r.named("pipe"));
  EXPECT_FALSE(view.ok);
  EXPECT_NE(view.text.find("not a regular file"), std::string::npos) << view.text;
  Json text = Json::parse(r.send("panel_view", r.named("a.txt")).text);
  EXPECT_EQ(text["kind"], "text");
  EXPECT_EQ(text["text"], "alpha");
}

TEST(OpsCmds, PicturesAndPdfsOverThePayloadLimitAnswerNoPayload) {
  OpsRig r;
  r.tree.write("left/small.pdf", "%PDF-1.4");
  r.tree.write("left/scan.pdf", std::string((9u << 20), 'x'));
  r.tree.write("left/photo.JPG", std::string((8u << 20) + 1, 'x'));
  ASSERT_TRUE(r.send("panel_reread", Json{{"side", "left"}}).ok);
  struct Case {
    const char* name;
    const char* kind;
    const char* encoding;
    const char* text;
  };
  for (const Case& c : {Case{"small.pdf", "pdf", "application/pdf", "JVBERi0xLjQ="},
                        Case{"scan.pdf", "pdf", "application/pdf", ""},
                        Case{"photo.JPG", "image", "image/jpeg", ""}}) {
    Reply view = r.send("panel_view", r.named(c.name));
    ASSERT_TRUE(view.ok) << c.name << ": " << view.text;
    Json j = Json::parse(view.text);
    EXPECT_EQ(j["kind"], c.kind) << c.name;
    EXPECT_EQ(j["encoding"], c.encoding) << c.name;
    EXPECT_EQ(j["text"], c.text) << c.name;
  }
}

TEST(OpsCmds, ShellLinesAnswerBoundedOutput) {
  OpsRig r;
  Reply small = r.send("run_shell_cmd", Json{{"side", "left"}, {"command", "ls"}});
  ASSERT_TRUE(small.ok) << small.text;
  EXPECT_NE(Json::parse(small.text).get<std::string>().find("a.txt"), std::string::npos);
  // A command that writes without end still answers, cut short.
  Reply endless = r.send("run_shell_cmd", Json{{"side", "left"}, {"command", "yes"}});
  ASSERT_TRUE(endless.ok) << endless.text.substr(0, 200);
  EXPECT_LE(Json::parse(endless.text).get<std::string>().size(),
            ks_core::shell::ANSWER_LIMIT + 200);
  EXPECT_EQ(r.send("run_shell_cmd", Json{{"side", "middle"}, {"command", "ls"}}),
            error("NotFound"));
}

TEST(OpsCmds, TransferStartRefusesAnExistingTargetWithoutAChoice) {
  OpsRig r;
  r.tree.write("outside/a.txt", "other");
  Json start{{"side", "left"},          {"gen", r.gen()},    {"dest", r.tree.at("outside")},
             {"moveItems", false},      {"preserve", false}, {"name", "a.txt"},
             {"choices", Json::array()}};
  EXPECT_EQ(r.send("panel_transfer_start", start),
            error("Io: " + r.tree.at("outside/a.txt") + " already exists"));
  // A dangling link holds its name too, though the plan shows the name free.
  r.tree.symlink("outside/b.txt", "/nonexistent-target");
  Json plan{{"side", "left"}, {"gen", r.gen()}, {"dest", r.tree.at("outside")}, {"name", "b.txt"}};
  EXPECT_EQ(r.send("panel_transfer_plan", plan),
            (Reply{true, R"([{"name":"b.txt","exists":false}])"}));
  start["name"] = "b.txt";
  EXPECT_EQ(r.send("panel_transfer_start", start),
            error("Io: " + r.tree.at("outside/b.txt") + " already exists"));
  start["name"] = "a.txt";
  start["choices"] =
      Json::array({Json{{"name", "a.txt"}, {"action", "rename"}, {"newName", "../escape"}}});
  EXPECT_EQ(r.send("panel_transfer_start", start), error("Io: Choose a different name"));
  EXPECT_EQ(ks_test::file_text(r.tree.at("outside/a.txt")), "other");
  EXPECT_FALSE(ks_test::exists(r.tree.at("escape")));
  EXPECT_EQ(*r.app->dispatcher().call("panel_transfer_phase", "{}"),
            (Reply{true, R"({"phase":"idle","error":""})"}));
}

TEST(OpsCmds, TransferNameTellsWhetherANewNameCanBeUsedInTheTarget) {
  OpsRig r;
  r.tree.write("outside/a.txt", "other");
  r.tree.symlink("outside/gone", "/nonexistent-target");
  auto state = [&](std::string dest, std::string name) {
    return r.send("panel_transfer_name", Json{{"side", "left"}, {"dest", dest}, {"newName", name}});
  };
  const std::string outside = r.tree.at("outside");
  struct Case {
    std::string dest, name, answer;
  };
  for (const Case& c : std::vector<Case>{{outside, "a2.txt", "free"},
                                         {outside, "a.txt", "taken"},
                                         {outside, "gone", "taken"},
                                         {"../outside/", "a.txt", "taken"},
                                         {outside, "../a.txt", "invalid"},
                                         {outside, "..", "invalid"},
                                         {outside, "", "invalid"},
                                         {outside, std::string("x\0y", 3), "invalid"}}) {
    EXPECT_EQ(state(c.dest, c.name), (Reply{true, "\"" + c.answer + "\""}))
        << c.dest << " " << c.name;
  }
  EXPECT_EQ(
      r.send("panel_transfer_name", Json{{"side", "middle"}, {"dest", outside}, {"newName", "x"}}),
      error("NotFound"));
}

}  // namespace
}  // namespace ks_app
