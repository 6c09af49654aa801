// The bulk folder reader: one getdents64 buffer reused for the whole folder,
// then one statx (not following links, relative to the folder's descriptor)
// per entry. The whole read succeeds or fails as one: a malformed record or a
// failing system call discards everything decoded so far. A failing statx of
// one entry is not a failure of the read; the entry carries the error code.
//
// Safe to call from any thread; every call owns its descriptor and buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace ks_platform_linux::bulk {

// Object types use the d_type numbering (DT_DIR 4, DT_LNK 10, DT_REG 8);
// 0 means the type was not returned.
inline constexpr std::uint32_t TYPE_UNKNOWN = 0;
inline constexpr std::uint32_t TYPE_DIR = 4;
inline constexpr std::uint32_t TYPE_REG = 8;
inline constexpr std::uint32_t TYPE_LINK = 10;

struct BulkItem {
  std::optional<std::uint64_t> size;   // data length; absent when not returned
  std::string name;                    // lossy UTF-8, no trailing NUL
  std::string raw_name;                // the bytes on disk when they differ from `name`
  std::optional<std::uint32_t> error;  // errno of the entry's statx; absent when it worked
  std::int64_t mtime = 0;              // ms since the epoch, saturating; 0 when not returned
  std::uint32_t type = TYPE_UNKNOWN;
};

struct BulkError {
  enum class Kind : std::uint8_t { InvalidInput, System, InvalidData };
  Kind kind = Kind::System;
  int code = 0;      // errno for System, else 0
  std::string text;  // "path contains NUL", the system message, or a record text
};

template <typename T>
using BulkResult = ks_core::model::Expected<T, BulkError>;

// One decoded getdents64 record. `name` points into the decoded buffer.
struct DirentRecord {
  std::uint64_t inode = 0;
  std::uint8_t type = 0;
  std::string_view name;
};

// The getdents64 buffer size: one allocation per read, reused for every call.
inline constexpr std::size_t BUFFER_BYTES = 256 * 1024;

// Decodes the `bytes` one getdents64 call filled, appending to `out` in
// order. Fails with "truncated record length", "record length out of range"
// or "record shorter than attribute set"; on failure `out` is left as it was.
// A name without a NUL inside its record keeps all the record's name bytes.
BulkResult<void> decode_dirents(std::span<const std::byte> bytes, std::vector<DirentRecord>& out);

// Milliseconds of a (seconds, nanoseconds) time, saturating at the int64 range.
std::int64_t saturating_ms(std::int64_t seconds, std::int64_t nanoseconds);

// Reads one folder. "." and ".." are not returned.
BulkResult<std::vector<BulkItem>> read_bulk(const std::string& path);

}  // namespace ks_platform_linux::bulk
