// Quick search: typing into a panel moves the cursor to the first row whose
// name begins with the typed text, ignoring letter case; a text that begins
// with "*" finds the rest anywhere in the name. A key arrives with the
// character the user's keyboard layout gives it, where the page has one, and
// always with its physical code ("KeyA", "Digit5"), which is turned into a
// character with the US layout only where the layout gave none.
// These are pure functions over a panel's rows; the caller holds the
// workspace lock and stores the results in the panel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace ks_core::qs {

using model::Entry;

// The character (UTF-8) a key code types, or nothing when quick search
// ignores the key.
std::optional<std::string> layout_char(std::string_view code, bool shift);

// The character a key types: `given` (what the keyboard layout gave) when it
// is one character and no control character, else the US layout's.
std::optional<std::string> typed_char(std::string_view code, bool shift, std::string_view given);

// True when the row matches the search text; the ".." row never does.
bool matches(const Entry& row, std::string_view text);

// Positions, in row order, of every row matching `text` (the text is folded
// once for the whole list).
std::vector<std::uint32_t> match_list(const std::vector<Entry>& rows, std::string_view text);

struct Typed {
  std::string text;
  bool miss = false;
  std::uint32_t cursor = 0;
};

// Appends `ch` when the longer text still matches a row; otherwise keeps the
// text and the cursor and reports a miss.
Typed apply_char(const std::vector<Entry>& rows, std::string_view text, std::string_view ch,
                 std::uint32_t cursor);

struct Shortened {
  std::string text;
  std::optional<std::uint32_t> cursor;  // none when the text became empty
};

// Drops the last character of the text.
Shortened backspace(const std::vector<Entry>& rows, std::string_view text);

// Steps `step` matches forward (negative: backward), wrapping both ways.
std::uint32_t cycle(const std::vector<Entry>& rows, std::string_view text, std::uint32_t cursor,
                    std::int32_t step);

}  // namespace ks_core::qs
