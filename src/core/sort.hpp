// Natural, folded-case ordering of listed rows (".." first, then folders, then
// files and links).
// Sorting builds each row's key once, not per comparison; a large list is
// sorted on a few threads that end before sort_entries returns. Stateless;
// safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace ks_core::sort {

using model::Column;
using model::Entry;
using model::SortSpec;

struct Prepared {
  std::u32string name;  // fold of the name
  std::u32string ext;   // fold of the extension (files and links only)
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint8_t group = 2;  // 0 "..", 1 folders, 2 files and links
};

void sort_entries(std::vector<Entry>& rows, SortSpec order);
// The order a panel shows names in when each is a file and the panel sorts
// by name, ascending: element i is the number of the i-th name. The names are
// packed in one text, each followed by one separator byte (a file of lines):
// name i is text[starts[i], starts[i + 1] - 1), so `starts` holds one offset
// more than there are names. Equal names keep their order.
// REQUIRES: the text is shorter than 2^32 - 1 bytes.
std::vector<std::uint32_t> order_names(std::string_view text,
                                       std::span<const std::uint32_t> starts);
Prepared prepare(const Entry& entry);
// The sort key of a name: NFC, lower case, then NFC again, as code points.
// It differs from `text::fold` (lower case of NFC, for lookups) on purpose:
// full lower-casing can leave a text that is no longer in NFC (some letters
// map to a base letter and a combining mark), and the order compares code
// points, so names that look alike must fold to one composed sequence. A
// lookup only tests prefixes and substrings and keeps the cheaper form.
std::u32string fold(std::string_view text);
std::strong_ordering cmp_prepared(const Prepared& a, const Prepared& b, SortSpec order);
std::strong_ordering cmp_chars(std::u32string_view a, std::u32string_view b);

}  // namespace ks_core::sort
