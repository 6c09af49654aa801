// Rows whose names look alike: "x\xff", "x\xfe" and a real "x\ufffd" all show
// as "x\ufffd". Every command that names a row acts on the row the page
// pointed at by its display index, or refuses; never on a look-alike.
#include <chrono>
#include <functional>
#include <thread>

#include "app/cmd_fixture.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;
using ks_core::workspace::Workspace;

const std::string kShown = "x\uFFFD";
const std::string kShownDir = "d\uFFFD";
// The three files with their bytes (sizes 1, 2 and 3), and three folders.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"x\xFF", "1"}, {"x\xFE", "22"}, {"x\xEF\xBF\xBD", "333"}};
// The same three endings behind another first letter, so folders and files never share a shown
// name and one letter tells which of the two a name is.
const std::vector<std::string> kDirs = {"d\xFF", "d\xFE", "d\xEF\xBF\xBD"};
// The refusal quotes the shown name, as the page has no other text for these rows.
const std::string kLookAlike =
    "Io: Several items look like \u201cx\uFFFD\u201d; choose one by its row";

// Reports success with a made-up place and moves nothing, so the files stay on disk and only
// `asked` tells which path was trashed.
class RecordingTrash final : public ks_core::platform::Trash {
 public:
  ks_core::model::Result<std::string> trash(const std::string& path) override {
    asked.push_back(path);
    return "/trash/x";
  }
  std::vector<std::string> asked;
};

// A CmdRig filled with the look-alikes, its outside services replaced by recorders. The callbacks
// capture `this`, so a rig must stay where it was built.
struct LookAlikeRig : CmdRig {
  LookAlikeRig()
      : CmdRig(false, [](ks_test::TempDir& t) {
          // The base constructor runs this before it creates the workspace, so the first listing
          // already has all the rows. The lambda must not touch the rig's own members, which do
          // not exist yet at that point.
          for (const auto& [name, bytes] : kFiles) t.write("left/" + name, bytes);
          for (const auto& name : kDirs) t.write("left/" + name + "/in", "folder " + name);
          t.mkdir("out");
        }) {
    // The member initialisers have run by now, so `opener` and `trash` are set; the environment
    // and the rig share them, which lets a test read the records afterwards.
    env->opener = opener;
    env->trash = trash;
    env->reveal = [this](const std::string& path) -> ks_core::model::Status {
      revealed.push_back(path);
      return {};
    };
    env->terminal = [this](const std::string& folder) -> ks_core::model::Status {
      terminals.push_back(folder);
      return {};
    };
    env->preview = [this](std::vector<std::string> paths, bool) {
      previews.push_back(std::move(paths));
    };
  }

  // The left panel's row holding `disk`, as a display index (no filter).
  std::uint32_t row_of(const std::string& disk) {
    // Compares the bytes on disk, the one thing that tells the rows apart. A missing row fails the
    // test but still returns 0, so the lines after it run on with the wrong row.
    return state.with([&](Workspace& w) {
      const auto& rows = w.panel(Side::Left).entries;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].disk_name() == disk) return static_cast<std::uint32_t>(i);
      }
      ADD_FAILURE() << "no row " << disk;
      return 0u;
    });
  }
  // The reference points into the panel's own list, so use it at once and do not keep it over a
  // command that lists the folder again.
  const ks_core::model::Entry& entry(std::uint32_t row) {
    return state.ws.panel(Side::Left).entries.at(row);
  }
  std::string left(const std::string& name) { return tree.at("left/" + name); }
  // The page's arguments for the row holding `disk`: its shown name, the
  // listing's generation and its display index.
  Json pointing(const std::string& disk, Json more = Json::object()) {
    Json a = {{"side", "left"},
              {"gen", gen(Side::Left)},
              {"name", disk[0] == 'x' ? kShown : kShownDir},
              {"index", row_of(disk)}};
    for (auto& [k, v] : more.items()) a[k] = v;
    return a;
  }
  // Polls at most 400 times with 25 ms between, about 10 seconds. Any phase other than "run" ends
  // the wait, a failed transfer included, so callers check the result themselves.
  void wait_for_transfer() {
    for (int i = 0; i < 400; ++i) {
      if (ok("panel_transfer_phase", Json::object())["phase"] != "run") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the transfer did not end";
  }

  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<RecordingTrash> trash = std::make_shared<RecordingTrash>();
  std::vector<std::string> revealed, terminals;
  std::vector<std::vector<std::string>> previews;
};

using Check = std::function<void(LookAlikeRig&, const std::string& disk, const std::string& bytes)>;

struct Case {
  const char* what;
  Check check;
};

// Comparing a record with a single-element list also proves that the command asked for nothing
// else.
std::vector<std::string> only(std::string s) { return {std::move(s)}; }

// Each entry gets the disk name and content of one file and must leave its trace on that file
// alone. The contents "1", "22" and "333" differ in text and length, so either one identifies the
// file.
TEST(LookAlikeRows, EveryNamingCommandActsOnThePointedFile) {
  const Case cases[] = {
      {"panel_set_cursor, kept across a re-listing",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         // The row is noted before the commands run; the folder does not change in between, so the
         // same number must come back after the re-reading.
         const std::uint32_t row = r.row_of(disk);
         EXPECT_EQ(r.ok("panel_set_cursor", r.pointing(disk))["left"]["focus_index"], row);
         EXPECT_EQ(r.ok("panel_reread", {{"side", "left"}})["left"]["focus_index"], row);
       }},
      {"panel_view",
       [](LookAlikeRig& r, const std::string& disk, const std::string& bytes) {
         EXPECT_EQ(r.ok("panel_view", r.pointing(disk))["text"], bytes);
       }},
      {"panel_info",
       [](LookAlikeRig& r, const std::string& disk, const std::string& bytes) {
         EXPECT_EQ(r.ok("panel_info", r.pointing(disk))["size"], bytes.size());
       }},
      {"panel_edit",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         r.ok("panel_edit", r.pointing(disk));
         EXPECT_EQ(r.opener->opened, only(r.left(disk)));
       }},
      {"panel_reveal",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         r.ok("panel_reveal", r.pointing(disk));
         EXPECT_EQ(r.revealed, only(r.left(disk)));
       }},
      {"quick_look",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         r.ok("quick_look", r.pointing(disk, {{"follow", false}}));
         EXPECT_EQ(r.previews, std::vector<std::vector<std::string>>{only(r.left(disk))});
       }},
      {"panel_file_urls",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         EXPECT_EQ(r.ok("panel_file_urls", r.pointing(disk)),
                   Json::array({ks_core::ops::file_url(r.left(disk))}));
       }},
      {"panel_drag_out",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         r.ok("panel_drag_out", r.pointing(disk));
         EXPECT_EQ(r.host.drags, std::vector<std::vector<std::string>>{only(r.left(disk))});
       }},
      {"panel_transfer_plan",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         // Only x\xfe is at the target already.
         ks_test::write_file(r.tree.at("out/x\xFE"), "old");
         // Matching by shown name would answer true for all three files, since each of them looks
         // like the one in "out".
         EXPECT_EQ(r.ok("panel_transfer_plan",
                        r.pointing(disk, {{"dest", r.tree.at("out")}}))[0]["exists"],
                   disk == "x\xFE");
       }},
      {"panel_transfer",
       [](LookAlikeRig& r, const std::string& disk, const std::string& bytes) {
         r.ok("panel_transfer",
              r.pointing(disk,
                         {{"dest", r.tree.at("out")}, {"moveItems", false}, {"preserve", false}}));
         // Listing the whole target folder catches a look-alike copied in addition to the right
         // file, which reading one file would miss.
         EXPECT_EQ(ks_test::list_names(r.tree.at("out")), only(disk));
         EXPECT_EQ(ks_test::file_text(r.tree.at("out/" + disk)), bytes);
       }},
      {"panel_transfer_start",
       [](LookAlikeRig& r, const std::string& disk, const std::string& bytes) {
         r.ok("panel_transfer_start", r.pointing(disk, {{"dest", r.tree.at("out")},
                                                        {"moveItems", true},
                                                        {"preserve", true},
                                                        {"choices", Json::array()}}));
         // The start command can answer while the move is still running, so the disk is looked at
         // only after the wait.
         r.wait_for_transfer();
         EXPECT_EQ(ks_test::list_names(r.tree.at("out")), only(disk));
         EXPECT_EQ(ks_test::file_text(r.tree.at("out/" + disk)), bytes);
         EXPECT_FALSE(ks_test::exists(r.left(disk)));
       }},
      {"panel_drop",
       [](LookAlikeRig& r, const std::string& disk, const std::string& bytes) {
         // A drop names its arguments differently and carries a generation for each side, so the
         // values are picked out of pointing() one by one.
         Json a = r.pointing(disk);
         r.ok("panel_drop", {{"fromSide", "left"},
                             {"fromGen", a["gen"]},
                             {"name", a["name"]},
                             {"toSide", "right"},
                             {"toGen", r.gen(Side::Right)},
                             {"fromIndex", a["index"]}});
         EXPECT_EQ(ks_test::list_names(r.tree.at("right")), only(disk));
         EXPECT_EQ(ks_test::file_text(r.tree.at("right/" + disk)), bytes);
       }},
      {"panel_rename",
       [](LookAlikeRig& r, const std::string& disk, const std::string& bytes) {
         // The new name is plain text with no U+FFFD in it, so none of the old bytes are carried
         // over.
         r.ok("panel_rename", r.pointing(disk, {{"newName", "renamed"}}));
         EXPECT_EQ(ks_test::file_text(r.left("renamed")), bytes);
         EXPECT_FALSE(ks_test::exists(r.left(disk)));
       }},
      {"panel_delete",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         r.ok("panel_delete", r.pointing(disk));
         // All three files are checked, as deleting a look-alike along with the right one would be
         // just as wrong.
         for (const auto& [name, _] : kFiles)
           EXPECT_EQ(ks_test::exists(r.left(name)), name != disk);
       }},
      {"panel_trash",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         r.ok("panel_trash", r.pointing(disk));
         EXPECT_EQ(r.trash->asked, only(r.left(disk)));
       }},
      {"panel_select",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         // Selecting goes by index and generation alone; no name is sent that could settle a
         // doubt.
         const Json a = r.pointing(disk);
         r.ok("panel_select",
              {{"side", "left"}, {"index", a["index"]}, {"gen", a["gen"]}, {"calcDir", false}});
         for (const auto& [name, _] : kFiles) {
           EXPECT_EQ(r.entry(r.row_of(name)).has(ks_core::model::ENTRY_SELECTED), name == disk);
         }
       }},
      {"panel_set_sort keeps the cursor on its row",
       [](LookAlikeRig& r, const std::string& disk, const std::string&) {
         Json a = r.pointing(disk);
         r.ok(
             "panel_set_sort",
             {{"side", "left"}, {"column", "size"}, {"gen", a["gen"]}, {"focusIndex", a["index"]}});
         // Sorting by size can move the rows, so the expected row is looked up again afterwards.
         // The focusIndex sent above still counts in the old order.
         EXPECT_EQ(r.state.ws.left.cursor, r.row_of(disk));
       }},
  };
  // Commands change the folder and fill the recorders, so each pair of command and file gets a new
  // rig.
  for (const auto& c : cases) {
    for (const auto& [disk, bytes] : kFiles) {
      SCOPED_TRACE(std::string(c.what) + " on " + ks_core::ops::file_url(disk));
      LookAlikeRig r;
      c.check(r, disk, bytes);
    }
  }
}

TEST(LookAlikeRows, FolderCommandsActOnThePointedFolder) {
  for (const auto& disk : kDirs) {
    SCOPED_TRACE(ks_core::ops::file_url(disk));
    {
      LookAlikeRig r;
      r.ok("panel_terminal", r.pointing(disk));
      EXPECT_EQ(r.terminals, only(r.left(disk)));
    }
    // A size count starts for that folder alone, from the viewer and from
    // the selection.
    for (const char* how : {"panel_view", "panel_select"}) {
      LookAlikeRig r;
      Json a = r.pointing(disk);
      // Selecting takes no name, so its arguments replace the ones for the viewer; calcDir true is
      // what asks for the size count.
      if (std::string(how) == "panel_select") {
        a = {{"side", "left"}, {"index", a["index"]}, {"gen", a["gen"]}, {"calcDir", true}};
      }
      r.ok(how, a);
      for (const auto& name : kDirs) {
        EXPECT_EQ(r.entry(r.row_of(name)).has(ks_core::model::ENTRY_COUNTING), name == disk) << how;
      }
    }
  }
}

TEST(LookAlikeRows, WithoutItsRowALookAlikeNameIsRefusedAndNothingIsTouched) {
  LookAlikeRig r;
  const std::uint32_t gen = r.gen(Side::Left);
  // The shown name and a current generation but no index: all a command has to go on fits three
  // rows.
  const Json named = {{"side", "left"}, {"gen", gen}, {"name", kShown}};
  // Later keys win, so a call can replace the generation as well as add arguments.
  auto with = [&](Json more) {
    Json a = named;
    for (auto& [k, v] : more.items()) a[k] = v;
    return a;
  };
  const Json out = r.tree.at("out");
  // The moves ask for moveItems true, so acting on any file would take it out of "left" and show
  // in the checks below. The last two calls do carry an index, but gen + 1 is not the current
  // listing and 999 lies beyond its rows.
  const std::pair<const char*, Json> calls[] = {
      {"panel_view", named},
      {"panel_edit", named},
      {"panel_info", named},
      {"panel_reveal", named},
      {"panel_terminal", with({{"name", kShown}})},
      {"panel_target_label", named},
      {"panel_rename", with({{"newName", "renamed"}})},
      {"panel_delete", named},
      {"panel_trash", named},
      {"copy_files", named},
      {"panel_file_urls", named},
      {"panel_drag_out", named},
      {"panel_transfer_plan", with({{"dest", out}})},
      {"panel_transfer", with({{"dest", out}, {"moveItems", true}, {"preserve", true}})},
      {"panel_transfer_start",
       with({{"dest", out}, {"moveItems", true}, {"preserve", true}, {"choices", Json::array()}})},
      {"panel_drop",
       {{"fromSide", "left"},
        {"fromGen", gen},
        {"name", kShown},
        {"toSide", "right"},
        {"toGen", r.gen(Side::Right)}}},
      // A row index of another listing cannot tell them apart either.
      {"panel_info", with({{"gen", gen + 1}, {"index", r.row_of("x\xFE")}})},
      {"panel_view", with({{"index", 999}})},
  };
  for (const auto& [cmd, args] : calls) {
    EXPECT_EQ(r.send(cmd, args), error(kLookAlike)) << cmd << " " << args.dump();
  }
  // The recorders cover what the commands hand to outside services; the file contents and the two
  // empty target folders cover what they do on disk themselves.
  EXPECT_TRUE(r.opener->opened.empty() && r.trash->asked.empty() && r.revealed.empty() &&
              r.terminals.empty() && r.host.drags.empty());
  for (const auto& [name, bytes] : kFiles) EXPECT_EQ(ks_test::file_text(r.left(name)), bytes);
  EXPECT_TRUE(ks_test::list_names(out.get<std::string>()).empty());
  EXPECT_TRUE(ks_test::list_names(r.tree.at("right")).empty());

  // Quick Look shows nothing; the cursor stays where it was.
  r.ok("quick_look", with({{"follow", false}}));
  // One element that is itself empty: the preview was called once, with no paths, as opposed to
  // not being called.
  EXPECT_EQ(r.previews, std::vector<std::vector<std::string>>(1));
  const auto before = r.ok("snapshot", Json::object())["left"]["focus_index"];
  // Unlike the commands above, an ambiguous cursor request is no error. It answers with the view
  // as it was.
  EXPECT_EQ(r.ok("panel_set_cursor", {{"side", "left"}, {"name", kShown}})["left"]["focus_index"],
            before);
}

TEST(LookAlikeRows, RenamingTheReadablePartKeepsTheOtherBytes) {
  LookAlikeRig r;
  const Json a = r.pointing("x\xFF", {{"newName", kShown + "-old"}});
  const Json snap = r.ok("panel_rename", a);
  EXPECT_EQ(ks_test::file_text(r.left("x\xFF-old")), "1");
  EXPECT_FALSE(ks_test::exists(r.left("x\xFF")));
  // The cursor is on the renamed row, not on a look-alike.
  EXPECT_EQ(snap["left"]["focus_index"], r.row_of("x\xFF-old"));
  // Unchanged text renames nothing; a text whose U+FFFD cannot be matched is refused.
  r.ok("panel_rename", r.pointing("x\xFE", {{"newName", kShown}}));
  EXPECT_EQ(ks_test::file_text(r.left("x\xFE")), "22");
  // The old name shows one U+FFFD and the new text has two, so there is no telling which of them
  // stands for the byte \xFE.
  EXPECT_EQ(r.send("panel_rename", r.pointing("x\xFE", {{"newName", kShown + kShown}})),
            error("Io: Keep each \u201c\uFFFD\u201d of the old name, or replace them all"));
  // Three files and three folders as at the start, so no rename lost, doubled or overwrote an
  // entry.
  EXPECT_EQ(ks_test::list_names(r.tree.at("left")).size(), kFiles.size() + kDirs.size());
}

TEST(LookAlikeRows, EachLookAlikeItemOfATransferTakesItsOwnChoice) {
  LookAlikeRig r;
  // Every file gets a counterpart of the same bytes in "out", so each of the three items is a
  // conflict that needs its choice.
  for (const auto& [name, _] : kFiles) ks_test::write_file(r.tree.at("out/" + name), "old");
  r.ok("panel_select_mask",
       {{"side", "left"}, {"gen", r.gen(Side::Left)}, {"mask", "x*"}, {"select", true}});
  // The plan lists the three in row order, all under one shown name.
  std::vector<std::string> order;
  // The order of the look-alikes is read from the panel and not assumed, because the choices below
  // are matched to the items by position.
  for (const auto& e : r.state.ws.left.entries) {
    if (e.has(ks_core::model::ENTRY_SELECTED)) order.push_back(e.disk_name());
  }
  ASSERT_EQ(order.size(), 3u);
  // All three choices carry the same name. Looked up by name they would collapse into one action
  // for all, so the skip in the middle shows that each item took its own.
  const Json choices = Json::array({{{"name", kShown}, {"action", "overwrite"}, {"newName", ""}},
                                    {{"name", kShown}, {"action", "skip"}, {"newName", ""}},
                                    {{"name", kShown}, {"action", "overwrite"}, {"newName", ""}}});
  // The empty name makes the selection the subject of the transfer, so no row index is sent.
  r.ok("panel_transfer_start", {{"side", "left"},
                                {"gen", r.gen(Side::Left)},
                                {"dest", r.tree.at("out")},
                                {"moveItems", false},
                                {"preserve", false},
                                {"name", ""},
                                {"choices", choices}});
  r.wait_for_transfer();
  // The wait also ends on a failure, so the empty error is what shows that the transfer succeeded.
  EXPECT_EQ(r.ok("panel_transfer_phase", Json::object())["error"], "");
  auto bytes_of = [](const std::string& disk) {
    for (const auto& [name, bytes] : kFiles) {
      if (name == disk) return bytes;
    }
    return std::string();
  };
  EXPECT_EQ(ks_test::file_text(r.tree.at("out/" + order[0])), bytes_of(order[0]));
  // The skipped item keeps the old content, while its neighbours before and after it hold the
  // bytes of their own source files.
  EXPECT_EQ(ks_test::file_text(r.tree.at("out/" + order[1])), "old");
  EXPECT_EQ(ks_test::file_text(r.tree.at("out/" + order[2])), bytes_of(order[2]));
}

}  // namespace
}  // namespace ks_app::test
