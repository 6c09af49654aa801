// "tabs.json": the open tabs of both panels between runs. The reader is
// strict (every failure means "no saved tabs"); the writer replaces the file
// whole through a temporary file, so two saves racing leave one whole dump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/workspace.hpp"

namespace ks_app::tabs_file {

using TabDump = ks_core::workspace::TabDump;

// Decodes the text of the file: one object with the four keys (any order,
// each exactly once, other keys skipped) or an array of the four values. A
// path holding a NUL is left out (the system would open another folder); the
// side's active tab stays on the same tab, or the one after a left-out one.
std::optional<TabDump> parse_tabs(std::string_view text);
// The compact JSON object, keys in the order of the record.
std::string encode_tabs(const TabDump& dump);

std::optional<TabDump> read_tabs(const std::string& path);
ks_core::model::Status write_tabs(const std::string& path, const TabDump& dump);

}  // namespace ks_app::tabs_file
