// JSON text output that never throws: texts that are not valid UTF-8 have
// their bad bytes replaced with U+FFFD instead of making dump() fail.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ks_core::jsontext {

using Json = nlohmann::ordered_json;

// One line, no spaces: {"a":1,"b":[true]}.
inline std::string compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Two spaces per level, one key per line, no newline at the end.
inline std::string pretty(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ks_core::jsontext
