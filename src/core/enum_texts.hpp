// The texts that stand for an enum's values where they cross to the page: one
// table per enum, a text per value in the enum's own order, under the name the
// page's types know the set by. The back end writes and reads the values
// through the table, and the page's contract module is written from the same
// table, so a text changed here changes both sides at once. Constant data;
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace ks_core::enum_texts {

struct EnumTexts {
  std::string_view name;  // the name of the set on the page, e.g. "Side"
  std::span<const std::string_view> texts;

  // The text of `value`; the first text for a value past the table, which
  // only a value cast from a wrong number can be.
  template <typename E>
  constexpr std::string_view of(E value) const {
    const auto at = static_cast<std::size_t>(std::to_underlying(value));
    return at < texts.size() ? texts[at] : texts.front();
  }

  // The value whose text is exactly `text`, compared byte for byte.
  template <typename E>
  constexpr std::optional<E> parse(std::string_view text) const {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
  }
};

}  // namespace ks_core::enum_texts
