// A record described once as it crosses to the page: each member with its
// key, in the order the page's object lists them, and for a text that holds
// one of a closed set, that set. The back end writes the record from the
// description (jsontext::write_fields), and the page's type of it is written
// from the same description, so a key renamed or moved here changes both.
// Constant data; any thread.
#pragma once

#include <string_view>

#include "core/enum_texts.hpp"

namespace ks_core::record_fields {

// Whether a text that holds one of a set may also be empty.
enum class Empty : bool { No, Allowed };

template <typename Record, typename Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  const enum_texts::EnumTexts* texts = nullptr;
  Empty empty = Empty::No;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      const enum_texts::EnumTexts* texts = nullptr,
                                      Empty empty = Empty::No) {
  return {key, member, texts, empty};
}

}  // namespace ks_core::record_fields

// A member under its own name, e.g. KS_FIELD(PanelView, side, &SIDE_TEXTS).
#define KS_FIELD(Record, member, ...) \
  ::ks_core::record_fields::field(#member, &Record::member __VA_OPT__(, ) __VA_ARGS__)
