// One way to write a record as JSON: the members named, each under its own
// name, in the order named, as one ordered object. The interface reads the
// keys in that order, so a writer names a record's members in the order the
// record declares them. Numbers keep their member's type (an unsigned member
// is written unsigned) and an empty std::optional is written as null.
//
//   j = KS_JSON_RECORD(tab, title, active);  // {"title":…,"active":…}
//
// A record whose keys are not its member names, or that writes a value worked
// out from its members, keeps a writer of its own.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "core/jsontext.hpp"

namespace ks_core::jsontext {

// A member as it is written: as it stands; an optional as its value or null.
template <typename T>
const T& member_value(const T& value) {
  return value;
}

template <typename T>
Json member_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A record as its field table describes it (core/record_fields.hpp): each
// member under its key, in the table's order, written as KS_JSON_RECORD would.
template <typename Record, typename Fields>
Json write_fields(const Record& record, const Fields& fields) {
  Json out = Json::object();
  std::apply(
      [&](const auto&... f) {
        ((out[std::string(f.key)] = member_value(record.*(f.member))), ...);
      },
      fields);
  return out;
}

}  // namespace ks_core::jsontext

#define KS_JSON_RECORD_MEMBER(member) \
  ks_json_out[#member] = ::ks_core::jsontext::member_value(ks_json_in.member);

#define KS_JSON_RECORD(record, ...)                                               \
  ([](const auto& ks_json_in) {                                                   \
    ::ks_core::jsontext::Json ks_json_out = ::ks_core::jsontext::Json::object();  \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KS_JSON_RECORD_MEMBER, __VA_ARGS__)) \
    return ks_json_out;                                                           \
  }(record))
