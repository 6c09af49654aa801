// The shell's small settings files and their rules: where they live, how each
// is read (every failure gives the file's default) and written (whole, through
// a temporary file renamed over the old one). Pure functions over paths; the
// managed states that hold the current values are in shell.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model.hpp"

namespace ks_app {

inline constexpr std::string_view kAppId = "org.tarvelo.Tarvelo";

// Paths of every settings file. With no data folder each is its bare name,
// resolved against the working directory.
struct SettingsPaths {
  std::string folder;  // empty when it cannot be determined
  std::string tabs, layout, sort, scale, bold, wizard, hotlist, prefs;

  static SettingsPaths in(std::string folder);
};

// g_get_user_config_dir() joined with the application id; empty when the
// configuration folder cannot be determined.
std::string app_data_folder();

// Reads a settings file as UTF-8 text; nothing when it is missing, unreadable
// or not valid UTF-8.
std::optional<std::string> read_text(const std::string& path);

namespace ui_scale {
// The eight interface sizes in percent.
inline constexpr std::uint16_t kSizes[] = {80, 90, 100, 110, 120, 130, 140, 150};

// "small" 90, "medium" 100, "large" 130, or a decimal from 80 to 150 that is
// a multiple of 10 (one leading "+" allowed); surrounding white space ignored.
std::optional<std::uint16_t> parse(std::string_view text);
std::uint16_t read_scale(const std::string& path);
// The size `action` leads to from `current`: "reset", "smaller", "larger" or
// any text `parse` accepts; nothing for anything else.
std::optional<std::uint16_t> next(std::uint16_t current, std::string_view action);
}  // namespace ui_scale

bool read_bold(const std::string& path);

// "panel-layout": (left, right); a side the file does not name is Full.
std::pair<ks_core::model::Layout, ks_core::model::Layout> read_layouts(const std::string& path);
std::string layouts_text(ks_core::model::Layout left, ks_core::model::Layout right);

// "sort-order": the left side's order on the first line, the right's on the
// second, each a column word ("name", "ext", "size" or "date"; white space
// around it ignored) and ":desc" when descending. An unknown word reads as
// "name", a missing line as "name" ascending; further lines are ignored.
std::pair<ks_core::model::SortSpec, ks_core::model::SortSpec> sorts_from_text(
    std::string_view text);
std::string sorts_text(ks_core::model::SortSpec left, ks_core::model::SortSpec right);

// True when the "access-wizard" marker is not an existing regular file.
bool wizard_needed(const std::string& path);

// Whole-file write (parent folders created), as every settings file is
// written (`ks_core::files::write_atomic`).
ks_core::model::Status save_text(const std::string& path, std::string_view content);

}  // namespace ks_app
