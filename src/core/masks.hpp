// Whole-name wildcard masks: '*' is any run of characters (also none), '?'
// exactly one character, anything else itself; no classes, escapes or lists.
// Names and masks are compared as Unicode characters after NFC (and, unless
// the match is case-sensitive, full lower-casing). Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace ks_core::ops {

// mask_match_mode with the case-sensitive flag off.
bool mask_match(std::string_view name, std::string_view mask);
// True when the whole name matches; an empty mask matches nothing.
bool mask_match_mode(std::string_view name, std::string_view mask, bool case_sensitive);
// The characters of a text after NFC and full lower-casing.
std::u32string fold_name(std::string_view text);

// A mask prepared once for matching many names (the name filter over a large
// folder): the same answers as mask_match_mode, without folding the mask per
// name, and without ICU for ASCII names.
class Mask {
 public:
  Mask(std::string_view mask, bool case_sensitive);
  bool matches(std::string_view name) const;

 private:
  std::u32string mask_;
  bool case_sensitive_;
  bool empty_;
};

}  // namespace ks_core::ops
