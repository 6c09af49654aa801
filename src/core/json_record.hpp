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

}  // namespace ks_core::jsontext

#define KS_JSON_RECORD_MEMBER(member) \
  ks_json_out[#member] = ::ks_core::jsontext::member_value(ks_json_in.member);

#define KS_JSON_RECORD(record, ...)                                               \
  ([](const auto& ks_json_in) {                                                   \
    ::ks_core::jsontext::Json ks_json_out = ::ks_core::jsontext::Json::object();  \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KS_JSON_RECORD_MEMBER, __VA_ARGS__)) \
    return ks_json_out;                                                           \
  }(record))
