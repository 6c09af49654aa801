// Interface preferences: a record the page shows and edits and the back end
// only stores, always in its normalised form, in "ui-prefs.json". No state
// and no locking here; the shell keeps the one record behind its own mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/jsontext.hpp"
#include "core/model.hpp"

namespace ks_core::prefs {

// The default appearance: follow the system's dark mode.
std::string system_mode();

struct UiPrefsRead;

struct UiPrefs {
  bool show_labels = false;
  std::string appearance = system_mode();  // "light", "dark", "system"
  bool viewer_large = false;
  std::uint32_t viewer_width = 0;   // logical pixels; 0 not set
  std::uint32_t viewer_height = 0;  // logical pixels; 0 not set
  std::string locale;               // empty or "system": the system language
  std::string toolbar_icons;        // icon-set id; empty: the built-in icons
  std::string app_icon;             // "2": the alternative application icon

  // The file's record, not yet normalised; the defaults for a missing or
  // invalid file.
  static UiPrefs load(const std::string& path);
  // The same, and whether the file was read whole.
  static UiPrefsRead read(const std::string& path);
  // Values outside the allowed sets replaced with the defaults.
  static UiPrefs normalized(UiPrefs record);
  // Writes the whole file (temporary file renamed over the old one), through
  // `guard` when one is given.
  model::Status save(const std::string& path, files::WriteGuard* guard = nullptr) const;

  bool operator==(const UiPrefs&) const = default;
};

struct UiPrefsRead {
  UiPrefs prefs;
  files::Found found = files::Found::Nothing;
};

// dir + "/ui-prefs.json".
std::string prefs_path(std::string_view data_dir);

// The eight keys in field order.
jsontext::Json to_json(const UiPrefs& record);
// The record from parsed JSON: an object with any subset of the keys (unknown
// keys ignored) or an array of the values in field order; nothing for a
// wrong type, a null, or a size that is negative, fractional or too large.
std::optional<UiPrefs> from_json(const jsontext::Json& value);

}  // namespace ks_core::prefs
