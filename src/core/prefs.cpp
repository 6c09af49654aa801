/*
 * Converts the preference record to and from JSON and keeps it in a settings file. Reading takes
 * the file's bytes through a strict parse and then from_json, which starts from the defaults and
 * overwrites the fields it finds; one bad value rejects the whole record. Neither read nor save
 * calls normalized, so a caller that wants only allowed values applies it between the two.
 */
#include "core/prefs.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/files.hpp"
#include "core/json_record.hpp"
#include "core/paths.hpp"
#include "core/trim.hpp"

namespace ks_core::prefs {

namespace {

using jsontext::Json;

// The positions here are the indices read_field switches on and the order of an array record, so a
// new key also needs a case there and a place in to_json.
constexpr std::array<std::string_view, 8> kKeys = {"show_labels",   "appearance",    "viewer_large",
                                                   "viewer_width",  "viewer_height", "locale",
                                                   "toolbar_icons", "app_icon"};

bool read_bool(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}

bool read_text(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}

bool read_size(const Json& j, std::uint32_t& out) {
  // Integers only: a negative number parses as signed, a fraction as float.
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  // A value built in code from a signed integer can be non-negative yet stored as signed. It gets
  // the same limit as above: 4294967295 passes, 4294967296 does not.
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
    auto v = j.get<std::int64_t>();
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  return false;
}

bool read_field(std::size_t index, const Json& j, UiPrefs& p) {
  switch (index) {
    case 0:
      return read_bool(j, p.show_labels);
    case 1:
      return read_text(j, p.appearance);
    case 2:
      return read_bool(j, p.viewer_large);
    case 3:
      return read_size(j, p.viewer_width);
    case 4:
      return read_size(j, p.viewer_height);
    case 5:
      return read_text(j, p.locale);
    case 6:
      return read_text(j, p.toolbar_icons);
    case 7:
      return read_text(j, p.app_icon);
  }
  return false;
}

// An empty id passes because the loop finds nothing to refuse, so normalized leaves an empty
// toolbar_icons as it is.
bool icon_set_ok(std::string_view id) {
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string system_mode() { return "system"; }

jsontext::Json to_json(const UiPrefs& p) {
  return KS_JSON_RECORD(p, show_labels, appearance, viewer_large, viewer_width, viewer_height,
                        locale, toolbar_icons, app_icon);
}

std::optional<UiPrefs> from_json(const jsontext::Json& value) {
  UiPrefs p;
  if (value.is_array()) {
    if (value.size() > kKeys.size()) return std::nullopt;
    // The array may be shorter than the key list: [true, "dark"] sets show_labels and appearance
    // and leaves the other fields at their defaults.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!read_field(i, value[i], p)) return std::nullopt;
    }
    return p;
  }
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, field] : value.items()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key == kKeys[i] && !read_field(i, field, p)) return std::nullopt;
    }
  }
  return p;
}

UiPrefs UiPrefs::load(const std::string& path) { return read(path).prefs; }

UiPrefsRead UiPrefs::read(const std::string& path) {
  using files::Found;
  auto file = files::read_settings(path);
  if (file.found != Found::Whole) return {UiPrefs{}, file.found};
  // A file of nothing but white space counts as absent; without this test the strict parse would
  // fail and the answer would be Damaged.
  if (text::trim_space(file.bytes).empty()) return {UiPrefs{}, Found::Nothing};
  auto parsed = jsontext::parse_strict(file.bytes);
  auto record = parsed ? from_json(*parsed) : std::nullopt;
  if (!record) return {UiPrefs{}, Found::Damaged};
  return {std::move(*record), Found::Whole};
}

UiPrefs UiPrefs::normalized(UiPrefs p) {
  if (p.appearance != "dark" && p.appearance != "light" && p.appearance != "system") {
    p.appearance = system_mode();
  }
  static constexpr std::array<std::string_view, 10> kLocales = {
      "en", "uk", "de", "fr", "es", "it", "nl", "pl", "pt-BR", "system"};
  // "system" is in the list and stays as written, while an unlisted locale such as "en-GB" becomes
  // empty.
  if (!p.locale.empty() &&
      std::find(kLocales.begin(), kLocales.end(), p.locale) == kLocales.end()) {
    p.locale.clear();
  }
  if (!icon_set_ok(p.toolbar_icons)) p.toolbar_icons.clear();
  if (p.app_icon != "2") p.app_icon.clear();
  return p;
}

model::Status UiPrefs::save(const std::string& path, files::WriteGuard* guard) const {
  return files::write_settings(guard, path, jsontext::pretty(to_json(*this)));
}

std::string prefs_path(std::string_view data_dir) { return paths::join(data_dir, "ui-prefs.json"); }

}  // namespace ks_core::prefs
