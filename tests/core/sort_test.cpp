#include "core/sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/listing.hpp"

using namespace ks_core::sort;
using namespace ks_core::model;

namespace {

Entry row(std::string name, std::uint8_t kind = KIND_FILE, std::uint64_t size = 0,
          std::int64_t mtime = 0) {
  Entry e;
  e.ext_off = ext_offset(name, kind);
  e.name = std::move(name);
  e.kind = kind;
  e.size = size;
  e.mtime = mtime;
  return e;
}

std::vector<std::string> names(const std::vector<Entry>& rows) {
  std::vector<std::string> out;
  for (const auto& e : rows) out.push_back(e.name);
  return out;
}

std::vector<Entry> sorted(std::vector<Entry> rows, bool desc, Column col) {
  sort_entries(rows, {desc, col});
  return rows;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(Sort, NaturalOrderWithFoldersFirstInBothDirections) {
  std::vector<Entry> rows = {row("file10.txt"),   row("a10", KIND_DIR),
                             row("file2.txt"),    ks_core::listing::parent_entry(),
                             row("B1", KIND_DIR), row("file1.txt"),
                             row("a2", KIND_DIR)};
  EXPECT_EQ(names(sorted(rows, false, Column::Name)),
            (Names{"..", "a2", "a10", "B1", "file1.txt", "file2.txt", "file10.txt"}));
  EXPECT_EQ(names(sorted(rows, true, Column::Name)),
            (Names{"..", "B1", "a10", "a2", "file10.txt", "file2.txt", "file1.txt"}));
}

TEST(Sort, CharacterComparisons) {
  struct Case {
    std::string a, b;
    std::strong_ordering want;
  };
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  const Case cases[] = {
      {"img007", "img7", equal},
      {"Apple", "apple", equal},
      {"\xC3\x89t\xC3\xA9", "E\xCC\x81te\xCC\x81", equal},  // composed and decomposed É
      {"file", "file0", less},
      {"", "a", less},
      {"a2", "a10", less},
      {"a105", "a15", std::strong_ordering::greater},  // digit run shared with a prefix
      {"x0012", "x0013", less},
      {"_a", "a", less},
      {"\xE1\xBA\x9E", "\xD0\x96", less},  // ẞ (folds to ß) before Ж
      {"\xE1\xB8\x80", "\xD0\x96", less},  // Ḁ is Latin, so before Ж despite its code point
      {"\xC3\x9F", "ss", std::strong_ordering::greater},  // full lower case keeps ß
      {"10", "9", std::strong_ordering::greater},
      {"a1b", "a01b", equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmp_chars(fold(c.a), fold(c.b)), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(cmp_chars(fold(c.b), fold(c.a)), 0 <=> c.want) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(fold("\xC4\xB0"), U"i\u0307");  // İ lower-cases fully
}

TEST(Sort, EqualNamesKeepSourceOrder) {
  std::vector<Entry> rows = {row("img7"), row("img007"), row("IMG7")};
  EXPECT_EQ(names(sorted(rows, false, Column::Name)), (Names{"img7", "img007", "IMG7"}));
  EXPECT_EQ(names(sorted(rows, true, Column::Name)), (Names{"img7", "img007", "IMG7"}));
}

TEST(Sort, SizeDateAndExtensionColumns) {
  std::vector<Entry> rows = {row("big", KIND_DIR, SIZE_UNKNOWN), row("small", KIND_DIR, 10),
                             row("b.txt", KIND_FILE, 5), row("a.txt", KIND_FILE, 5),
                             row("c", KIND_FILE, 1)};
  EXPECT_EQ(names(sorted(rows, false, Column::Size)),
            (Names{"small", "big", "c", "a.txt", "b.txt"}));
  EXPECT_EQ(names(sorted(rows, true, Column::Size)),
            (Names{"big", "small", "a.txt", "b.txt", "c"}));

  std::vector<Entry> ext = {row("z.TXT"), row("noext"), row("a.txt"), row("m.c"), row(".rc")};
  EXPECT_EQ(names(sorted(ext, false, Column::Ext)),
            (Names{".rc", "noext", "m.c", "a.txt", "z.TXT"}));
  EXPECT_EQ(names(sorted(ext, true, Column::Ext)),
            (Names{"a.txt", "z.TXT", "m.c", ".rc", "noext"}));

  std::vector<Entry> dated = {row("new", KIND_FILE, 0, 2'000'000'000'000), row("unknown"),
                              row("old", KIND_FILE, 0, -100'000'000)};
  EXPECT_EQ(names(sorted(dated, false, Column::Date)), (Names{"old", "unknown", "new"}));
}

namespace {

// Mixes of name pieces that take each way of building keys: ASCII names;
// Latin and Cyrillic letters, where U+1E00 to U+1EFF must come before the
// Cyrillic ones; U+1E00 to U+1EFF with letters of U+0530 to U+1DFF (Arabic),
// whose code points they follow; and all three, which the comparator ranks
// round in a circle (Ḁ before Ж before ب before Ḁ), so names of each
// family start with their own letter and are only compared among themselves.
struct Mix {
  const char* what;
  std::vector<std::string> pieces;
  std::vector<std::vector<std::string>> families;  // when set, one per name, behind its own letter
};

const std::vector<std::string> kAsciiPieces = {"a", "B", "0", "01", "7", "12", ".", "_"};

std::vector<Mix> mixes() {
  auto with = [](std::vector<std::string> more) {
    std::vector<std::string> out = kAsciiPieces;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  return {
      {"ASCII", kAsciiPieces, {}},
      {"Latin and Cyrillic",
       with({"\xC3\xA9", "E\xCC\x81", "\xD0\x96", "\xE1\xB8\x80", "x", "tar", ".gz"}),
       {}},
      {"Latin extended and Arabic",
       with({"\xE1\xB8\x80", "\xE1\xBB\x87", "\xD8\xA8", "\xD9\x85", "\xC3\xA9", "x", ".gz"}),
       {}},
      {"all three",
       kAsciiPieces,
       {{"\xE1\xB8\x80", "\xE1\xBB\x87"}, {"\xD0\x96", "\xD0\xB6"}, {"\xD8\xA8", "\xD9\x85"}}},
  };
}

std::string random_name(const Mix& mix, std::mt19937& rng, int max_parts) {
  const std::vector<std::string>* family = nullptr;
  std::size_t f = 0;
  if (!mix.families.empty()) {
    f = rng() % mix.families.size();
    family = &mix.families[f];
  }
  std::string name;
  const int parts = 1 + static_cast<int>(rng() % max_parts);
  for (int p = 0; p < parts; ++p) {
    if (family != nullptr && rng() % 3 == 0) {
      name += (*family)[rng() % family->size()];
    } else {
      name += mix.pieces[rng() % mix.pieces.size()];
    }
  }
  // A long shared start, so that comparisons reach past the key's words.
  if (rng() % 3 == 0) name = "Holiday 2024 photo " + name;
  if (family == nullptr) return name;
  // A family's names start with its letter and end in it as their extension.
  const std::string letter(1, static_cast<char>('p' + f));
  return letter + name + "." + letter;
}

}  // namespace

// The flat-buffer, multi-threaded sort must order exactly like a plain stable
// sort over the public comparator, ties included.
TEST(Sort, FastSortAgreesWithComparator) {
  std::mt19937 rng(7);
  for (const Mix& mix : mixes()) {
    std::vector<Entry> rows;
    // 25 000 rows sort on up to three threads, whose runs are merged at once.
    for (int i = 0; i < 25000; ++i) {
      const std::string name = random_name(mix, rng, 4);
      const std::uint8_t kind = rng() % 5 == 0 ? KIND_DIR : rng() % 7 == 0 ? KIND_LINK : KIND_FILE;
      Entry e = row(name, kind, rng() % 4 == 0 ? SIZE_UNKNOWN : rng() % 50,
                    static_cast<std::int64_t>(rng() % 20) * 86'400'000);
      e.raw_name = "#" + std::to_string(i);  // identifies the row across the sort
      rows.push_back(std::move(e));
    }
    for (Column col : {Column::Name, Column::Ext, Column::Size, Column::Date}) {
      for (bool desc : {false, true}) {
        std::vector<std::pair<Prepared, std::string>> want;
        for (const auto& e : rows) want.emplace_back(prepare(e), e.raw_name);
        std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
          return cmp_prepared(a.first, b.first, {desc, col}) < 0;
        });
        const auto got = sorted(rows, desc, col);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].raw_name, want[i].second)
              << mix.what << " column " << static_cast<int>(col) << " desc " << desc << " at " << i;
        }
      }
    }
  }
}

// Bare names are ordered as files sorted by name. Few distinct names among
// many, so equal keys straddle the cuts between the merged pieces.
TEST(Sort, NameOrderAgreesWithComparator) {
  std::mt19937 rng(11);
  for (const Mix& mix : mixes()) {
    std::vector<std::string> text;
    for (int i = 0; i < 70000; ++i) text.push_back(random_name(mix, rng, 3));
    std::string packed;
    std::vector<std::uint32_t> starts;
    for (const auto& name : text) {
      starts.push_back(static_cast<std::uint32_t>(packed.size()));
      packed += name + "\n";
    }
    starts.push_back(static_cast<std::uint32_t>(packed.size()));
    std::vector<std::pair<Prepared, std::uint32_t>> want;
    for (std::uint32_t i = 0; i < text.size(); ++i) want.emplace_back(prepare(row(text[i])), i);
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
      return cmp_prepared(a.first, b.first, {}) < 0;
    });
    const std::vector<std::uint32_t> got = order_names(packed, starts);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], want[i].second) << mix.what << " at " << i;
    }
  }
  EXPECT_TRUE(order_names("", {}).empty());
  const std::vector<std::uint32_t> one{0, 2};
  EXPECT_EQ(order_names("a\n", one), std::vector<std::uint32_t>{0});
}
