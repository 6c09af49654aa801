// Unicode White_Space handling for texts typed by users or read from settings
// files and tools: trimming both ends and splitting at runs of white space.
// ASCII-only helpers for letter case sit here too, because address and type
// comparisons must not depend on the locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ks_core::text {

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// `s` without the white space at both ends. Invalid UTF-8 bytes are not white
// space and are kept.
std::string_view trim_space(std::string_view s);

// The pieces between runs of white space; no empty pieces.
std::vector<std::string_view> split_space(std::string_view s);

// The pieces between every `sep`, empty pieces kept ("a;;b" -> a, "", b).
std::vector<std::string_view> split_char(std::string_view s, char sep);

// Only 'A'..'Z' change.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

}  // namespace ks_core::text
