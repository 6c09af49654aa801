// Small whole-file helpers for settings files. A settings file is written to
// a temporary file in the same folder and renamed over the old one, so a crash
// or a full disk never leaves a half-written file behind; saves of one file
// from several threads are serialised.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/model.hpp"

namespace ks_core::files {

// Creates the parent folders, writes `bytes` to a temporary sibling, flushes
// it and renames it over `path`.
model::Status write_atomic(const std::string& path, std::string_view bytes);

// The whole file (links followed), or nothing when it cannot be read, is not
// a plain file or is larger than `max_bytes` (settings files are small; a
// huge one counts as malformed). A FIFO, a socket or a device is not opened:
// it reads as missing at once.
std::optional<std::string> read_small(const std::string& path, std::size_t max_bytes = 1 << 20);

}  // namespace ks_core::files
