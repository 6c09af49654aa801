// The directory hotlist: the user's tree of favourite folders (folders,
// named groups holding further entries, separators), its defaults, the rules
// for adding and removing folders, the availability marks, and the settings
// file "hotlist.json". No state and no locking here: the caller owns the
// hotlist (the shell keeps one behind its own mutex).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/jsontext.hpp"
#include "core/model.hpp"

namespace ks_core::hotlist {

struct HotItem {
  std::string type;  // "folder", "group", "separator"; other texts are kept as read
  std::string name;
  std::string path;      // text; empty for groups and separators
  std::string bookmark;  // carried along, never interpreted
  std::vector<HotItem> children;
  bool available = false;  // set by Hotlist::view, never stored

  static HotItem folder(std::string name, std::string path);
  bool operator==(const HotItem&) const = default;
};

struct HotlistRead;

// What adding a folder did: put it in, or found it there already.
enum class AddStatus : std::uint8_t { Added, Exists };
inline constexpr std::string_view ADD_STATUS_TEXT_LIST[] = {"added", "exists"};
inline constexpr enum_texts::EnumTexts ADD_STATUS_TEXTS{"HotlistAddStatus", ADD_STATUS_TEXT_LIST};

struct Hotlist {
  std::vector<HotItem> items;

  // The file's hotlist; the defaults when it is missing, unreadable or damaged
  // (a file holding valid JSON without entries gives an empty hotlist). An
  // entry with a NUL in any of its texts is left out, with what it holds.
  static Hotlist load(const std::string& path);
  // The same, and whether the file was read whole (Damaged also when entries
  // were left out).
  static HotlistRead read(const std::string& path);
  // Writes the whole file (temporary file renamed over the old one), through
  // `guard` when one is given.
  model::Status save(const std::string& path, files::WriteGuard* guard = nullptr) const;
  // Home, Desktop, Documents, Downloads, Applications.
  static Hotlist defaults();
  // A deep copy with `available` set at every level.
  std::vector<HotItem> view() const;
  // Added (inserted before the first top-level separator) or Exists.
  AddStatus add_named(std::string_view name, std::string_view path);
  // Removes every folder entry with exactly this path, at any level.
  void remove_path(std::string_view path);
};

struct HotlistRead {
  Hotlist list;
  files::Found found = files::Found::Nothing;
};

// dir + "/hotlist.json".
std::string hotlist_path(std::string_view data_dir);

// The entry as the file holds it ("bookmark" and "children" only when not
// empty); with `with_available` also "available", as command answers give it.
jsontext::Json to_json(const HotItem& item, bool with_available);
// The file text: pretty-printed array, "[]" when empty, no newline at the end.
std::string file_text(const std::vector<HotItem>& items);
// A compact array of entries with "available", as command answers give it.
std::string answer_json(const std::vector<HotItem>& items);

// Entries from parsed JSON (an array of entry objects or value arrays);
// nothing when any entry breaks the rules.
std::optional<std::vector<HotItem>> items_from_json(const jsontext::Json& array);
// The plain-text form: one folder path per line.
std::vector<HotItem> items_from_lines(std::string_view text);

using files::save_error_text;

}  // namespace ks_core::hotlist
