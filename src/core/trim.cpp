/*
 * Finds white space directly in UTF-8 bytes, without decoding the whole text first. Trimming and
 * splitting step over it by the byte length the helpers report, where 0 means none. The pieces are
 * views into the caller's text, which must outlive them; the case helpers return new strings.
 */
#include "core/trim.hpp"

namespace ks_core::text {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

namespace {

// Length of the white-space character starting at s[i], or 0 when none starts
// there. Every White_Space code point is at most three bytes long.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    char32_t cp = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    // The lower bound refuses overlong forms: C0 A0 would decode to 0x20 and pass as a space.
    return cp >= 0x80 && is_white_space(cp) ? 2 : 0;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    // For example, E3 80 80 gives 0x3 << 12 = 0x3000, a white-space character of three bytes.
    char32_t cp = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                  (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    return cp >= 0x800 && is_white_space(cp) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character ending just before s[end], or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    // The length must match exactly, so that the character ends at `end`. With E3 80 80, lengths 1
    // and 2 start on a continuation byte and give 0; length 3 matches.
    if (space_at(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    std::size_t n = space_at(s, b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    std::size_t n = space_before(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_piece = false;
  while (i < s.size()) {
    std::size_t n = space_at(s, i);
    if (n > 0) {
      if (in_piece) out.push_back(s.substr(start, i - start));
      in_piece = false;
      i += n;
      continue;
    }
    if (!in_piece) start = i, in_piece = true;
    // One byte at a time is enough, even inside a longer character: a continuation byte does not
    // start white space.
    ++i;
  }
  if (in_piece) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> split_char(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    // Without a separator `at` is npos and the whole rest is taken, so an empty text gives one
    // empty piece.
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters lie outside this range and stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace ks_core::text
