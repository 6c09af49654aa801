/*
 * Turns a command's JSON payload into typed values, or into the text that says why it cannot.
 * `parse_payload` bounds the nesting, then `decode` takes the declared keys in order: `mismatch`
 * checks the shape, `holds_nul` screens the text, `to_value` converts, and `Args` keeps the result
 * for its getters. The conversions and getters check little themselves and rely on those steps
 * having passed, so the order matters. Record checks and `mismatch` call each other, which is how
 * nested lists of items are walked.
 */
#include "app/args.hpp"

#include <algorithm>
#include <limits>

#include "core/jsontext.hpp"
#include "core/model.hpp"

namespace ks_app::args {

using json = nlohmann::ordered_json;

namespace {

// Describes the offending value for an error text. Scalars show their content, so the string 7
// reads `string "7"` and the number reads "integer `7`"; arrays and objects are named by type
// alone, which keeps a large argument out of the message.
std::string found_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + ks_core::jsontext::compact(v);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::unexpected<std::string> type_error(const json& v, std::string_view expected) {
  return std::unexpected("invalid type: " + found_text(v) + ", expected " + std::string(expected));
}

std::unexpected<std::string> value_error(const json& v, std::string_view expected) {
  return std::unexpected("invalid value: " + found_text(v) + ", expected " + std::string(expected));
}

// Integers within [lo, hi]; JSON floats are a type mismatch, out-of-range
// integers a value mismatch.
Checked check_int(const json& v, std::int64_t lo, std::uint64_t hi, std::string_view name) {
  // The JSON parser stores non-negative integers as unsigned, so this is the usual branch. `lo`
  // needs no test here because the callers pass zero or less. For a u32, 4294967296 exceeds `hi`
  // and becomes a value error.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > hi) return value_error(v, name);
    return {};
  }
  // This test is also true for unsigned numbers, so it has to come second. The `n >= 0` guard
  // keeps a negative number out of the cast: -5 as an i32 would otherwise turn into a huge
  // unsigned value and be refused as above `hi`.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < lo || (n >= 0 && static_cast<std::uint64_t>(n) > hi)) return value_error(v, name);
    return {};
  }
  return type_error(v, name);
}

Checked check_string(const json& v) {
  if (!v.is_string()) return type_error(v, "a string");
  return {};
}

Checked check_bool(const json& v) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  return {};
}

Checked check_u32(const json& v) {
  return check_int(v, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
}

// Walks the record's own field list, so extra names in an object pass unnoticed and the first bad
// field in declared order gives the error. A field that is not required may be absent, but when
// present it must fit its kind: a null `newName` is refused as "invalid type: null, expected a
// string".
Checked check_record(const json& v, const Record& record) {
  const std::string what = "struct " + std::string(record.name);
  if (v.is_object()) {
    for (const auto& f : record.fields) {
      auto it = v.find(std::string(f.name));
      if (it == v.end()) {
        if (f.required) return std::unexpected("missing field `" + std::string(f.name) + "`");
        continue;
      }
      if (auto e = mismatch(*it, f.kind); !e) return e;
    }
    return {};
  }
  if (v.is_array()) {
    const std::size_t n = record.fields.size();
    // The upper bound also keeps `record.fields[i]` below in range. An XferChoice takes two or
    // three elements; an array of one gives "invalid length 1, expected struct XferChoice with 3
    // elements".
    if (v.size() < record.min_seq || v.size() > n) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + what +
                             " with " + std::to_string(n) + " elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto e = mismatch(v[i], record.fields[i].kind); !e) return e;
    }
    return {};
  }
  return type_error(v, what);
}

// An empty array passes; otherwise the first element that fails decides the error, which does not
// give its position.
Checked check_records(const json& v, const Record& record) {
  if (!v.is_array()) return type_error(v, "a sequence");
  for (const auto& item : v) {
    if (auto e = check_record(item, record); !e) return e;
  }
  return {};
}

// The field of a checked record: by name in an object, by place in an array;
// null when it was left out.
const json* field_of(const json& v, const Record& record, std::size_t i) {
  // The result points into `v`, so it is valid only while `v` lives unchanged.
  if (v.is_array()) return i < v.size() ? &v[i] : nullptr;
  auto it = v.find(std::string(record.fields[i].name));
  return it == v.end() ? nullptr : &*it;
}

// REQUIRES: `v` passed check_records for XFER_CHOICE.
std::vector<ks_core::transfer::XferChoice> choices_of(const json& v) {
  std::vector<ks_core::transfer::XferChoice> out;
  out.reserve(v.size());
  for (const json& item : v) {
    // The indexes 0, 1 and 2 follow the order of XFER_CHOICE_FIELDS and must change with it.
    // Fields 0 and 1 are dereferenced without a test because both are required and `min_seq` is 2;
    // a missing third field becomes an empty string.
    const json* new_name = field_of(item, XFER_CHOICE, 2);
    out.push_back({field_of(item, XFER_CHOICE, 0)->get<std::string>(),
                   ks_core::transfer::action_of(
                       field_of(item, XFER_CHOICE, 1)->get_ref<const std::string&>()),
                   new_name ? new_name->get<std::string>() : std::string()});
  }
  return out;
}

// REQUIRES: `v` passed `mismatch` for the same kind. The alternative stored here decides which
// getter of `Args` can read the value back.
Value to_value(const json& v, Kind kind) {
  switch (kind) {
    case Kind::String:
      return v.get<std::string>();
    case Kind::U32:
      // The range check has already run, so narrowing from 64 bits loses nothing.
      return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    case Kind::I32:
      return static_cast<std::int32_t>(v.get<std::int64_t>());
    case Kind::U64:
      return v.get<std::uint64_t>();
    case Kind::Bool:
      return v.get<bool>();
    case Kind::OptString:
      // A null is stored just as `decode` stores a key that was left out, so a command cannot tell
      // the two apart.
      if (v.is_null()) return std::monostate{};
      return v.get<std::string>();
    case Kind::OptBool:
      if (v.is_null()) return std::monostate{};
      return v.get<bool>();
    case Kind::OptU32:
      if (v.is_null()) return std::monostate{};
      return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    case Kind::StringList:
      return v.get<std::vector<std::string>>();
    case Kind::XferChoices:
      return choices_of(v);
    default:
      // HotItems, FlagMap and UiPrefs are copied as JSON and read through `Args::record`.
      return v;
  }
}

}  // namespace

// For HotItems this recurses: a `children` field leads through `check_records` and `check_record`
// back here, once per level, so the depth limit set at parsing also bounds the stack.
Checked mismatch(const json& v, Kind kind) {
  switch (kind) {
    case Kind::String:
      return check_string(v);
    case Kind::U32:
      return check_u32(v);
    case Kind::I32:
      return check_int(v, std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max(), "i32");
    case Kind::U64:
      return check_int(v, 0, std::numeric_limits<std::uint64_t>::max(), "u64");
    case Kind::Bool:
      return check_bool(v);
    case Kind::OptString:
      if (v.is_null()) return {};
      return check_string(v);
    case Kind::OptBool:
      if (v.is_null()) return {};
      return check_bool(v);
    case Kind::OptU32:
      if (v.is_null()) return {};
      return check_u32(v);
    case Kind::StringList:
      if (!v.is_array()) return type_error(v, "a sequence");
      for (const auto& e : v) {
        if (auto err = check_string(e); !err) return err;
      }
      return {};
    case Kind::XferChoices:
      return check_records(v, XFER_CHOICE);
    case Kind::HotItems:
      return check_records(v, HOT_ITEM);
    // The names in the map are free; the values alone are checked.
    case Kind::FlagMap:
      if (!v.is_object()) return type_error(v, "a map");
      for (const auto& [k, e] : v.items()) {
        if (auto err = check_bool(e); !err) return err;
      }
      return {};
    case Kind::UiPrefs:
      return check_record(v, UI_PREFS);
  }
  return {};
}

std::string nul_refusal(Nul nul) {
  using ks_core::model::CoreError;
  switch (nul) {
    case Nul::Allowed:
      break;
    case Nul::Path:
      return CoreError::io("A path or name cannot hold a NUL character").display();
    case Nul::Row:
      return CoreError::not_found().display();
    case Nul::NewName:
      return CoreError::io("Choose a different name").display();
    case Nul::CommandLine:
      return CoreError::io("A command line cannot hold a NUL character").display();
    case Nul::Address:
      return CoreError::io("A server address cannot hold a NUL character").display();
  }
  return {};
}

// Looks through arrays and objects at any level. Iterating an object yields its values, so a NUL
// inside a member name is not reported.
bool holds_nul(const json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (!v.is_structured()) return false;
  // The payload's depth is bounded before anything walks it.
  return std::any_of(v.begin(), v.end(), [](const json& e) { return holds_nul(e); });
}

const Record* record_of(Kind kind) {
  switch (kind) {
    case Kind::XferChoices:
      return &XFER_CHOICE;
    case Kind::HotItems:
      return &HOT_ITEM;
    case Kind::UiPrefs:
      return &UI_PREFS;
    default:
      return nullptr;
  }
}

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

Payload parse_payload(std::string_view text) {
  auto parsed = ks_core::jsontext::parse_bounded(text, MAX_DEPTH);
  Payload p;
  // The flag is kept apart from the missing JSON, since a refused payload also has none and would
  // otherwise be reported as a bytes payload.
  p.too_deep = parsed.too_deep;
  if (!parsed.too_deep) p.json = std::move(parsed.json);
  return p;
}

// Stops at the first failing key and returns no partial result. A command without keys accepts
// whatever was sent, bytes included, as long as it is not too deep.
ks_core::model::Expected<Args> decode(std::string_view command, std::span<const Key> keys,
                                      const Payload& payload) {
  if (payload.too_deep) return std::unexpected(std::string(TOO_DEEP));
  Args out;
  for (const auto& key : keys) {
    if (!payload.json) {
      return std::unexpected(arg_error(command, key.name,
                                       "command " + std::string(command) +
                                           " expected a value for key " + std::string(key.name) +
                                           " but the IPC call used a bytes payload"));
    }
    const json& obj = *payload.json;
    const bool optional =
        key.kind == Kind::OptString || key.kind == Kind::OptBool || key.kind == Kind::OptU32;
    const json* found = nullptr;
    // JSON that is not an object, such as an array, counts as one with no keys: optional keys come
    // out unset and the first required one is reported missing.
    if (obj.is_object()) {
      if (auto it = obj.find(std::string(key.name)); it != obj.end()) found = &*it;
    }
    if (!found) {
      if (optional) {
        out.set(key.name, std::monostate{});
        continue;
      }
      return std::unexpected(arg_error(
          command, key.name,
          "command " + std::string(command) + " missing required key " + std::string(key.name)));
    }
    // Must precede `to_value`, whose conversions would throw or cut a value of the wrong shape.
    if (auto fits = mismatch(*found, key.kind); !fits)
      return std::unexpected(arg_error(command, key.name, fits.error()));
    // This refusal goes out as it is, without the "invalid args" prefix of the other errors.
    if (key.nul != Nul::Allowed && holds_nul(*found))
      return std::unexpected(std::string(nul_refusal(key.nul)));
    out.set(key.name, to_value(*found, key.kind));
  }
  return out;
}

// An unknown key yields a shared empty value, so the function can return a reference in both
// cases. The map's transparent comparison finds a `string_view` without building a string.
const Value& Args::at(std::string_view key) const {
  static const Value none;
  auto it = values_.find(key);
  return it == values_.end() ? none : it->second;
}

// `std::get` throws `std::bad_variant_access` when the key is absent or holds another type, so a
// getter that does not match the declared kind shows up as an exception. The reference lasts as
// long as this `Args` keeps the value.
const std::string& Args::str(std::string_view key) const { return std::get<std::string>(at(key)); }
std::uint32_t Args::u32(std::string_view key) const { return std::get<std::uint32_t>(at(key)); }
std::int32_t Args::i32(std::string_view key) const { return std::get<std::int32_t>(at(key)); }
std::uint64_t Args::u64(std::string_view key) const { return std::get<std::uint64_t>(at(key)); }
bool Args::flag(std::string_view key) const { return std::get<bool>(at(key)); }

// Null, left out, unknown and differently typed keys all give `nullopt`, so asking with the wrong
// getter goes unnoticed here, unlike in `str`.
std::optional<std::string> Args::opt_str(std::string_view key) const {
  if (auto* s = std::get_if<std::string>(&at(key))) return *s;
  return std::nullopt;
}

std::optional<bool> Args::opt_flag(std::string_view key) const {
  if (auto* b = std::get_if<bool>(&at(key))) return *b;
  return std::nullopt;
}

std::optional<std::uint32_t> Args::opt_u32(std::string_view key) const {
  if (auto* n = std::get_if<std::uint32_t>(&at(key))) return *n;
  return std::nullopt;
}

const std::vector<std::string>& Args::list(std::string_view key) const {
  return std::get<std::vector<std::string>>(at(key));
}

const nlohmann::ordered_json& Args::record(std::string_view key) const {
  return std::get<nlohmann::ordered_json>(at(key));
}

// Transfer choices have their own getter because `to_value` has already converted them; `record`
// would throw for such a key.
const std::vector<ks_core::transfer::XferChoice>& Args::choices(std::string_view key) const {
  return std::get<std::vector<ks_core::transfer::XferChoice>>(at(key));
}

}  // namespace ks_app::args
