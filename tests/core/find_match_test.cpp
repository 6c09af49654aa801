#include "core/find_match.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/text.hpp"

using ks_core::find::ContentTest;
namespace text = ks_core::text;

namespace {

// The content test as the search defines it, done the plain way: the whole
// file checked for NUL bytes and UTF-8, lower-cased whole unless the search
// is case-sensitive, and the text looked up in it.
bool plain(std::string_view data, std::string_view content, bool case_sensitive) {
  if (std::memchr(data.data(), 0, data.size()) != nullptr) return false;
  if (!text::is_valid_utf8(data)) return false;
  if (case_sensitive) return data.find(content) != std::string_view::npos;
  return text::lower(data).find(text::lower(content)) != std::string::npos;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Pieces of text in pairs of spellings that the full lower-case mapping can
// bring together (or nearly: "ı" and "I", "ß" and "ẞ", "ς" and "Σ"), so that
// a file can spell the searched text otherwise than the search does.
const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"a", "A"},
    {"i", "I"},
    {"k", "K"},
    {"n", "N"},
    {"e", "E"},
    {"needle", "NeEdLe"},
    {"-", "-"},
    {"4", "4"},
    {" ", "\n"},
    {"i\xCC\x87", "\xC4\xB0"},     // i + combining dot, İ
    {"k", "\xE2\x84\xAA"},         // k, Kelvin sign
    {"\xC4\xB1", "I"},             // dotless ı
    {"\xC3\xA9", "\xC3\x89"},      // é, É
    {"e\xCC\x81", "E\xCC\x81"},    // e and E with a combining acute
    {"\xCF\x83", "\xCE\xA3"},      // σ, Σ
    {"\xCF\x82", "\xCE\xA3"},      // ς, Σ
    {"\xC3\x9F", "\xE1\xBA\x9E"},  // ß, ẞ
    {"\xE2\xB1\xA5", "\xC8\xBA"},  // ⱥ, Ⱥ (three bytes lower, two upper)
    {"\xD0\xB6", "\xD0\x96"},      // ж, Ж
    {"\xEF\xAC\x80", "FF"},        // the ligature ﬀ, FF
};

// Bytes no hit may hold.
const std::vector<std::string> kBad = {std::string(1, '\0'), "\xFF", "\xC3", "\xE2\x84"};

}  // namespace

// The in-place search must answer exactly like lower-casing the whole file,
// on random files built from look-alike pieces and bad bytes, of every length
// around the vector widths, with the text put in somewhere in another
// spelling in half of them.
TEST(FindMatch, AgreesWithLowerCasingTheWholeFile) {
  std::mt19937 rng(2106);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  int hits = 0, cases = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::size_t> needle_pieces(1 + pick(3));
    for (auto& p : needle_pieces) p = pick(kPairs.size());
    std::string content;
    for (std::size_t p : needle_pieces) content += pick(2) ? kPairs[p].first : kPairs[p].second;
    // Mostly ASCII filler, as real files are; some rounds with no other
    // non-ASCII piece at all.
    const bool ascii_only = pick(3) == 0;
    std::vector<std::string> parts;
    const std::size_t count = pick(4) == 0 ? 200 + pick(200) : pick(40);
    for (std::size_t i = 0; i < count; ++i) {
      if (!ascii_only && pick(40) == 0) {
        parts.push_back(kBad[pick(kBad.size())]);
      } else if (!ascii_only && pick(4) == 0) {
        const auto& pair = kPairs[pick(kPairs.size())];
        parts.push_back(pick(2) ? pair.first : pair.second);
      } else {
        parts.push_back(std::string(1, "abcdefghijklmnopqrstuvwxyzINKE-4 \n"[pick(35)]));
      }
    }
    if (pick(2) == 0) {
      std::string spelled;
      for (std::size_t p : needle_pieces) spelled += pick(2) ? kPairs[p].first : kPairs[p].second;
      parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(pick(parts.size() + 1)), spelled);
    }
    std::string data;
    for (const auto& p : parts) data += p;
    for (bool case_sensitive : {false, true}) {
      const bool want = plain(data, content, case_sensitive);
      ASSERT_EQ(ContentTest(content, case_sensitive).matches(data), want)
          << "content [" << content << "] case-sensitive " << case_sensitive << " in [" << data
          << "]";
      // The same answer when the bytes arrive in parts.
      ContentTest test(content, case_sensitive);
      ContentTest::Progress progress;
      for (std::size_t at = 0; at < data.size();) {
        at = std::min(data.size(), at + 1 + pick(70));
        test.feed(std::string_view(data).substr(0, at), progress);
      }
      ASSERT_EQ(test.finish(data, progress), want)
          << "in parts: content [" << content << "] in [" << data << "]";
      hits += want;
      ++cases;
    }
  }
  // The cases must hold both answers often enough to mean something.
  EXPECT_GT(hits, cases / 10);
  EXPECT_LT(hits, cases - cases / 10);
}

TEST(FindMatch, CasesThatOnlyTheFullMappingFinds) {
  struct Case {
    std::string data, content;
    bool want;
  };
  const Case cases[] = {
      {"temperature 300\xE2\x84\xAA", "300k", true},  // Kelvin sign lower-cases to k
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul", true},  // İ lower-cases to i and a dot
      {"\xC4\xB0stanbul", "istanbul", false},         // ... so not to a bare i
      {"\xC4\xB0stanbul", "\xC4\xB0STANBUL", true},
      {"STRASSE",
       "stra\xC3\x9F"
       "e",
       false},                             // no case folding, only lower case
      {"\xE1\xBA\x9E", "\xC3\x9F", true},  // ẞ lower-cases to ß
      {"\xC8\xBA", "\xE2\xB1\xA5", true},  // Ⱥ to ⱥ, a longer form
      {"caf\xC3\x89", "CAF\xC3\xA9", true},
      {"cafe\xCC\x81", "caf\xC3\xA9", false},  // no normalisation
      {"ok\xFF", "ok", false},                 // not UTF-8
      {std::string("ok\0", 3), "ok", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentTest(c.content, false).matches(c.data), c.want)
        << c.data << " / " << c.content;
    EXPECT_EQ(plain(c.data, c.content, false), c.want) << "plain: " << c.data << " / " << c.content;
  }
}

// The in-place search leans on one fact of Unicode: apart from ASCII itself,
// only the characters of ascii_lower_sources lower-case to anything holding
// an ASCII byte. Checked over every code point against ICU.
TEST(FindMatch, OnlyTheListedCharactersLowerCaseToAscii) {
  std::map<std::string, char> found;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string ch = utf8(c);
    for (const char b : text::lower(ch)) {
      if (static_cast<unsigned char>(b) < 0x80) found[ch] = b;
    }
  }
  std::map<std::string, char> listed;
  for (const auto& s : ks_core::find::ascii_lower_sources()) listed[std::string(s.utf8)] = s.letter;
  EXPECT_EQ(found, listed);
}
