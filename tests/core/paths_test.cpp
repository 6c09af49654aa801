/*
 * Compares the ks_core::paths functions with fixed answers for literal path strings. Two levels of
 * cleaning are kept apart: normalize and the comparisons drop repeated slashes and inner "." parts
 * but keep "..", while lexical_normal folds ".." as well. A failing table case prints its path and
 * the loop goes on.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

using namespace ks_core::paths;

TEST(Paths, ParentAndFileNameIgnoreTrailingSlashes) {
  struct Case {
    std::string path;
    std::optional<std::string> parent, name;
  };
  // No value and an empty string are different answers: "/" has no parent, while "a" has the
  // parent "". "/a/.." has a parent but no file name, so the two are checked separately.
  const Case cases[] = {
      {"/a/b/", "/a", "b"},
      {"/a/b", "/a", "b"},
      {"/a", "/", "a"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"a", "", "a"},
      {"a/b", "a", "b"},
      {"/a//b/./c", "/a/b", "c"},
      {"/a/../b", "/a/..", "b"},  // ".." is never folded
      {"/a/..", "/a", std::nullopt},
      {"../a", "..", "a"},
      {"./a", ".", "a"},
      {"/a/.b/c", "/a/.b", "c"},
      {"a/./b", "a", "b"},
      {"/./a", "/", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    // The view is a part of the path itself.
    const auto view = file_name_view(c.path);
    EXPECT_EQ(view.has_value(), c.name.has_value()) << c.path;
    // The checks above don't stop the test on failure, so both sides must hold a value before they
    // are dereferenced.
    if (view && c.name) {
      EXPECT_EQ(*view, *c.name) << c.path;
      EXPECT_TRUE(view->data() >= c.path.data() &&
                  view->data() + view->size() <= c.path.data() + c.path.size())
          << c.path;
    }
    EXPECT_EQ(has_parent(c.path), c.parent.has_value()) << c.path;
  }
}

TEST(Paths, ComparisonIsComponentWise) {
  EXPECT_TRUE(same_path("/a/b/", "/a/b"));
  EXPECT_TRUE(same_path("/a//b", "/a/./b"));
  // If "a" is a symbolic link, "/a/.." is the parent of its target, so text alone can't make these
  // paths equal.
  EXPECT_FALSE(same_path("/a/../b", "/b"));
  EXPECT_FALSE(same_path("a", "/a"));
  EXPECT_TRUE(same_path("/a/.b", "/a/.b"));
  EXPECT_FALSE(same_path("/a/b", "/a/bc"));
  EXPECT_TRUE(same_path("a/./b", "a/b"));
  EXPECT_TRUE(same_path("./a", "./a/"));
  EXPECT_FALSE(same_path("./a", "a"));
  EXPECT_TRUE(starts_with("/a/b/c", "/a/b/"));
  EXPECT_TRUE(starts_with("/a/b", "/a/b"));
  EXPECT_TRUE(starts_with("/a", "/"));
  // "/a/b" is a textual prefix of "/a/bc" but ends inside a component, so it doesn't count.
  EXPECT_FALSE(starts_with("/a/bc", "/a/b"));
  EXPECT_FALSE(starts_with("/a", "/a/b"));
}

TEST(Paths, JoinAndNormalize) {
  EXPECT_EQ(join("/a", "b"), "/a/b");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  EXPECT_EQ(join("/", "b"), "/b");
  EXPECT_EQ(join("", "b"), "b");
  EXPECT_EQ(join("/a", "/c"), "/c");
  EXPECT_EQ(join("/a", "x\ny"), "/a/x\ny");
  EXPECT_EQ(normalize("/a//b/"), "/a/b");
  EXPECT_EQ(normalize("/"), "/");
  EXPECT_EQ(normalize("//"), "/");
  EXPECT_EQ(normalize("/a/./../b"), "/a/../b");
  EXPECT_EQ(normalize("./a/"), "./a");
  EXPECT_EQ(normalize("/a/b"), "/a/b");
  EXPECT_EQ(normalize("a/./b"), "a/b");
}

// At the root ".." has nothing to remove and disappears. A relative path keeps what it can't fold:
// in "a/../../b" the first ".." cancels "a" and the second stays, giving "../b". A path folded to
// nothing becomes ".", but an empty one stays empty.
TEST(Paths, LexicalNormalFoldsDotDotByTheTextAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/Documents/..", "/home/u"},
      {"/home/u/Documents/../x", "/home/u/x"},
      {"/home/u/./a/../b", "/home/u/b"},
      {"/home/u/a/./b", "/home/u/a/b"},
      {"/x/..", "/"},
      {"/..", "/"},
      {"/../..//a", "/a"},
      {"/home/u/a/", "/home/u/a"},
      {"/home/u/link/..", "/home/u"},  // the text: the folder holding the link
      {"/a/b/../../..", "/"},
      {"/", "/"},
      {"//", "/"},
      {"a/..", "."},
      {"../b", "../b"},
      {"a/../../b", "../b"},
      {"./a", "a"},
      {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(lexical_normal(path), want) << path;
}
