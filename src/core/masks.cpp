#include "core/masks.hpp"

#include "core/text.hpp"

namespace ks_core::ops {

namespace {

std::u32string prepare(std::string_view text, bool case_sensitive) {
  return text::code_points(case_sensitive ? text::nfc(text) : text::fold(text));
}

// The greedy matcher with one backtrack point (the last star seen). The '?'
// and equality tests come before the star test, so a '*' in the mask that
// meets a '*' in the name is taken as that literal character.
template <typename CharAt>
bool walk(std::size_t n, CharAt name_at, const std::u32string& mask) {
  const std::size_t m = mask.size();
  std::size_t i = 0, j = 0;
  std::size_t star = 0, run = 0;
  bool seen_star = false;
  while (j < n) {
    const char32_t c = name_at(j);
    if (i < m && (mask[i] == U'?' || mask[i] == c)) {
      ++i, ++j;
    } else if (i < m && mask[i] == U'*') {
      star = i, run = j, seen_star = true;
      ++i;
    } else {
      if (!seen_star) return false;
      j = ++run;
      i = star + 1;
    }
  }
  while (i < m && mask[i] == U'*') ++i;
  return i == m;
}

}  // namespace

std::u32string fold_name(std::string_view text) { return text::code_points(text::fold(text)); }

Mask::Mask(std::string_view mask, bool case_sensitive)
    : mask_(prepare(mask, case_sensitive)), case_sensitive_(case_sensitive), empty_(mask.empty()) {}

bool Mask::matches(std::string_view name) const {
  if (empty_) return false;
  if (text::is_ascii(name)) {
    // ASCII is already NFC and lower-cases byte for byte.
    const bool fold = !case_sensitive_;
    return walk(
        name.size(),
        [&](std::size_t j) -> char32_t {
          const auto c = static_cast<unsigned char>(name[j]);
          return fold && c >= 'A' && c <= 'Z' ? c + 32 : c;
        },
        mask_);
  }
  const std::u32string chars = prepare(name, case_sensitive_);
  return walk(
      chars.size(), [&](std::size_t j) { return chars[j]; }, mask_);
}

bool mask_match_mode(std::string_view name, std::string_view mask, bool case_sensitive) {
  return Mask(mask, case_sensitive).matches(name);
}

bool mask_match(std::string_view name, std::string_view mask) {
  return mask_match_mode(name, mask, false);
}

}  // namespace ks_core::ops
