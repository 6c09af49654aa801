// Decoding of one command's JSON arguments by key. Each command names its keys
// and their kinds (command_index.hpp); `decode` reads them in that order and stops
// at the first that fails, with the texts the page shows for a bad call:
//   invalid args `<key>` for command `<command>`: <reason>
// or, for a path or name holding U+0000, that key's refusal (`Nul`).
// Nothing here locks or touches any state, so it is safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/enum_texts.hpp"
#include "core/jsontext.hpp"
#include "core/model.hpp"
#include "core/xfer_choice.hpp"

namespace ks_app::args {

enum class Kind : std::uint8_t {
  String,
  U32,
  I32,
  U64,
  Bool,
  OptString,    // a string, null, or left out
  OptBool,      // a boolean, null, or left out
  OptU32,       // a u32, null, or left out
  StringList,   // array of strings
  XferChoices,  // array of {name, action, newName}
  HotItems,     // array of hotlist items
  FlagMap,      // object whose values are booleans
  UiPrefs,      // the preferences record
};

// What a text argument names, for its refusal when it holds U+0000: the
// system would read such a path or name cut short at that character, and act
// on another file than the one asked for. Every text inside a list or a
// record argument counts.
enum class Nul : std::uint8_t {
  Allowed,      // any text
  Path,         // a path: "Io: A path or name cannot hold a NUL character"
  Row,          // names a row or a volume, which no such name can: "NotFound"
  NewName,      // a name to give: "Io: Choose a different name"
  CommandLine,  // a shell line: "Io: A command line cannot hold a NUL character"
  Address,      // a server address: "Io: A server address cannot hold a NUL character"
};

// A text key may name the closed set its text is one of, for the page's type
// of it; the command itself reads the text and answers one outside the set.
struct Key {
  std::string_view name;
  Kind kind;
  Nul nul = Nul::Allowed;
  const ks_core::enum_texts::EnumTexts* texts = nullptr;
};

inline constexpr Key SIDE_KEY{"side", Kind::String, Nul::Allowed, &ks_core::model::SIDE_TEXTS};

// A record that an argument carries, read as an object (fields by name; one
// that is not required may be left out) or as an array of its fields in
// order, at least `min_seq` of them. A field's kind is String, Bool, U32 or
// HotItems.
struct Field {
  std::string_view name;
  Kind kind;
  bool required;
  const ks_core::enum_texts::EnumTexts* texts = nullptr;  // as for a Key
};

struct Record {
  std::string_view name;  // the error texts call it "struct <name>"
  std::span<const Field> fields;
  std::size_t min_seq;
};

inline constexpr Field XFER_CHOICE_FIELDS[] = {
    {"name", Kind::String, true},
    {"action", Kind::String, true, &ks_core::transfer::XFER_ACTION_TEXTS},
    {"newName", Kind::String, false}};
inline constexpr Field HOT_ITEM_FIELDS[] = {
    {"type", Kind::String, true},        {"name", Kind::String, false},
    {"path", Kind::String, false},       {"bookmark", Kind::String, false},
    {"children", Kind::HotItems, false}, {"available", Kind::Bool, false}};
inline constexpr Field UI_PREFS_FIELDS[] = {
    {"show_labels", Kind::Bool, false},     {"appearance", Kind::String, false},
    {"viewer_large", Kind::Bool, false},    {"viewer_width", Kind::U32, false},
    {"viewer_height", Kind::U32, false},    {"locale", Kind::String, false},
    {"toolbar_icons", Kind::String, false}, {"app_icon", Kind::String, false}};

inline constexpr Record XFER_CHOICE{"XferChoice", XFER_CHOICE_FIELDS, 2};
inline constexpr Record HOT_ITEM{"HotItem", HOT_ITEM_FIELDS, 1};
inline constexpr Record UI_PREFS{"UiPrefs", UI_PREFS_FIELDS, 0};

// The record of a kind: of each element for XferChoices and HotItems, of the
// value for UiPrefs; nothing for the other kinds.
const Record* record_of(Kind kind);

// One decoded argument value. A transfer's choices are read into their own
// records here, where their shape is checked; the other records stay JSON
// (already checked for shape) so the work can build its own record type from
// them.
using Value = std::variant<std::monostate, std::string, std::uint32_t, std::int32_t, std::uint64_t,
                           bool, std::vector<std::string>, nlohmann::ordered_json,
                           std::vector<ks_core::transfer::XferChoice>>;

class Args {
 public:
  void set(std::string_view key, Value v) { values_[std::string(key)] = std::move(v); }
  // REQUIRES: the key was decoded with the matching kind.
  const std::string& str(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::int32_t i32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  const std::vector<std::string>& list(std::string_view key) const;
  const nlohmann::ordered_json& record(std::string_view key) const;
  const std::vector<ks_core::transfer::XferChoice>& choices(std::string_view key) const;

 private:
  const Value& at(std::string_view key) const;
  std::map<std::string, Value, std::less<>> values_;
};

// The payload as the page sent it: parsed JSON, or raw bytes that are not JSON.
// A payload nested deeper than MAX_DEPTH is refused whole, before any check
// walks it.
struct Payload {
  std::optional<nlohmann::ordered_json> json;  // nothing: a bytes payload
  bool too_deep = false;
};

// Arguments may nest as deep as a settings file may, inside their own object,
// so that whatever a settings file holds can be sent back to be saved.
inline constexpr std::size_t MAX_DEPTH = ks_core::jsontext::SETTINGS_DEPTH + 1;
inline constexpr std::string_view TOO_DEEP = "The request is nested too deeply";

Payload parse_payload(std::string_view text);

ks_core::model::Expected<Args> decode(std::string_view command, std::span<const Key> keys,
                                      const Payload& payload);

// The answer to a text argument of kind `nul` that holds U+0000.
std::string nul_refusal(Nul nul);
// True when the value is, or holds anywhere inside it, a text with U+0000.
bool holds_nul(const nlohmann::ordered_json& value);

// "invalid args `key` for command `command`: " + reason.
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason);

// Whether a value fits its kind; when it does not, the description of the
// mismatch, e.g. "invalid type: string \"7\", expected u32".
using Checked = ks_core::model::Expected<void>;
Checked mismatch(const nlohmann::ordered_json& value, Kind kind);

}  // namespace ks_app::args
