/*
 * Runs file searches through the command interface and checks what a client sees of them. Starting
 * a search answers only null; hits and errors arrive through later polls, so the tests start, poll
 * until done and then compare. The rig holds one current search, which a new start replaces and
 * whose final answer can be read again. The last test opens a hit's folder in a panel and watches
 * the listing generation and the count of saves.
 */
#include "app/cmd_fixture.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

// The lambda stores each reply, so the one returned is the reply that said done. If the wait runs
// out, the expectation fails but the test goes on with the last unfinished reply.
Json poll_until_done(CmdRig& r) {
  Json poll;
  EXPECT_TRUE(ks_test::wait_until([&] {
    poll = r.ok("find_poll", Json::object());
    return poll["done"] == true;
  }));
  return poll;
}

// Two .txt files at different depths, one .md beside the deeper one and a lone file on the right:
// the hits alone tell whether the mask, the descent into subfolders and the root were respected.
struct FindRig : CmdRig {
  FindRig()
      : CmdRig(false, [](ks_test::TempDir& t) {
          t.write("left/notes.txt", "hello");
          t.write("left/sub/deep.txt", "hello again");
          t.write("left/sub/other.md", "x");
          t.write("right/elsewhere.txt", "x");
        }) {}
};

// The replies are compared as text, so key order counts, and this idle form has no "scanned" key.
// Cancelling with nothing running succeeds and leaves the form as it was.
TEST(FindCmds, PollWithoutASearchAnswersTheEmptyForm) {
  FindRig r;
  EXPECT_EQ(r.call("find_poll"), (Reply{true, R"({"done":true,"error":"","hits":[]})"}));
  EXPECT_EQ(r.call("find_cancel"), (Reply{true, "null"}));
  EXPECT_EQ(r.call("find_poll"), (Reply{true, R"({"done":true,"error":"","hits":[]})"}));
}

TEST(FindCmds, SearchesThePanelFolderAndKeepsTheFinalAnswer) {
  FindRig r;
  // Optional keys left out, set to null, and a root of only spaces: the panel's folder.
  EXPECT_EQ(r.send("find_start", Json{{"side", "left"},
                                      {"mask", "*.txt"},
                                      {"content", ""},
                                      {"root", "   "},
                                      {"caseSensitive", nullptr}}),
            (Reply{true, "null"}));
  Json poll = poll_until_done(r);
  std::vector<std::string> keys;
  // The ordered JSON type keeps the keys as they were sent, so this checks their order as well as
  // their names.
  for (const auto& [k, v] : poll.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"done", "error", "hits", "scanned"}));
  ASSERT_EQ(poll["hits"].size(), 2u);
  EXPECT_EQ(poll["error"], "");
  std::vector<std::string> names;
  for (const auto& h : poll["hits"]) names.push_back(h["name"]);
  // Sorted first, so the test does not depend on the order in which the search meets the files.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"deep.txt", "notes.txt"}));
  EXPECT_EQ(r.ok("find_poll", Json::object()), poll);  // stays with its final state

  // A new search replaces the old one; a given root wins over the panel.
  r.send("find_start", Json{{"side", "left"},
                            {"mask", "*"},
                            {"content", ""},
                            {"root", r.tree.at("right")},
                            {"subfolders", false}});
  Json next = poll_until_done(r);
  // The first search ended with two hits, so a leftover answer from it would fail here.
  ASSERT_EQ(next["hits"].size(), 1u);
  EXPECT_EQ(next["hits"][0]["name"], "elsewhere.txt");
}

TEST(FindCmds, AFailedSearchShowsInThePoll) {
  FindRig r;
  // An unclosed group is not a valid regular expression, yet the start still answers null; the
  // error has to be read from the poll.
  EXPECT_EQ(
      r.send("find_start", Json{{"side", "left"}, {"mask", "("}, {"content", ""}, {"regex", true}}),
      (Reply{true, "null"}));
  Json poll = poll_until_done(r);
  EXPECT_NE(poll["error"], "");
  EXPECT_TRUE(poll["hits"].empty());
}

TEST(FindCmds, StartRefusals) {
  FindRig r;
  EXPECT_EQ(r.send("find_start", Json{{"side", "up"}, {"mask", "*"}, {"content", ""}}),
            error("NotFound"));
  EXPECT_EQ(r.send("find_start", Json{{"side", "left"}, {"content", ""}}),
            error("invalid args `mask` for command `find_start`: command find_start missing "
                  "required key mask"));
  EXPECT_EQ(r.send("find_start",
                   Json{{"side", "left"}, {"mask", "*"}, {"content", ""}, {"regex", "yes"}}),
            error("invalid args `regex` for command `find_start`: invalid type: string \"yes\", "
                  "expected a boolean"));
  // Still the idle form: none of the refused starts left a search behind.
  EXPECT_EQ(r.call("find_poll"), (Reply{true, R"({"done":true,"error":"","hits":[]})"}));
}

TEST(FindCmds, GotoOpensTheHitsFolderWithTheCursorOnIt) {
  FindRig r;
  // The side picks the panel, not the place: the right panel opens a folder that lies under left.
  Json snap = r.ok("find_goto", Json{{"side", "right"}, {"path", r.tree.at("left/sub/deep.txt")}});
  EXPECT_EQ(snap["right"]["path"], r.tree.at("left/sub"));
  EXPECT_EQ(snap["right"]["focus_name"], "deep.txt");
  EXPECT_EQ(r.persists, 1);

  // A hit deleted meanwhile: the folder opens, the cursor stays where the listing put it.
  snap = r.ok("find_goto", Json{{"side", "left"}, {"path", r.tree.at("left/sub/vanished.txt")}});
  EXPECT_EQ(snap["left"]["path"], r.tree.at("left/sub"));
  EXPECT_EQ(snap["left"]["focus_name"], "..");
  EXPECT_EQ(r.persists, 2);

  // Taken before the refusals, so the checks at the end can show that neither of them listed the
  // panel again or saved anything.
  const std::uint32_t before = r.gen(Side::Right);
  EXPECT_EQ(r.send("find_goto", Json{{"side", "right"}, {"path", r.tree.at("gone/x.txt")}}),
            error("NotFound"));
  // The file exists, so the refusal comes from the side: its name is matched with case, and
  // "Right" is not "right".
  EXPECT_EQ(r.send("find_goto", Json{{"side", "Right"}, {"path", r.tree.at("left/notes.txt")}}),
            error("NotFound"));
  EXPECT_EQ(r.gen(Side::Right), before);
  EXPECT_EQ(r.persists, 2);
}

}  // namespace
}  // namespace ks_app::test
