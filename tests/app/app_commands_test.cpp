// The whole command layer over a real folder, without a window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/command_index.hpp"
#include "app/tabs_file.hpp"
#include "support/as_nobody.hpp"
#include "support/temp_dir.hpp"

namespace ks_app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Keeps what the application tells its host in two lists, in call order, so a test can look at the
// latest entry with back() or count the entries.
class Recorder : public HostPort {
 public:
  void emit(std::string_view name, std::string payload) override {
    // The name comes as a view, so the list takes its own copy. The payload is JSON text: a string
    // inside it keeps its quotes, as "\"140\"" does, while a flag is a bare false.
    events.emplace_back(std::string(name), std::move(payload));
  }
  void set_checked(std::string_view id, bool on) override {
    checks.emplace_back(std::string(id), on);
  }
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<std::string, bool>> checks;
};

// Runs commands against an application built over a temporary folder. The order of the fields
// matters: they are destroyed in reverse, so the application goes first, then the host it reports
// to, and the folder last.
class AppCommands : public ::testing::Test {
 protected:
  // The home folder holds one folder and one file. The settings folder is only named here, not
  // made, so a test that needs a settings file at start has to create the folder itself.
  void SetUp() override {
    fs::create_directories(root_ / "home" / "sub");
    std::ofstream(root_ / "home" / "a.txt") << "a";
    cfg_ = (root_ / "cfg").string();
  }

  // Settings files a test wants read must be on disk before this call. A second call builds a new
  // application and then drops the old one. A failed ASSERT leaves only this function, so the test
  // goes on with app_ as it was.
  void start(bool list_in_background = false) {
    AppOptions o;
    o.start_folder = (root_ / "home").string();
    // The paths are worked out from cfg_ at this moment, so a test that wants another settings
    // folder changes cfg_ before it calls start.
    o.paths = SettingsPaths::in(cfg_);
    o.list_in_background = list_in_background;
    auto made = App::create(std::move(o), host_);
    ASSERT_TRUE(made) << made.error();
    app_ = std::move(*made);
    app_->setup();
  }
  // Tells three outcomes apart: no reply at all, a refusal, and a success, whose text is parsed as
  // JSON. The first two are recorded as failures and give a null value, so the test carries on.
  json ok(std::string_view cmd, std::string_view payload = "{}") {
    auto r = app_->dispatcher().call(cmd, payload);
    EXPECT_TRUE(r && r->ok) << cmd << " " << (r ? r->text : "unhandled");
    return r && r->ok ? json::parse(r->text) : json();
  }
  // The counterpart of ok: a refusal is expected, and its text is handed back raw, since error
  // texts are plain words and not JSON. A missing reply is a failure as well and gives an empty
  // text.
  std::string fails(std::string_view cmd, std::string_view payload) {
    auto r = app_->dispatcher().call(cmd, payload);
    EXPECT_TRUE(r && !r->ok) << cmd;
    return r ? r->text : "";
  }
  std::string file(const std::string& name) { return ks_test::file_text(cfg_ + "/" + name); }

  ks_test::TempDir tmp_;
  // Initialised from tmp_, so it has to stay declared after it.
  const fs::path root_{tmp_.path()};
  std::string cfg_;
  Recorder host_;
  std::unique_ptr<App> app_;
};

TEST_F(AppCommands, SnapshotsCountUpAndSideIsExact) {
  start();
  // The two declarations are evaluated from left to right, so s1 is surely the earlier snapshot.
  auto s1 = ok("snapshot"), s2 = ok("snapshot");
  EXPECT_EQ(s2["seq"].get<int>(), s1["seq"].get<int>() + 1);
  EXPECT_EQ(s1["left"]["path"], (root_ / "home").string());
  // "Left" with a capital names no side and is NotFound. With a proper side, gen 99 is not the
  // panel's current one and gives StaleGen. The path checked afterwards shows that neither call
  // moved the panel.
  EXPECT_EQ(fails("panel_up", R"({"side":"Left","gen":1})"), "NotFound");
  EXPECT_EQ(fails("panel_up", R"({"side":"left","gen":99})"), "StaleGen");
  EXPECT_EQ(ok("snapshot")["left"]["path"], (root_ / "home").string());
}

// The key names under which a command takes a side. A command using another name for one would be
// passed over by the test below.
bool is_side_key(std::string_view key) {
  return key == "side" || key == "fromSide" || key == "toSide";
}

// Arguments of the right kinds for a command, every side key naming no side.
json payload_for(const commands::Command& c) {
  json p = json::object();
  for (const auto& k : c.keys) {
    switch (k.kind) {
      case args::Kind::String:
        // A text of the right kind that names no side, so the arguments decode and the refusal
        // comes from looking up the side.
        p[std::string(k.name)] = is_side_key(k.name) ? "nowhere" : "";
        break;
      case args::Kind::U32:
      case args::Kind::I32:
      case args::Kind::U64:
        p[std::string(k.name)] = 0;
        break;
      case args::Kind::Bool:
        p[std::string(k.name)] = false;
        break;
      case args::Kind::StringList:
      case args::Kind::XferChoices:
      case args::Kind::HotItems:
        p[std::string(k.name)] = json::array();
        break;
      case args::Kind::FlagMap:
      case args::Kind::UiPrefs:
        p[std::string(k.name)] = json::object();
        break;
      case args::Kind::OptString:
      case args::Kind::OptBool:
      case args::Kind::OptU32:
        // Optional keys are left out, which the decoder has to accept for the expected NotFound to
        // be reached.
        break;
    }
  }
  return p;
}

TEST_F(AppCommands, EveryCommandOfTheIndexIsWiredAsItsRowRunsAndRefusesAnUnknownSide) {
  start();
  int sided = 0;
  for (const auto& c : commands::all()) {
    // Checked for each row of the index, with or without a side; the refusal below applies only to
    // commands that have a side key.
    EXPECT_EQ(app_->dispatcher().wired_as(c.name), c.runs) << c.name << " is not wired as its row";
    const bool has_side = std::any_of(c.keys.begin(), c.keys.end(),
                                      [](const args::Key& k) { return is_side_key(k.name); });
    if (!has_side) continue;
    ++sided;
    // Refused before anything is locked or touched, asynchronous ones included.
    auto r = app_->dispatcher().call(c.name, payload_for(c).dump());
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, (Reply{false, "NotFound"})) << c.name;
  }
  // Without this count the test would pass even if no row had a side key and the refusal was never
  // tried.
  EXPECT_GT(sided, 0);
}

TEST_F(AppCommands, NavigationSavesTabsUnlessHeldForTheWizard) {
  // Saved tabs without the wizard marker wait; navigation leaves the file alone.
  fs::create_directories(cfg_);
  // The order is left paths, left index, right paths, right index. The left path is the subfolder,
  // so a restore can be told from a plain start in home.
  tabs_file::TabDump saved{{(root_ / "home" / "sub").string()}, 0, {(root_ / "home").string()}, 0};
  ASSERT_TRUE(tabs_file::write_tabs(cfg_ + "/tabs.json", saved));
  start();
  EXPECT_EQ(ok("snapshot")["left"]["path"], (root_ / "home").string());
  // The relative path is taken from the folder the panel shows, here home. This is the navigation
  // that must not touch the saved file.
  ok("panel_cd", R"({"side":"right","path":"sub"})");
  EXPECT_EQ(tabs_file::read_tabs(cfg_ + "/tabs.json"), saved);
  EXPECT_TRUE(ok("access_wizard_needed").get<bool>());

  // Closing the wizard as done is what restores the waiting tabs, so the left panel jumps from
  // home to sub. A second close finds nothing left to do and answers null.
  auto snap = ok("access_wizard_close", R"({"done":true})");
  EXPECT_EQ(snap["left"]["path"], (root_ / "home" / "sub").string());
  EXPECT_FALSE(ok("access_wizard_needed").get<bool>());
  EXPECT_TRUE(ok("access_wizard_close", R"({"done":true})").is_null());
  // Now navigation saves; a failing one writes nothing.
  ok("panel_cd", R"({"side":"left","path":"/"})");
  // The visited path replaces that of the current tab, so the list still has one entry.
  EXPECT_EQ(tabs_file::read_tabs(cfg_ + "/tabs.json")->left, std::vector<std::string>{"/"});
  // The file is removed first so that any write by the refused command would show as a new file.
  fs::remove(cfg_ + "/tabs.json");
  fails("panel_up", R"({"side":"left","gen":12345})");
  EXPECT_FALSE(fs::exists(cfg_ + "/tabs.json"));
}

TEST_F(AppCommands, MarkerPresentRestoresSavedTabsAtStart) {
  fs::create_directories(cfg_);
  // The marker has to exist before start. It makes the same kind of saved tabs come back at once,
  // with no wizard call between.
  std::ofstream(cfg_ + "/access-wizard") << "1";
  ASSERT_TRUE(tabs_file::write_tabs(
      cfg_ + "/tabs.json",
      {{(root_ / "home" / "sub").string()}, 0, {(root_ / "home").string()}, 0}));
  start();
  EXPECT_EQ(ok("snapshot")["left"]["path"], (root_ / "home" / "sub").string());
}

TEST_F(AppCommands, ListedInTheBackgroundTheStartStepsComeBeforeAnyCommand) {
  fs::create_directories(cfg_);
  std::ofstream(cfg_ + "/access-wizard") << "1";
  // The layout file names its sides, while in the sort file the first line belongs to the left
  // panel: "size:desc" becomes column size with descending true.
  std::ofstream(cfg_ + "/panel-layout") << "left=full\nright=brief\n";
  std::ofstream(cfg_ + "/sort-order") << "size:desc\nname\n";
  ASSERT_TRUE(tabs_file::write_tabs(
      cfg_ + "/tabs.json",
      {{(root_ / "home" / "sub").string()}, 0, {(root_ / "home").string()}, 0}));
  start(/*list_in_background=*/true);
  // Asked straight after start with no waiting, so the restored tabs, layout and sort must already
  // be in place although the listing runs in the background.
  const json s = ok("snapshot");
  EXPECT_EQ(s["left"]["path"], (root_ / "home" / "sub").string());
  EXPECT_EQ(s["right"]["layout"], "brief");
  EXPECT_EQ(s["left"]["sort_column"], "size");
  EXPECT_EQ(s["left"]["sort_desc"], true);
}

TEST_F(AppCommands, ScaleAndBoldAreSavedCheckedAndAnnounced) {
  fs::create_directories(cfg_);
  // The spaces around the word are ignored, and "large" stands for 130. One step larger is then
  // 140, which is the number written back to the file.
  std::ofstream(cfg_ + "/interface-size") << " large ";
  start();
  EXPECT_EQ(ok("interface_scale"), "130");
  EXPECT_EQ(ok("set_interface_scale", R"({"action":"larger"})"), "140");
  EXPECT_EQ(file("interface-size"), "140");
  // 125 is not an accepted size, so nothing is saved and the file keeps 140. The last event is
  // still the one for 140, so the refusal announced nothing either.
  EXPECT_EQ(fails("set_interface_scale", R"({"action":"125"})"), "NotFound");
  EXPECT_EQ(file("interface-size"), "140");
  EXPECT_EQ(host_.events.back(), (std::pair<std::string, std::string>{"ui-scale", "\"140\""}));
  EXPECT_FALSE(ok("set_bold_folders", R"({"on":false})").get<bool>());
  EXPECT_EQ(host_.events.back(), (std::pair<std::string, std::string>{"bold-folders", "false"}));
  EXPECT_EQ(file("bold-folders"), "0");
  // The menu entry flips the saved state: the command above set it to false, so it becomes true,
  // and the host is told to tick the entry.
  app_->handle_menu("bold-folders");
  EXPECT_TRUE(ok("bold_folders").get<bool>());
  EXPECT_EQ(host_.checks.back(), (std::pair<std::string, bool>{"bold-folders", true}));
  app_->handle_menu("ui-90");
  EXPECT_EQ(ok("interface_scale"), "90");
  // An id the application does not handle itself is passed on to the page as a menu-command event.
  app_->handle_menu("f5");
  EXPECT_EQ(host_.events.back(), (std::pair<std::string, std::string>{"menu-command", "\"f5\""}));
}

TEST_F(AppCommands, LayoutAndSortFilesHoldBothSides) {
  start();
  auto s = ok("panel_set_layout", R"({"side":"right","layout":"brief"})");
  // Only the right side was set, yet both lines are written, the left one with its default of
  // full.
  EXPECT_EQ(file("panel-layout"), "left=full\nright=brief\n");
  const auto gen = s["left"]["gen"].get<int>();
  auto sorted =
      ok("panel_set_sort",
         json{{"side", "left"}, {"column", "size"}, {"gen", gen}, {"focusIndex", 0}}.dump());
  // Sorting makes a new listing, so the gen goes up by exactly one and a call holding the old gen
  // would be stale.
  EXPECT_EQ(sorted["left"]["gen"].get<int>(), gen + 1);
  EXPECT_FALSE(file("sort-order").empty());
  EXPECT_EQ(fails("panel_set_sort", R"({"side":"left","column":"kind","gen":1,"focusIndex":0})"),
            "NotFound");
}

TEST_F(AppCommands, RowSchemeAnswersWindowsStaleAndNotFound) {
  start();
  auto gen = ok("snapshot")["left"]["gen"].get<int>();
  auto good = app_->serve_rows("ks://localhost/rows/left/" + std::to_string(gen) + "?from=0&to=50");
  EXPECT_EQ(good.status, 200);
  // Stops the test before the byte at offset 12 is read from a body that is too short.
  ASSERT_GE(good.body.size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>(good.body[12]), 3);  // "..", "sub", "a.txt"
  // One above the current gen is as stale as an old one: the gen must match exactly. In the last
  // request "up" names no side, which gives 404 and not 409.
  auto stale = app_->serve_rows("ks://localhost/rows/left/" + std::to_string(gen + 1));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body, "StaleGen");
  EXPECT_EQ(app_->serve_rows("ks://localhost/rows/up/1").status, 404);
}

TEST_F(AppCommands, OpenedFolderIsTakenOnce) {
  start();
  // The first address names another host and is passed over. The second is a file, so the folder
  // opened is the one holding it, home.
  app_->shell().handle_opened(
      {"file://elsewhere/x", "file://" + (root_ / "home" / "a.txt").string()});
  EXPECT_EQ(host_.events.back().first, "opened-folder");
  EXPECT_EQ(ok("take_opened_folder"), (root_ / "home").string());
  EXPECT_TRUE(ok("take_opened_folder").is_null());
}

TEST_F(AppCommands, RenameAndMakeFolderRefuseWhatWouldLoseData) {
  start();
  auto gen = ok("snapshot")["left"]["gen"].get<int>();
  // Made on disk after the snapshot, so the clash is with a file that the listing of this gen did
  // not hold. The same gen serves all the calls below, since refusals leave it unchanged.
  std::ofstream(root_ / "home" / "b.txt") << "keep";
  auto clash =
      fails("panel_rename",
            json{{"side", "left"}, {"gen", gen}, {"name", "a.txt"}, {"newName", "b.txt"}}.dump());
  EXPECT_EQ(clash, "Io: " + (root_ / "home" / "b.txt").string() + " already exists");
  EXPECT_TRUE(fs::exists(root_ / "home" / "a.txt"));
  EXPECT_EQ(
      fails("panel_rename",
            json{{"side", "left"}, {"gen", gen}, {"name", "a.txt"}, {"newName", "x/y"}}.dump()),
      "Io: Choose a different name");
  EXPECT_EQ(fails("panel_mkdir", json{{"side", "left"}, {"gen", gen}, {"name", "sub"}}.dump()),
            "Io: That name already exists");
  auto made = ok("panel_mkdir", json{{"side", "left"}, {"gen", gen}, {"name", "new"}}.dump());
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "new"));
  // The new folder's name is handed back as the one to focus, so the page can put the cursor on
  // it.
  EXPECT_EQ(made["left"]["focus_name"], "new");
}

}  // namespace
}  // namespace ks_app

namespace ks_app {
namespace {

TEST_F(AppCommands, SynchronousCopyNeverReplacesATarget) {
  fs::create_directories(root_ / "dest");
  std::ofstream(root_ / "dest" / "a.txt") << "old";
  start();
  auto gen = ok("snapshot")["left"]["gen"].get<int>();
  json call{{"side", "left"},    {"gen", gen},        {"dest", (root_ / "dest").string()},
            {"moveItems", true}, {"preserve", false}, {"name", "a.txt"}};
  // The call is a move, so a wrong success could lose data twice: by replacing the target's "old"
  // and by removing the source. Both are checked below.
  fails("panel_transfer", call.dump());
  EXPECT_EQ(ks_test::file_text(root_ / "dest" / "a.txt"), "old");
  EXPECT_TRUE(fs::exists(root_ / "home" / "a.txt"));
  fs::remove(root_ / "dest" / "a.txt");
  // The gen is read again because the panel may have been listed anew since the first attempt. The
  // same call then moves the file once the target's name is free.
  gen = ok("snapshot")["left"]["gen"].get<int>();
  call["gen"] = gen;
  ok("panel_transfer", call.dump());
  EXPECT_TRUE(fs::exists(root_ / "dest" / "a.txt"));
  EXPECT_FALSE(fs::exists(root_ / "home" / "a.txt"));
}

// A FIFO at any settings file's name would hold the start in open() for
// ever, the window never shown: each is read as missing, at once.
TEST_F(AppCommands, AFifoAtAnySettingsFileIsReadAsMissingWithoutWaiting) {
  fs::create_directories(cfg_);
  const char* names[] = {"hotlist.json", "tabs.json",      "ui-prefs.json", "sort-order",
                         "panel-layout", "interface-size", "bold-folders",  "access-wizard"};
  for (const char* name : names) ASSERT_EQ(::mkfifo((cfg_ + "/" + name).c_str(), 0644), 0) << name;
  // The limit of 20 seconds turns a start stuck in open() into a failed comparison. What comes
  // back is text, so the answers are joined into one string.
  const std::string answers = ks_test::in_child_within(std::chrono::seconds(20), [&] {
    start();
    std::string out;
    for (const char* command :
         {"hotlist_list", "ui_prefs", "interface_scale", "bold_folders", "access_wizard_needed"}) {
      out += command;
      out += "=" + ok(command).dump() + "\n";
    }
    out += "layout=" + ok("snapshot")["right"]["layout"].get<std::string>();
    return out;
  });
  // The FIFOs have to go before the second start, which then finds no settings files and gives the
  // defaults.
  for (const char* name : names) fs::remove(cfg_ + "/" + name);
  start();  // the defaults, to compare
  EXPECT_EQ(answers, "hotlist_list=" + ok("hotlist_defaults").dump() +
                         "\nui_prefs=" + ok("ui_prefs").dump() +
                         "\ninterface_scale=\"100\"\nbold_folders=false\n"
                         "access_wizard_needed=true\nlayout=full");
}

// Looks beside the file for a name that continues its full path with ".unreadable-". None gives an
// empty text; a second one is recorded as a failure.
std::string kept_copy_of(const std::string& file) {
  std::string found;
  for (const auto& e : fs::directory_iterator(fs::path(file).parent_path())) {
    const std::string name = e.path().string();
    if (name.starts_with(file + ".unreadable-")) {
      EXPECT_TRUE(found.empty()) << "a second copy " << name;
      found = name;
    }
  }
  return found;
}

// A settings file that is there but cannot be read whole is not written over
// unseen: the first save keeps it beside, says so once on standard error and
// to the page, and later saves replace the file as usual.
TEST_F(AppCommands, ADamagedSettingsFileIsKeptBesideBeforeTheFirstSave) {
  // Three entries that look like real data. Cutting the last three bytes leaves the final path
  // without its closing quote, so the text no longer parses.
  const std::string bookmarks =
      R"([{"type":"folder","name":"MyProject","path":"/home/u/MyProject"},)"
      R"({"type":"folder","name":"Work","path":"/home/u/Work"},)"
      R"({"type":"folder","name":"Src","path":"/home/u/src"}])";
  const std::string tabs = tabs_file::encode_tabs({{"/", (root_ / "home").string()}, 1, {"/"}, 0});
  const std::string save_prefs = R"({"prefs":{"appearance":"dark"}})";
  const std::string home_cd =
      json{{"side", "left"}, {"path", (root_ / "home" / "sub").string()}}.dump();
  // Each case names the damaged file, its bytes and the command whose save would overwrite it. The
  // oversized case is valid JSON, a bracket pair around 1048576 spaces, so only its length of
  // 1048578 bytes can get it refused.
  struct Case {
    std::string label, file, bytes, command, payload;
  } cases[] = {
      {"hotlist, last bytes missing", "hotlist.json", bookmarks.substr(0, bookmarks.size() - 3),
       "hotlist_add", R"({"side":"left"})"},
      {"hotlist, not text", "hotlist.json", "\x89PNG\r\n\x1a\n\xff\xfe", "hotlist_add",
       R"({"side":"left"})"},
      {"hotlist, over 1 MiB", "hotlist.json", "[" + std::string(1 << 20, ' ') + "]", "hotlist_add",
       R"({"side":"left"})"},
      {"hotlist, an entry with a NUL", "hotlist.json",
       R"([{"type":"folder","name":"Docs","path":"/docs\u0000x"}])", "hotlist_add",
       R"({"side":"left"})"},
      {"tabs, cut short", "tabs.json", tabs.substr(0, tabs.size() - 1), "panel_cd", home_cd},
      {"tabs, a path with a NUL", "tabs.json",
       R"({"left":["/docs\u0000x"],"left_index":0,"right":["/"],"right_index":0})", "panel_cd",
       home_cd},
      {"preferences, cut short", "ui-prefs.json", R"({"appearance": "dark", "locale": )",
       "set_ui_prefs", save_prefs},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A folder for each case, cfg1, cfg2 and so on, so a copy kept by one case is not found by the
    // next.
    cfg_ = (root_ / ("cfg" + std::to_string(++n))).string();
    fs::create_directories(cfg_);
    // Without the marker navigation would not save the tabs, and the tabs cases would never reach
    // a save.
    std::ofstream(cfg_ + "/access-wizard") << "1";
    const std::string file = cfg_ + "/" + c.file;
    std::ofstream(file, std::ios::binary) << c.bytes;
    // Cleared before start, so the single event expected below also shows that start itself
    // announces nothing.
    host_.events.clear();
    start();
    ::testing::internal::CaptureStderr();
    ok(c.command, c.payload);
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string kept = kept_copy_of(file);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(ks_test::file_text(kept), c.bytes);
    EXPECT_NE(ks_test::file_text(file), c.bytes);
    EXPECT_EQ(said,
              "ks-app: " + file + " could not be read; the old file is kept as " + kept + "\n");
    ASSERT_EQ(host_.events.size(), 1u);
    EXPECT_EQ(host_.events[0],
              (std::pair<std::string, std::string>{"settings-kept",
                                                   json{{"file", c.file}, {"kept", kept}}.dump()}));
    // Once: the next save writes over the file the program wrote itself.
    ok(c.command, c.payload);
    // The helper would record a second copy as a failure, and the equal name shows that the first
    // copy is still there.
    EXPECT_EQ(kept_copy_of(file), kept);
    EXPECT_EQ(host_.events.size(), 1u);
  }
}

}  // namespace
}  // namespace ks_app
