// Two chosen names that are one name on the target (`report.bin` and
// `REPORT.BIN` onto exFAT): the later one is a conflict of its own, and an
// "Overwrite" for it never replaces what the same transfer has just placed,
// so every source's bytes stand somewhere once the transfer has ended.
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "app/cmd_fixture.hpp"
#include "support/loop_mount.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

// Each source and what it holds (a folder's holds it in its file `f`).
const std::map<std::string, std::string> kSources = {{"report.bin", "lower file"},
                                                     {"REPORT.BIN", "upper file"},
                                                     {"Docs", "capital folder"},
                                                     {"docs", "small folder"}};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What the item at `path` holds, "" when there is none.
std::string content(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  return ks_test::file_text(S_ISDIR(st.st_mode) ? path + "/f" : path);
}

struct TwinRig : CmdRig {
  TwinRig() { env->trash = nullptr; }  // replaced folders are deleted, not put in a Trash

  // The four sources in "left", every one of them selected.
  void fill_left() {
    for (const std::string& name : ks_test::list_names(tree.at("left")))
      ks_test::remove_tree(tree.at("left/" + name));
    for (const auto& [name, bytes] : kSources) {
      tree.write(
          name.front() == 'D' || name.front() == 'd' ? "left/" + name + "/f" : "left/" + name,
          bytes);
    }
    relist();
    ok("panel_select_mask",
       {{"side", "left"}, {"gen", gen(Side::Left)}, {"mask", "*"}, {"select", true}});
  }
  Json args(const std::string& dest, bool move) {
    return {{"side", "left"},    {"gen", gen(Side::Left)}, {"dest", dest},
            {"moveItems", move}, {"preserve", false},      {"name", ""}};
  }
  Json wait_for_end() {
    for (int i = 0; i < 800; ++i) {
      Json phase = ok("panel_transfer_phase", Json::object());
      if (phase["phase"] != "run") return phase;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the transfer did not end";
    return nullptr;
  }
};

TEST(Twins, NoItemOfATransferReplacesAnotherOneOnExFat) {
  ks_test::LoopMount fs(ks_test::LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(fs);
  TwinRig r;
  struct Case {
    const char* what;
    bool move;
    bool old_targets;  // the volume holds `Report.bin` and `DOCS/` already
    // Into the empty top folder of the volume nothing tells that it ignores
    // case: the later twins are not asked about, but still left out.
    bool at_top = false;
  };
  const Case cases[] = {
      {"copy into an empty folder", false, false},
      {"copy over old items", false, true},
      {"move into an empty folder", true, false},
      {"move over old items", true, true},
      {"move into the empty top folder", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dst = c.at_top ? fs.path() : fs.at("dst");
    for (const std::string& name : ks_test::list_names(fs.path())) {
      ks_test::remove_tree(fs.at(name));
    }
    if (!c.at_top) {
      ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
    }
    if (c.old_targets) {
      ks_test::write_file(dst + "/Report.bin", "old file");
      ASSERT_EQ(::mkdir((dst + "/DOCS").c_str(), 0755), 0);
      ks_test::write_file(dst + "/DOCS/f", "old folder");
    }
    r.fill_left();
    const Json plan = r.ok("panel_transfer_plan", r.args(dst, c.move));
    ASSERT_EQ(plan.size(), 4u) << plan.dump();
    // Each name after the first of its pair is taken on the volume by that
    // first one; "Overwrite" is the answer for every item the plan marks.
    Json choices = Json::array();
    std::map<std::string, std::string> first_of;  // folded name -> first name
    std::string expected_error;
    for (const Json& row : plan) {
      const std::string name = row["name"];
      const auto [first, is_first] = first_of.emplace(lower(name), name);
      EXPECT_EQ(row["exists"], c.old_targets || (!is_first && !c.at_top)) << name;
      if (row["exists"] == true) choices.push_back({{"name", name}, {"action", "overwrite"}});
      if (is_first) continue;
      expected_error += (expected_error.empty() ? "Io: " : "; ") + r.tree.at("left/" + name) +
                        " was left where it was: its name is one with " + dst + "/" +
                        first->second + ", which this copy or move has just written";
    }
    Json start = r.args(dst, c.move);
    start["choices"] = choices;
    r.ok("panel_transfer_start", start);
    const Json end = r.wait_for_end();
    EXPECT_EQ(end["phase"], "done");
    EXPECT_EQ(end["error"], expected_error);

    // The volume holds one item of each pair, the first one's, and nothing hidden.
    std::set<std::string> on_volume;
    for (const std::string& name : ks_test::list_names(dst)) on_volume.insert(lower(name));
    EXPECT_EQ(on_volume, (std::set<std::string>{"docs", "report.bin"}));
    for (const auto& [folded, first] : first_of) {
      EXPECT_EQ(content(dst + "/" + first), kSources.at(first)) << first;
    }
    // Every source's bytes stand somewhere: the source kept, or the target
    // holding them; a move took exactly the first of each pair.
    for (const auto& [name, bytes] : kSources) {
      const bool first = first_of.at(lower(name)) == name;
      const std::string kept = content(r.tree.at("left/" + name));
      EXPECT_EQ(kept, c.move && first ? "" : bytes) << name;
    }
  }
}

// On a folder that tells case apart the four are four names.
TEST(Twins, NamesThatDifferInCaseAreFourItemsWhereCaseCounts) {
  TwinRig r;
  r.fill_left();
  const std::string dst = r.tree.at("right");
  for (const Json& row : r.ok("panel_transfer_plan", r.args(dst, true))) {
    EXPECT_EQ(row["exists"], false) << row.dump();
  }
  Json start = r.args(dst, true);
  start["choices"] = Json::array();
  r.ok("panel_transfer_start", start);
  EXPECT_EQ(r.wait_for_end(), (Json{{"phase", "done"}, {"error", ""}}));
  for (const auto& [name, bytes] : kSources) EXPECT_EQ(content(dst + "/" + name), bytes) << name;
  EXPECT_TRUE(ks_test::list_names(r.tree.at("left")).empty());
}

}  // namespace
}  // namespace ks_app::test
