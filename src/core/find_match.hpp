// The content test of a search: whether the bytes of a file, read whole,
// hold the searched text. A file passes only when it has no NUL byte, is
// valid UTF-8 and contains the text: as given when the search is
// case-sensitive, otherwise after the full Unicode lower-case mapping of both
// (no normalisation).
//
// The answer is the one of lower-casing the whole file and looking the text
// up in it, got more cheaply: the text is looked for in place, comparing ASCII
// letters in either case, and the file is lower-cased only when it holds
// non-ASCII letters that could make the in-place compare miss a match. Built
// once per search; `matches` is const and safe from several threads at once.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::find {

// A non-ASCII character whose full lower-case form holds an ASCII letter
// (U+0130 gives "i" and U+0307): the one way the lower-cased text can hold an
// ASCII letter that the file does not hold as an ASCII letter.
struct AsciiLowerSource {
  std::string_view utf8;  // the character
  char letter;            // the ASCII letter its lower-case form holds
};

// Every such character of Unicode (a test checks the list against ICU).
std::span<const AsciiLowerSource> ascii_lower_sources();

class ContentTest {
 public:
  ContentTest(std::string_view content, bool case_sensitive);

  // A file's bytes may be looked through as they arrive, in order, so that
  // each part is searched while it is still in the cache: `feed` each time
  // the data has grown (the same bytes in front, more behind), then
  // `finish` with the whole file.
  struct Progress {
    std::size_t searched = 0;  // the bytes looked through so far
    bool found = false;        // the text was found in place
    bool high = false;         // a byte >= 0x80 was met
  };
  void feed(std::string_view data, Progress& progress) const;
  bool finish(std::string_view data, const Progress& progress) const;

  bool matches(std::string_view data) const {
    Progress progress;
    feed(data, progress);
    return finish(data, progress);
  }

 private:
  std::string needle_;  // the text, lower-cased unless the search is case-sensitive
  bool fold_;           // ASCII letters compare in either case
  bool ascii_needle_;
  std::size_t first_ = 0;  // the two needle bytes the scan looks for before comparing
  std::size_t second_ = 0;
  // The characters of ascii_lower_sources whose letter the needle holds.
  std::vector<std::string_view> sources_;
};

}  // namespace ks_core::find
