/*
 * Checks and repairs UTF-8 by hand and leaves normalisation and non-ASCII casing to ICU.
 * `sequence_length` judges the bytes at one position, and the validity check, the lossy conversion
 * and the list of replaced bytes all step through their input with it, so they agree on where each
 * bad run ends. Functions that need well-formed text pass it through `lossy_utf8` first. Pure
 * ASCII is handled separately because it needs neither repair nor normalisation.
 */
#include "core/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace ks_core::text {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there begin an invalid sequence. `*maximal` receives the length of the
// maximal subpart of an ill-formed sequence (at least 1), as Unicode's
// "substitution of maximal subparts" counts them.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* maximal) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  *maximal = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // These limits apply to the second byte alone. They exclude overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4). The bytes C0, C1 and F5 upwards
  // start no valid sequence and end in the last branch.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    // `*maximal` already counts the good bytes before this one. For E2 82 41 it is 2, so the
    // caller replaces E2 82 with one U+FFFD and goes on at 41, which stays "A".
    if (b < l || b > h) return 0;
    *maximal = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, maximal = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence_length(s, i, &maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0, maximal = 0;
  while (i < bytes.size()) {
    std::size_t n = sequence_length(bytes, i, &maximal);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // `maximal` is at least 1, so the loop moves on even when the first byte is bad.
      i += maximal;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::vector<std::string> replaced_runs(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::vector<std::string> runs;
  std::size_t i = 0, maximal = 0;
  while (i < bytes.size()) {
    std::size_t n = sequence_length(bytes, i, &maximal);
    if (n == 0) {
      runs.emplace_back(bytes.substr(i, maximal));
      i += maximal;
      continue;
    }
    // A genuine U+FFFD in the input is recorded too; without it the n-th run would no longer
    // belong to the n-th U+FFFD of the lossy text.
    if (bytes.substr(i, n) == kReplacement) runs.emplace_back(kReplacement);
    i += n;
  }
  return runs;
}

namespace {

icu::UnicodeString to_unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string nfc(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  std::string valid = lossy_utf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return valid;
  icu::UnicodeString u = to_unicode(valid);
  // Text that is already composed is returned without another conversion.
  if (norm->isNormalized(u, status) && U_SUCCESS(status)) return valid;
  // ICU calls do nothing when handed a failed status, so an error from the check above must be
  // cleared before normalising.
  status = U_ZERO_ERROR;
  icu::UnicodeString out = norm->normalize(u, status);
  if (U_FAILURE(status)) return valid;
  return to_utf8(out);
}

namespace {

enum class Case { Lower, Upper };

std::string recase(std::string_view utf8, Case to) {
  if (is_ascii(utf8)) {
    const char from = to == Case::Lower ? 'A' : 'a';
    const char into = to == Case::Lower ? 'a' : 'A';
    std::string out(utf8);
    for (char& c : out) {
      if (c >= from && c <= from + 25) c = static_cast<char>(c - from + into);
    }
    return out;
  }
  icu::UnicodeString u = to_unicode(lossy_utf8(utf8));
  if (to == Case::Lower) {
    // The root locale keeps results the same on every system; under a Turkish locale "I" would
    // become a dotless "ı".
    u.toLower(icu::Locale::getRoot());
  } else {
    u.toUpper(icu::Locale::getRoot());
  }
  return to_utf8(u);
}

}  // namespace

std::string lower(std::string_view utf8) { return recase(utf8, Case::Lower); }

std::string upper(std::string_view utf8) { return recase(utf8, Case::Upper); }

// `utf8` must not point into `out`, which is overwritten before `utf8` is read again for non-ASCII
// text.
void fold_into(std::string& out, std::string_view utf8) {
  // Most names are ASCII: one pass over one copy, as `lower` would make.
  out.assign(utf8);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Starts over from the input, not the half-lowered copy. Normalising first lets "e" plus a
      // combining accent match the single character "é".
      out = lower(nfc(utf8));
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string fold(std::string_view utf8) {
  std::string out;
  fold_into(out, utf8);
  return out;
}

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  if (is_ascii(utf8)) {
    for (unsigned char c : utf8) out.push_back(c);
    return out;
  }
  const std::string valid = lossy_utf8(utf8);
  std::size_t i = 0;
  while (i < valid.size()) {
    const auto b0 = static_cast<unsigned char>(valid[i]);
    // The lead byte alone gives the length, which holds only because `valid` has been repaired.
    // For E2 82 AC: n is 3, the lead gives 2, then 2*64+2 = 130, then 130*64+44 = 8364, which is
    // U+20AC.
    std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decoded output isn't scanned again: "%2541" gives "%41", not "A". The result may hold any bytes,
// including NUL or invalid UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. "%41" gives
    // 4*16+1 = 65, "A".
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace ks_core::text
