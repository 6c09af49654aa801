#include "core/jsontext.hpp"

#include <set>
#include <vector>

#include "core/text.hpp"

namespace ks_core::jsontext {

void append_quoted(std::string& out, std::string_view text) {
  // What is not valid UTF-8 is replaced by the library's own rules.
  if (!text::is_valid_utf8(text)) {
    out += compact(Json(std::string(text)));
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  // What needs no escape, most of a name, goes in whole.
  auto plain = [](char c) {
    return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && plain(text[run])) ++run;
    out.append(text.substr(i, run - i));
    if (run == text.size()) break;
    i = run + 1;
    const char c = text[run];
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:  // the other control characters
        out += "\\u00";
        out.push_back(HEX[u >> 4]);
        out.push_back(HEX[u & 0xF]);
    }
  }
  out.push_back('"');
}

std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::optional<Json> parse_strict(std::string_view text, std::size_t max_depth) {
  // Checked before parsing so a hostile file never builds a deep tree.
  if (nesting_depth(text) > max_depth) return std::nullopt;
  std::vector<std::set<std::string>> keys;
  bool repeated = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.empty() && parsed.is_string() &&
            !keys.back().insert(parsed.get_ref<const std::string&>()).second) {
          repeated = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  Json out = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (out.is_discarded() || repeated) return std::nullopt;
  return out;
}

Bounded parse_bounded(std::string_view text, std::size_t max_depth) {
  Bounded out;
  // The parser walks its input in a loop; the depth a callback is told is
  // the number of arrays and objects around the one starting.
  auto watch = [&](int depth, Json::parse_event_t event, Json&) {
    const bool starts =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (!starts || static_cast<std::size_t>(depth) < max_depth) return true;
    out.too_deep = true;
    return false;
  };
  Json parsed = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) out.json = std::move(parsed);
  return out;
}

}  // namespace ks_core::jsontext
