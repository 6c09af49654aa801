// JSON text output that never throws: texts that are not valid UTF-8 have
// their bad bytes replaced with U+FFFD instead of making dump() fail.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ks_core::jsontext {

using Json = nlohmann::ordered_json;

// One line, no spaces: {"a":1,"b":[true]}.
inline std::string compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends `text` as a JSON string, in the bytes `compact` writes for it.
void append_quoted(std::string& out, std::string_view text);

// Two spaces per level, one key per line, no newline at the end.
inline std::string pretty(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// How deep the arrays and objects of a settings file may nest.
inline constexpr std::size_t SETTINGS_DEPTH = 128;

// Parses settings text strictly: exactly one JSON value (white space around
// it allowed), no key twice in one object, at most `max_depth` levels of
// arrays and objects. Nothing for anything else; never throws.
std::optional<Json> parse_strict(std::string_view text, std::size_t max_depth = SETTINGS_DEPTH);

// The largest nesting of arrays and objects in JSON text (strings skipped).
std::size_t nesting_depth(std::string_view text);

// Parses JSON text whose arrays and objects may nest `max_depth` levels
// deep. A deeper value is never built (so no walk over the result can go
// deeper); `too_deep` tells it was met, and the result then lacks it.
// Nothing for text that is not JSON. Never throws.
struct Bounded {
  std::optional<Json> json;
  bool too_deep = false;
};
Bounded parse_bounded(std::string_view text, std::size_t max_depth);

}  // namespace ks_core::jsontext
