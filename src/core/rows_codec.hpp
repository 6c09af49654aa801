// The binary row window the interface fetches over the "ks" scheme: a 16-byte
// header (generation, total shown rows, first row, row count; unsigned 32-bit
// little-endian) and per row kind, flags, size, mtime, name length, the name
// (lossy UTF-8 text, never raw disk bytes) and the extension offset.
// Encoding never touches the file system and costs time in proportion to the
// window, so it may run under the workspace lock. Stateless; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace ks_core::rows_codec {

using model::CoreError;
using model::Entry;
using model::Result;

enum class FormatError : std::uint8_t { Truncated, BadUtf8, BadKind, NameTooLong };

// "Truncated", "BadUtf8", "BadKind" or "NameTooLong".
std::string_view format_error_name(FormatError error);

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t HEADER_BYTES = 16;
// A row's bytes before its name (kind, flags, size, mtime, name length), and
// all its bytes besides the name (those and the extension offset after it).
inline constexpr std::size_t ROW_NAME_AT = 20;
inline constexpr std::size_t ROW_FIXED_BYTES = ROW_NAME_AT + 2;

// Encodes `rows` as the window starting at shown row `first` of `total`.
// Fails with NameTooLong (and returns nothing) when a name exceeds 65 535
// bytes or an extension offset lies past its name.
model::Expected<Bytes, FormatError> encode_window(std::uint32_t gen, std::uint32_t total,
                                                  std::uint32_t first, std::span<const Entry> rows);

// The window [from, to) of a panel's shown rows, clamped to them, when `wanted`
// is the current generation `gen`; StaleGen otherwise. An encoding failure
// becomes Io with the error's name.
Result<Bytes> window_if_gen(std::span<const Entry> shown, std::uint32_t gen, std::uint32_t wanted,
                            std::uint32_t from, std::uint32_t to);
// The same over the rows of `all` at `positions` (the shown rows of a
// filtered panel), without copying them first.
Result<Bytes> window_if_gen(std::span<const Entry> all, std::span<const std::size_t> positions,
                            std::uint32_t gen, std::uint32_t wanted, std::uint32_t from,
                            std::uint32_t to);

// A decoded window, as the interface's reader sees it (tests and tools).
struct Window {
  std::uint32_t gen = 0;
  std::uint32_t total = 0;
  std::uint32_t first = 0;
  std::vector<Entry> rows;  // name, size, mtime, ext_off, kind, flags
};

// Reads a window: Truncated when the data is shorter than a header or a row
// (or longer than the rows it announces), BadUtf8 for a name that is not
// UTF-8, BadKind for a kind above 3.
model::Expected<Window, FormatError> decode_window(std::span<const std::uint8_t> bytes);

}  // namespace ks_core::rows_codec
