// Text helpers shared by the core: lossy UTF-8 (one U+FFFD per maximal invalid
// subsequence), Unicode NFC and full lower- and upper-casing through ICU. All functions
// take and return UTF-8 and are safe to call from any thread. ASCII input takes
// a fast path that never calls ICU.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ks_core::text {

bool is_ascii(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Bytes to UTF-8 text: every maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// What each U+FFFD of `lossy_utf8(bytes)` stands for, in order: the invalid
// subsequence it replaced, or the three bytes of a U+FFFD that was there.
std::vector<std::string> replaced_runs(std::string_view bytes);

// Unicode normalisation form C. Invalid UTF-8 is made lossy first.
std::string nfc(std::string_view utf8);

// Full (not simple) lower-casing in the root locale ("İ" -> "i̇", "ẞ" -> "ß").
std::string lower(std::string_view utf8);
// Full upper-casing in the root locale ("ß" -> "SS").
std::string upper(std::string_view utf8);

// NFC, then lower case: the folding of quick search, masks and the filter,
// where a typed text is looked up in names. (Sorting folds once more, see
// `sort::fold`.)
std::string fold(std::string_view utf8);
// The same, written into `out`, whose room is used again: for names folded
// one after another.
void fold_into(std::string& out, std::string_view utf8);

// The code points of a text. Invalid UTF-8 is made lossy first.
std::u32string code_points(std::string_view utf8);

// "%XX" escapes decoded to their bytes; a "%" not followed by two hex digits
// stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace ks_core::text
