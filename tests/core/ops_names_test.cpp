/*
 * Pins down the naming rules behind the file operations: which rows an operation acts on, which
 * bytes a shown or typed name stands for, which names are refused, and how the hidden name beside
 * a target is built. A row can carry two names, the text shown and the raw bytes on disk, and many
 * cases turn on keeping these apart when the bytes are not UTF-8. Refusals come back as error
 * values, compared either whole or by their displayed text. The tests share helpers but no state,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

using namespace ks_core;
using model::Entry;

namespace {

// With raw left empty the shown name is also the disk name. Pass raw only for a name whose bytes
// cannot be shown as they are.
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
  // The parent row is selected too, yet must not appear in the answer. The selection also beats
  // the name passed in: "a" exists but is not selected, so it is left out.
  std::vector<Entry> rows = {row("..", model::KIND_PARENT, true), row("a"), row("b", 0, true),
                             row("c", model::KIND_DIR, true)};
  EXPECT_EQ(ops::chosen_names(rows, "a"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ops::chosen_names(rows, ""), (std::vector<std::string>{"b", "c"}));
}

TEST(OpsNames, ChosenNamesFallsBackToTheNamedRow) {
  // "a" and "A" are both present, so a match that ignored case would answer the wrong row.
  std::vector<Entry> rows = {row("..", model::KIND_PARENT), row("a"), row("A")};
  EXPECT_EQ(ops::chosen_names(rows, "A"), std::vector<std::string>{"A"});
  // The parent row cannot be named even though it is in the list, and "a " is not trimmed to match
  // "a".
  for (const char* bad : {"", "..", "x", "a "}) {
    EXPECT_EQ(ops::chosen_names(rows, bad).error(), model::CoreError::not_found()) << bad;
  }
  EXPECT_EQ(ops::chosen_names({}, "a").error(), model::CoreError::not_found());
}

TEST(OpsNames, ChosenNamesAnswerDiskBytesOfNamesThatAreNotUtf8) {
  // EF BF BD is U+FFFD in UTF-8, shown in place of the byte FF. The answer must be the raw bytes,
  // since the shown text would name a different file.
  std::vector<Entry> rows = {row("bad\xEF\xBF\xBD", 0, false, "bad\xFF")};
  EXPECT_EQ(ops::chosen_names(rows, "bad\xEF\xBF\xBD"), std::vector<std::string>{"bad\xFF"});
  // The same row again, now reached through the selection, which must answer the raw bytes too.
  rows[0].flags = model::ENTRY_SELECTED;
  EXPECT_EQ(ops::chosen_names(rows, ""), std::vector<std::string>{"bad\xFF"});
}

// x\xff, x\xfe and a real "x\ufffd" all show as "x\ufffd".
std::vector<Entry> look_alikes() {
  // The tests rely on these positions: 0 is the parent row, 1 to 3 look alike, 4 is "y".
  return {row("..", model::KIND_PARENT), row("x\uFFFD", 0, false, "x\xFF"),
          row("x\uFFFD", 0, false, "x\xFE"), row("x\uFFFD"), row("y")};
}

TEST(OpsNames, ALookAlikeNameNamesOnlyThePointedRow) {
  const auto rows = look_alikes();
  const std::string shown = "x\uFFFD";
  for (std::size_t at : {1, 2, 3}) {
    EXPECT_EQ(ops::named_row(rows, shown, at), at);
    EXPECT_EQ(ops::chosen_names(rows, shown, at), std::vector<std::string>{rows[at].disk_name()});
  }
  // Without a row, or with a row that shows another name, the text alone
  // names none of the three.
  for (std::optional<std::size_t> pointed : {std::optional<std::size_t>{}, {4}, {0}, {99}}) {
    // No row at all, a row showing "y", the parent row and an index past the end all get the same
    // refusal. Taking the first match instead could act on the wrong file.
    auto r = ops::chosen_names(rows, shown, pointed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "Io: Several items look like \u201cx\uFFFD\u201d; choose one by its row");
  }
  // A name one row shows is found as before, wherever the pointed row is.
  EXPECT_EQ(ops::named_row(rows, "y", 1), 4u);
  EXPECT_EQ(ops::named_row(rows, "..", 0).error(), model::CoreError::not_found());
  EXPECT_EQ(ops::named_row(rows, "z", 1).error(), model::CoreError::not_found());
}

TEST(OpsNames, ATypedNameKeepsTheBytesItsReplacementCharactersStoodFor) {
  const std::string fffd = "\uFFFD";
  struct Case {
    std::string old_disk, typed;
    std::optional<std::string> want;  // nothing: refused
  };
  // In the case with the cut-off emoji, "b" is a separate string because a hex escape takes every
  // hex digit that follows, so "\x98b" would not be the byte 98 and a letter.
  for (const auto& c : std::vector<Case>{
           // A UTF-8 name, or a text without U+FFFD, is taken as typed.
           {"plain", "x" + fffd, "x" + fffd},
           {"r\xE9sum\xE9.txt", "resume.txt", "resume.txt"},
           // Each U+FFFD in order takes back its bytes, also a run of several
           // bytes and a U+FFFD the old name really held.
           {"r\xE9sum\xE9.txt", "r" + fffd + "sum" + fffd + "-old.txt", "r\xE9sum\xE9-old.txt"},
           {"r\xE9sum\xE9.txt", "new " + fffd + fffd, "new \xE9\xE9"},
           {std::string("a\xF0\x9F\x98") + "b", "z" + fffd, "z\xF0\x9F\x98"},
           {"\xFF" + fffd, fffd + "-" + fffd, "\xFF-" + fffd},
           {"x\xFF", "x" + fffd, "x\xFF"},
           // Another count cannot be matched to the bytes.
           {"r\xE9sum\xE9.txt", "r" + fffd + "sume.txt", std::nullopt},
           {"x\xFF", "x" + fffd + fffd, std::nullopt},
       }) {
    // The old name r E9 sum E9 .txt shows two U+FFFD. Typing two gives each E9 back in order;
    // typing one is refused, as it is unclear which byte was meant. A cut-off sequence such as F0
    // 9F 98 shows as a single U+FFFD, and that one mark brings back all three bytes.
    auto got = ops::typed_disk_name(c.old_disk, c.typed);
    if (c.want) {
      EXPECT_EQ(got, *c.want) << c.typed;
    } else {
      ASSERT_FALSE(got) << c.typed;
      EXPECT_EQ(got.error().display(),
                "Io: Keep each \u201c\uFFFD\u201d of the old name, or replace them all");
    }
  }
}

TEST(OpsNames, DescribeTargets) {
  using Items = std::vector<std::pair<std::string, bool>>;
  // The bool is true for a folder. A single item is quoted by name; several are counted, files
  // before folders, and a kind with no items is not mentioned.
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
  // The explicit length 3 keeps the NUL inside the last name. Without it the string would end at
  // "a", which is a good name.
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
  // The hidden name is a dot, the last part of the path and the suffix, in the same folder. A
  // trailing slash is ignored, and "/" has no last part, which leaves just the dot and the suffix.
  EXPECT_EQ(ops::partial_path_ext("/a/b/file.txt", ".kspart"), "/a/b/.file.txt.kspart");
  EXPECT_EQ(ops::partial_path_ext("/a/b/dir/", ".ksbak"), "/a/b/.dir.ksbak");
  EXPECT_EQ(ops::partial_path_ext("name", ".kspart"), ".name.kspart");
  EXPECT_EQ(ops::partial_path_ext("/", ".kspart"), "..kspart");
}

TEST(OpsNames, PartialOfALongNameStillFitsAndIsDistinct) {
  // Each name has 251 bytes; with the dot and the 7 bytes of ".kspart" that makes 259, over the
  // limit of 255. The two differ only in their last byte, so plain cutting would give both the
  // same hidden name.
  const std::string a = "/d/" + std::string(250, 'x') + "a";
  const std::string b = "/d/" + std::string(250, 'x') + "b";
  const std::string pa = ops::partial_path_ext(a, ".kspart");
  const std::string pb = ops::partial_path_ext(b, ".kspart");
  EXPECT_LE(paths::file_name(pa)->size(), static_cast<std::size_t>(NAME_MAX));
  EXPECT_NE(pa, pb);
  // The same target must give the same hidden name on each call, so the path can be worked out
  // again instead of being remembered.
  EXPECT_EQ(pa, ops::partial_path_ext(a, ".kspart"));
  EXPECT_TRUE(pa.ends_with(".kspart"));
  EXPECT_TRUE(pa.starts_with("/d/."));
}

TEST(OpsNames, AShortenedHiddenNameEndsOnACharacterAndFitsTheFileSystemsLimit) {
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    std::string name;
    std::size_t name_max;
  };
  // Each name is too long once the dot and suffix are added, by bytes or by UTF-16 units. 250
  // two-byte letters take 500 bytes, well under 1530, but 250 units plus 1 and 7 make 258, over
  // 255.
  const Case cases[] = {
      {"two-byte letters, 255 bytes", "x" + repeat("\u00e9", 127), 255},
      {"three-byte letters", repeat("\u6f22", 85), 255},
      {"letters beyond the BMP", repeat("\U0001F600", 63), 255},
      {"a file system counting UTF-16 units", repeat("\u00e9", 250), 1530},
      {"pairs of units", "y" + repeat("\U0001F600", 200), 1530},
      {"bytes that are not UTF-8", repeat("\xff", 250), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* suffix : {".kspart", ".ksbak"}) {
      const std::string hidden =
          *paths::file_name(ops::partial_path_ext("/d/" + c.name, suffix, c.name_max));
      EXPECT_LE(hidden.size(), c.name_max);
      std::size_t units = 0;
      // A code point above FFFF takes two UTF-16 units, so 200 emoji count as 400.
      for (char32_t ch : text::code_points(hidden)) units += ch > 0xFFFF ? 2 : 1;
      EXPECT_LE(units, 255u);
      // A valid name must stay valid, so the cut may not fall inside a character. A name that was
      // not UTF-8 must stay so, with its bytes not replaced.
      EXPECT_EQ(text::is_valid_utf8(hidden), text::is_valid_utf8(c.name)) << hidden;
      EXPECT_TRUE(hidden.ends_with(suffix));
      EXPECT_TRUE(hidden.starts_with("." + c.name.substr(0, 1)));
      // The added "z" lies beyond what a shortened name keeps, yet the two results must still
      // differ.
      EXPECT_NE(hidden,
                *paths::file_name(ops::partial_path_ext("/d/" + c.name + "z", suffix, c.name_max)));
    }
  }
  // A name that fits is kept whole, also where the limit allows more bytes.
  const std::string long_but_fits = repeat("\u00e9", 200);
  // 200 letters are 400 bytes, 408 with dot and suffix, and 208 units: within both limits, though
  // more than 255 bytes.
  EXPECT_EQ(ops::partial_path_ext("/d/" + long_but_fits, ".kspart", 1530),
            "/d/." + long_but_fits + ".kspart");
}
