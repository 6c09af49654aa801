/*
 * Holds the saved-tabs JSON to its exact written form and to the texts accepted back. encode_tabs
 * and parse_tabs are checked on strings first; a malformed text gives no value at all, though a
 * path with a NUL in it is dropped without refusing the rest. The TabsFileOnDisk tests then go
 * through write_tabs and read_tabs in a temporary folder, where a missing file and a malformed one
 * both read as no tabs.
 */
#include "app/tabs_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace ks_app::tabs_file {
namespace {

TEST(TabsFile, WritesOneCompactLineInFieldOrder) {
  TabDump d{{"/home/u"}, 0, {"/tmp"}, 0};
  EXPECT_EQ(encode_tabs(d),
            R"({"left":["/home/u"],"left_index":0,"right":["/tmp"],"right_index":0})");
}

TEST(TabsFile, EscapedPathsRoundTrip) {
  TabDump d{{"/a\"b", "/new\nline", "/back\\slash", "/ü/é"}, 3, {}, 0};
  auto text = encode_tabs(d);
  // The written text is searched as well, since a mistake shared by writer and reader would still
  // survive the round trip.
  EXPECT_NE(text.find(R"("/a\"b")"), std::string::npos);
  EXPECT_NE(text.find(R"("/new\nline")"), std::string::npos);
  EXPECT_EQ(parse_tabs(text), d);
}

TEST(TabsFile, AcceptedForms) {
  TabDump want{{"/l1", "/l2"}, 1, {"/r"}, 0};
  // All four texts mean this one value: members may come in another order, unknown ones are
  // skipped, and a plain array of four values is read in field order.
  for (
      const char* text : {
          R"({"left":["/l1","/l2"],"left_index":1,"right":["/r"],"right_index":0})",
          " {\n \"right_index\" : 0 ,\r\n\t\"right\":[\"/r\"], \"left_index\":1, "
          "\"left\":[\"/l1\",\"/l2\"] }\n ",
          R"({"x":{"deep":[1,{"a":null}]},"left":["/l1","/l2"],"y":null,"left_index":1,"z":[[]],"right":["/r"],"right_index":0})",
          R"([["/l1","/l2"],1,["/r"],0])",
      }) {
    EXPECT_EQ(parse_tabs(text), want) << text;
  }
  // 4294967295 is the largest 32-bit index and is accepted beside an empty list. parse_tabs does
  // not hold an index to the list's length, so code using it must allow for one past the end.
  EXPECT_EQ(parse_tabs(R"({"left":[],"left_index":0,"right":[],"right_index":4294967295})"),
            (TabDump{{}, 0, {}, 4294967295u}));
}

TEST(TabsFile, RefusedForms) {
  // The outer object is a level too: 128 arrays inside it make 129 and are refused, while the 127
  // at the end of this test make 128 and pass.
  std::string deep = R"({"x":)" + std::string(128, '[') + std::string(128, ']') +
                     R"(,"left":[],"left_index":0,"right":[],"right_index":0})";
  // An index has to be written as a plain whole number: 1.0 and 1e2 are refused though their
  // values are whole, and 4294967296 is one past 32 bits. A repeated or absent member refuses the
  // whole text as well.
  for (std::string text : {
           std::string(""),
           std::string("   "),
           std::string(R"({"left":[],"left_index":0,"right":[]})"),
           std::string(R"({"left":[],"left":[],"left_index":0,"right":[],"right_index":0})"),
           std::string(R"({"left":[],"left_index":0,"left_index":0,"right":[],"right_index":0})"),
           std::string(R"([["/a"]])"),
           std::string(R"([[],0,[],0,0])"),
           std::string(R"({"left":[],"left_index":1.0,"right":[],"right_index":0})"),
           std::string(R"({"left":[],"left_index":-1,"right":[],"right_index":0})"),
           std::string(R"({"left":[],"left_index":4294967296,"right":[],"right_index":0})"),
           std::string(R"({"left":[],"left_index":1e2,"right":[],"right_index":0})"),
           std::string(R"({"left":null,"left_index":0,"right":[],"right_index":0})"),
           std::string(R"({"left":["/a",1],"left_index":0,"right":[],"right_index":0})"),
           std::string(R"({"left":[["/a"]],"left_index":0,"right":[],"right_index":0})"),
           std::string(R"({"left":[],"left_index":"0","right":[],"right_index":0})"),
           std::string(R"({"left":[],"left_index":0,"right":[],"right_index":0} {})"),
           std::string(R"({"left":[],"left_index":0,"right":[],"right_index":0}x)"),
           std::string("\xEF\xBB\xBF{\"left\":[],\"left_index\":0,\"right\":[],\"right_index\":0}"),
           std::string("7"),
           deep,
       }) {
    EXPECT_FALSE(parse_tabs(text).has_value()) << text.substr(0, 80);
  }
  // 127 levels inside a skipped member is still within the limit.
  std::string ok = R"({"x":)" + std::string(127, '[') + std::string(127, ']') +
                   R"(,"left":[],"left_index":0,"right":[],"right_index":0})";
  EXPECT_TRUE(parse_tabs(ok).has_value());
}

// A path with a NUL would open another folder (the system reads it up to the
// NUL): that tab alone is left out, and the side keeps its active tab, or the
// one after it when it was the one left out.
TEST(TabsFile, APathHoldingNulLeavesOutThatTabAlone) {
  const std::string bad = R"("/docs\u0000x")";
  struct Case {
    std::string left;
    std::uint32_t index;
    std::vector<std::string> tabs;
    std::uint32_t active;
  } cases[] = {
      {R"(["/a",)" + bad + R"(,"/c"])", 2, {"/a", "/c"}, 1},
      {R"(["/a",)" + bad + R"(,"/c"])", 1, {"/a", "/c"}, 1},
      {R"(["/a",)" + bad + R"(,"/c"])", 0, {"/a", "/c"}, 0},
      {"[" + bad + "]", 0, {}, 0},
  };
  // With the middle of three tabs dropped, index 2 becomes 1 and still means "/c"; index 1 stays
  // 1, which is now "/c"; index 0 is untouched. When the only tab goes, the list is empty and the
  // index 0.
  for (const auto& c : cases) {
    const std::string text = R"({"left":)" + c.left + R"(,"left_index":)" +
                             std::to_string(c.index) + R"(,"right":["/r"],"right_index":0})";
    EXPECT_EQ(parse_tabs(text), (TabDump{c.tabs, c.active, {"/r"}, 0})) << text;
  }
}

class TabsFileOnDisk : public ::testing::Test {
 protected:
  ks_test::TempDir tmp_;
  const std::filesystem::path dir_{tmp_.path()};
};

TEST_F(TabsFileOnDisk, WriteCreatesFoldersAndReadsBack) {
  auto path = (dir_ / "a" / "b" / "tabs.json").string();
  TabDump d{{"/x"}, 0, {"/y", "/z"}, 1};
  ASSERT_TRUE(write_tabs(path, d));
  EXPECT_EQ(read_tabs(path), d);
  // Replaced whole: a shorter dump leaves nothing of the longer one.
  TabDump small{{"/"}, 0, {"/"}, 0};
  ASSERT_TRUE(write_tabs(path, small));
  EXPECT_EQ(read_tabs(path), small);
  EXPECT_EQ(std::filesystem::file_size(path), encode_tabs(small).size());
}

TEST_F(TabsFileOnDisk, MissingOrBadFilesAreNoTabs) {
  std::filesystem::create_directories(dir_);
  EXPECT_FALSE(read_tabs((dir_ / "none.json").string()));
  auto bad = (dir_ / "bad.json").string();
  // The byte 0xff never occurs in valid UTF-8; the rest is well formed, so that byte alone causes
  // the refusal.
  std::ofstream(bad) << "{\"left\":[\"\xff\"],\"left_index\":0,\"right\":[],\"right_index\":0}";
  EXPECT_FALSE(read_tabs(bad));
}

TEST_F(TabsFileOnDisk, WriteFailsWhenParentIsAFileAndKeepsIt) {
  std::filesystem::create_directories(dir_);
  auto blocker = dir_ / "blocker";
  std::ofstream(blocker) << "keep";
  auto r = write_tabs((blocker / "tabs.json").string(), TabDump{});
  EXPECT_FALSE(r);
  EXPECT_EQ(ks_test::file_text(blocker), "keep");
}

}  // namespace
}  // namespace ks_app::tabs_file
