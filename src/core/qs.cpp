/*
 * Turns key presses into search text and search text into cursor positions. typed_char picks the
 * character, apply_char tries it at the end of the text, and backspace and cycle work from the
 * list of matching rows. Name and text are both case-folded before they are compared, but the text
 * handed back keeps the case it was typed in.
 */
#include "core/qs.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace ks_core::qs {

namespace {

// Indexed by the digit: with shift, "Digit5" takes position 5 and gives "%".
constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

// Byte length of the UTF-8 sequence that starts with `lead` (1 for stray
// continuation bytes, so a walk always advances).
std::size_t utf8_len(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Both arguments must be folded already. An empty text or a lone "*" matches any name; "*ab" looks
// for "ab" at any position, and "ab" only at the start.
bool folded_match(std::string_view folded_name, std::string_view folded_text) {
  if (folded_text.empty() || folded_text.front() != '*')
    return folded_name.starts_with(folded_text);
  if (folded_text.size() == 1) return true;
  return folded_name.find(folded_text.substr(1)) != std::string_view::npos;
}

bool row_matches(const Entry& row, std::string_view folded_text) {
  if (row.kind == model::KIND_PARENT) return false;
  return folded_match(ks_core::text::fold(row.name), folded_text);
}

}  // namespace

std::optional<std::string> layout_char(std::string_view code, bool shift) {
  if (code.size() < 3) return std::nullopt;
  if (code.starts_with("Key")) {
    std::string_view rest = code.substr(3);
    // What follows "Key" must be exactly one character, judged by the length its first byte
    // announces. "KeyA" gives "a", or "A" with shift.
    if (rest.empty() || utf8_len(static_cast<unsigned char>(rest[0])) != rest.size()) {
      return std::nullopt;
    }
    std::string ch(rest);
    if (!shift && ch.size() == 1 && ch[0] >= 'A' && ch[0] <= 'Z')
      ch[0] = static_cast<char>(ch[0] - 'A' + 'a');
    return ch;
  }
  if (code.starts_with("Digit") && code.size() > 5) {
    std::string_view rest = code.substr(5);
    // The lead byte may announce more bytes than are there, so the length is capped at what
    // remains.
    std::size_t len = std::min(utf8_len(static_cast<unsigned char>(rest[0])), rest.size());
    if (!shift) return std::string(rest.substr(0, len));
    if (rest[0] >= '0' && rest[0] <= '9') return std::string(1, kShiftedDigits[rest[0] - '0']);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> typed_char(std::string_view code, bool shift, std::string_view given) {
  if (!given.empty() && utf8_len(static_cast<unsigned char>(given[0])) == given.size()) {
    const auto lead = static_cast<unsigned char>(given[0]);
    // Control characters are those below 0x20, 0x7F, and U+0080 to U+009F, which UTF-8 writes as
    // C2 80 to C2 9F. They fall through to the physical code.
    const bool control =
        lead < 0x20 || lead == 0x7F ||
        (given.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(given[1]) < 0xA0);
    if (!control) return std::string(given);
  }
  return layout_char(code, shift);
}

bool matches(const Entry& row, std::string_view text) {
  return row_matches(row, ks_core::text::fold(text));
}

std::vector<std::uint32_t> match_list(const std::vector<Entry>& rows, std::string_view text) {
  const std::string folded = ks_core::text::fold(text);
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (row_matches(rows[i], folded)) out.push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

Typed apply_char(const std::vector<Entry>& rows, std::string_view text, std::string_view ch,
                 std::uint32_t cursor) {
  std::string candidate(text);
  candidate.append(ch);
  const std::string folded = ks_core::text::fold(candidate);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (row_matches(rows[i], folded))
      return {std::move(candidate), false, static_cast<std::uint32_t>(i)};
  }
  return {std::string(text), true, cursor};
}

Shortened backspace(const std::vector<Entry>& rows, std::string_view text) {
  std::size_t end = text.size();
  // Step back over continuation bytes to the start of the last character.
  while (end > 0) {
    // For "aé" (61 C3 A9) the walk skips A9, stops at C3 and leaves "a".
    --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) break;
  }
  std::string shorter(text.substr(0, end));
  if (shorter.empty()) return {std::move(shorter), std::nullopt};
  std::vector<std::uint32_t> hits = match_list(rows, shorter);
  // The text stays shortened even if no row matches it; the cursor then goes to row 0.
  return {std::move(shorter), hits.empty() ? 0u : hits.front()};
}

std::uint32_t cycle(const std::vector<Entry>& rows, std::string_view text, std::uint32_t cursor,
                    std::int32_t step) {
  std::vector<std::uint32_t> hits = match_list(rows, text);
  if (hits.empty()) return cursor;
  auto it = std::find(hits.begin(), hits.end(), cursor);
  // A cursor outside the matches counts as being on the first one, so a step of 1 from there lands
  // on the second match.
  const std::int64_t i = it == hits.end() ? 0 : it - hits.begin();
  const std::int64_t n = static_cast<std::int64_t>(hits.size());
  // The remainder keeps the sign of the dividend, hence the correction below. With matches 2, 5, 9
  // and the cursor on 2, a step of -1 gives -1, then 2, which is row 9.
  std::int64_t next = (i + step) % n;
  if (next < 0) next += n;
  return hits[static_cast<std::size_t>(next)];
}

}  // namespace ks_core::qs
