#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "core/paths.hpp"

using namespace ks_core;
using model::Entry;

namespace {

Entry row(std::string name, std::uint8_t kind = model::KIND_FILE, bool selected = false,
          std::string raw = {}) {
  Entry e;
  e.name = std::move(name);
  e.kind = kind;
  e.flags = selected ? model::ENTRY_SELECTED : 0;
  e.raw_name = std::move(raw);
  return e;
}

}  // namespace

TEST(OpsNames, ChosenNamesPrefersSelectionAndSkipsParentRow) {
  std::vector<Entry> rows = {row("..", model::KIND_PARENT, true), row("a"), row("b", 0, true),
                             row("c", model::KIND_DIR, true)};
  EXPECT_EQ(ops::chosen_names(rows, "a"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ops::chosen_names(rows, ""), (std::vector<std::string>{"b", "c"}));
}

TEST(OpsNames, ChosenNamesFallsBackToTheNamedRow) {
  std::vector<Entry> rows = {row("..", model::KIND_PARENT), row("a"), row("A")};
  EXPECT_EQ(ops::chosen_names(rows, "A"), std::vector<std::string>{"A"});
  for (const char* bad : {"", "..", "x", "a "}) {
    EXPECT_EQ(ops::chosen_names(rows, bad).error(), model::CoreError::not_found()) << bad;
  }
  EXPECT_EQ(ops::chosen_names({}, "a").error(), model::CoreError::not_found());
}

TEST(OpsNames, ChosenNamesAnswerDiskBytesOfNamesThatAreNotUtf8) {
  std::vector<Entry> rows = {row("bad\xEF\xBF\xBD", 0, false, "bad\xFF")};
  EXPECT_EQ(ops::chosen_names(rows, "bad\xEF\xBF\xBD"), std::vector<std::string>{"bad\xFF"});
  rows[0].flags = model::ENTRY_SELECTED;
  EXPECT_EQ(ops::chosen_names(rows, ""), std::vector<std::string>{"bad\xFF"});
}

TEST(OpsNames, DescribeTargets) {
  using Items = std::vector<std::pair<std::string, bool>>;
  struct Case {
    Items items;
    const char* want;
  };
  for (const auto& c : {
           Case{{{"notes", true}}, "\u201cnotes\u201d"},
           Case{{{"a.txt", false}}, "\u201ca.txt\u201d"},
           Case{{{"a", false}, {"b", false}, {"c", false}, {"d", true}}, "3 files and 1 folder"},
           Case{{{"a", true}, {"b", true}}, "2 folders"},
           Case{{{"a", false}, {"b", true}, {"c", true}}, "1 file and 2 folders"},
           Case{{{"a", false}, {"b", false}}, "2 files"},
       }) {
    EXPECT_EQ(ops::describe_targets(c.items), c.want);
  }
  EXPECT_EQ(ops::describe_targets({}).error(), model::CoreError::not_found());
}

TEST(OpsNames, CheckName) {
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("/"), std::string("a\0b", 3)}) {
    auto r = ops::check_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "Io: Choose a different name");
  }
  for (const char* good : {".hidden", "with space", "...", "bad\xFF", "-"}) {
    EXPECT_TRUE(ops::check_name(good)) << good;
  }
}

TEST(OpsNames, PartialPathsLieBesideTheTarget) {
  EXPECT_EQ(ops::partial_path_ext("/a/b/file.txt", ".kspart"), "/a/b/.file.txt.kspart");
  EXPECT_EQ(ops::partial_path_ext("/a/b/dir/", ".ksbak"), "/a/b/.dir.ksbak");
  EXPECT_EQ(ops::partial_path_ext("name", ".kspart"), ".name.kspart");
  EXPECT_EQ(ops::partial_path_ext("/", ".kspart"), "..kspart");
}

TEST(OpsNames, PartialOfALongNameStillFitsAndIsDistinct) {
  const std::string a = "/d/" + std::string(250, 'x') + "a";
  const std::string b = "/d/" + std::string(250, 'x') + "b";
  const std::string pa = ops::partial_path_ext(a, ".kspart");
  const std::string pb = ops::partial_path_ext(b, ".kspart");
  EXPECT_LE(paths::file_name(pa)->size(), static_cast<std::size_t>(NAME_MAX));
  EXPECT_NE(pa, pb);
  EXPECT_EQ(pa, ops::partial_path_ext(a, ".kspart"));
  EXPECT_TRUE(pa.ends_with(".kspart"));
  EXPECT_TRUE(pa.starts_with("/d/."));
}
