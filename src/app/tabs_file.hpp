// "tabs.json": the open tabs of both panels between runs. The reader is
// strict (every failure means "no saved tabs"); the writer replaces the file
// whole through a temporary file, so two saves racing leave one whole dump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/model.hpp"
#include "core/workspace.hpp"

namespace ks_app::tabs_file {

using TabDump = ks_core::workspace::TabDump;

// Decodes the text of the file: one object with the four keys (any order,
// each exactly once, other keys skipped) or an array of the four values. A
// path holding a NUL is left out (the system would open another folder); the
// side's active tab stays on the same tab, or the one after a left-out one.
// `left_out`, when given, tells whether a path was.
std::optional<TabDump> parse_tabs(std::string_view text, bool* left_out = nullptr);
// The compact JSON object, keys in the order of the record.
std::string encode_tabs(const TabDump& dump);

struct SavedTabs {
  std::optional<TabDump> dump;
  ks_core::files::Found found = ks_core::files::Found::Nothing;  // Damaged: not read whole
};

SavedTabs read_saved(const std::string& path);
std::optional<TabDump> read_tabs(const std::string& path);
// Through `guard` when one is given.
ks_core::model::Status write_tabs(const std::string& path, const TabDump& dump,
                                  ks_core::files::WriteGuard* guard = nullptr);

}  // namespace ks_app::tabs_file
