/*
 * Writes and reads the binary row window. Both window_if_gen overloads check the generation, clamp
 * the asked range and pass the rows to encode_rows, which writes the header and then the rows one
 * after another; a failure at any row discards the whole output. decode_window walks the same
 * layout back, checking the remaining length before it reads. The two directions share the byte
 * layout, so a change to one must be made in the other.
 */
#include "core/rows_codec.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/text.hpp"

namespace ks_core::rows_codec {

namespace {

// Only sizes the first allocation: 22 fixed bytes leave 18 for the name, and longer names just
// make the buffer grow.
constexpr std::size_t kRowEstimate = 40;

template <typename T>
void put(Bytes& out, T value) {
  using U = std::make_unsigned_t<T>;
  // Shifting is done on the unsigned type, so a negative mtime keeps its bit pattern. Bytes go out
  // lowest first on any machine: 0x0102 as 16 bits becomes 02 01.
  auto u = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    u = static_cast<U>(u >> 8);
  }
}

// The caller must have checked that sizeof(T) bytes are there. Reading from the last byte down
// rebuilds the value: 02 01 gives 0x01, then 0x0102.
template <typename T>
T get(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) u = static_cast<U>((u << 8) | p[i]);
  return static_cast<T>(u);
}

bool fits_u32(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

// Encodes row_at(0 .. n-1) behind the header.
template <typename RowAt>
model::Expected<Bytes, FormatError> encode_rows(std::uint32_t gen, std::uint32_t total,
                                                std::uint32_t first, std::size_t n, RowAt row_at) {
  // A row count that does not fit the header's 32-bit field is reported under the same error as an
  // oversized name.
  if (!fits_u32(n)) return std::unexpected(FormatError::NameTooLong);
  Bytes out;
  out.reserve(HEADER_BYTES + kRowEstimate * n);
  put(out, gen);
  put(out, total);
  put(out, first);
  put(out, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = row_at(i);
    // The length field has 16 bits, so 65535 is the longest name. An extension offset equal to the
    // name's length is accepted.
    if (e.name.size() > 0xFFFF || e.ext_off > e.name.size()) {
      return std::unexpected(FormatError::NameTooLong);
    }
    // put writes as many bytes as the member's type has, while decode_window uses fixed offsets
    // (2, 10, 18); changing a member's type in Entry would shift the layout.
    put(out, e.kind);
    put(out, e.flags);
    put(out, e.size);
    put(out, e.mtime);
    put(out, static_cast<std::uint16_t>(e.name.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    put(out, e.ext_off);
  }
  return out;
}

CoreError as_core(FormatError e) { return CoreError::io(std::string(format_error_name(e))); }

struct Clamp {
  std::uint32_t first, end;
};

// Keeps first <= end <= total for any input. With total 100, 90 to 120 becomes 90 to 100, 50 to 20
// becomes the empty range at 50, and 200 to 300 the empty range at 100.
Clamp clamp(std::uint32_t total, std::uint32_t from, std::uint32_t to) {
  const std::uint32_t first = std::min(from, total);
  return {first, std::min(std::max(to, first), total)};
}

}  // namespace

std::string_view format_error_name(FormatError error) {
  switch (error) {
    case FormatError::Truncated:
      return "Truncated";
    case FormatError::BadUtf8:
      return "BadUtf8";
    case FormatError::BadKind:
      return "BadKind";
    case FormatError::NameTooLong:
      return "NameTooLong";
  }
  return "NameTooLong";
}

model::Expected<Bytes, FormatError> encode_window(std::uint32_t gen, std::uint32_t total,
                                                  std::uint32_t first,
                                                  std::span<const Entry> rows) {
  return encode_rows(gen, total, first, rows.size(),
                     [&](std::size_t i) -> const Entry& { return rows[i]; });
}

Result<Bytes> window_if_gen(std::span<const Entry> shown, std::uint32_t gen, std::uint32_t wanted,
                            std::uint32_t from, std::uint32_t to) {
  // Checked before anything else, so a request made for an older list gets StaleGen and not rows
  // from a different one.
  if (wanted != gen) return model::fail(CoreError::stale_gen());
  if (!fits_u32(shown.size())) return model::fail(as_core(FormatError::NameTooLong));
  const auto total = static_cast<std::uint32_t>(shown.size());
  const Clamp c = clamp(total, from, to);
  auto bytes = encode_window(gen, total, c.first, shown.subspan(c.first, c.end - c.first));
  if (!bytes) return model::fail(as_core(bytes.error()));
  return std::move(*bytes);
}

Result<Bytes> window_if_gen(std::span<const Entry> all, std::span<const std::size_t> positions,
                            std::uint32_t gen, std::uint32_t wanted, std::uint32_t from,
                            std::uint32_t to) {
  if (wanted != gen) return model::fail(CoreError::stale_gen());
  if (!fits_u32(positions.size())) return model::fail(as_core(FormatError::NameTooLong));
  const auto total = static_cast<std::uint32_t>(positions.size());
  const Clamp c = clamp(total, from, to);
  // The row callback below returns a reference and has no way to fail, so the positions of the
  // window are checked first; those outside it are not looked at.
  for (std::uint32_t i = c.first; i < c.end; ++i) {
    if (positions[i] >= all.size()) return model::fail(CoreError::io("row position out of range"));
  }
  auto bytes =
      encode_rows(gen, total, c.first, c.end - c.first,
                  [&](std::size_t i) -> const Entry& { return all[positions[c.first + i]]; });
  if (!bytes) return model::fail(as_core(bytes.error()));
  return std::move(*bytes);
}

model::Expected<Window, FormatError> decode_window(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < HEADER_BYTES) return std::unexpected(FormatError::Truncated);
  const std::uint8_t* p = bytes.data();
  Window w;
  w.gen = get<std::uint32_t>(p);
  w.total = get<std::uint32_t>(p + 4);
  w.first = get<std::uint32_t>(p + 8);
  const auto n = get<std::uint32_t>(p + 12);
  std::size_t off = HEADER_BYTES;
  // The announced count comes from the data, so the reservation is capped by what the bytes could
  // hold: 60 bytes reserve at most 2 rows, whatever the header says.
  w.rows.reserve(std::min<std::size_t>(n, bytes.size() / ROW_FIXED_BYTES));
  for (std::uint32_t i = 0; i < n; ++i) {
    if (bytes.size() - off < ROW_FIXED_BYTES) return std::unexpected(FormatError::Truncated);
    Entry e;
    e.kind = p[off];
    e.flags = p[off + 1];
    e.size = get<std::uint64_t>(p + off + 2);
    e.mtime = get<std::int64_t>(p + off + 10);
    const auto len = get<std::uint16_t>(p + off + 18);
    // The test above left at least 22 bytes, so this subtraction cannot wrap. The name and the
    // two-byte offset after it must both fit.
    if (bytes.size() - off - ROW_NAME_AT < std::size_t{len} + 2) {
      return std::unexpected(FormatError::Truncated);
    }
    if (e.kind > model::KIND_PARENT) return std::unexpected(FormatError::BadKind);
    e.name.assign(reinterpret_cast<const char*>(p + off + ROW_NAME_AT), len);
    if (!text::is_valid_utf8(e.name)) return std::unexpected(FormatError::BadUtf8);
    e.ext_off = get<std::uint16_t>(p + off + ROW_NAME_AT + len);
    off += ROW_FIXED_BYTES + len;
    w.rows.push_back(std::move(e));
  }
  // Bytes left over after the last row are an error too. One row named "a.txt" must make exactly
  // 16 + 22 + 5 = 43 bytes.
  if (off != bytes.size()) return std::unexpected(FormatError::Truncated);
  return w;
}

}  // namespace ks_core::rows_codec
