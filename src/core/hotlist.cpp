/*
 * Reads, edits and writes a tree of named entries kept as JSON or as plain lines of paths. read
 * checks the file's encoding and form, builds the items and drops those holding a NUL; a file it
 * cannot use gives the default list, with a Found value that tells why. save writes the tree back
 * through file_text without the availability flag, which view works out afresh on a copy. When
 * JSON is read, the helpers for one item and for a list of children call each other and count the
 * depth as they go.
 */
#include "core/hotlist.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/files.hpp"
#include "core/ops.hpp"
#include "core/paths.hpp"
#include "core/space.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_core::hotlist {

namespace {

using jsontext::Json;

// Given to the parser and checked again while items are built, so a deeply nested file is turned
// down before the recursion can use up the stack.
constexpr std::size_t kMaxDepth = 128;

// The last component of a path as text, or the whole text when it has none.
std::string last_component_or_all(std::string_view path) {
  auto name = paths::file_name(path);
  if (name && !name->empty()) return text::lossy_utf8(*name);
  return text::lossy_utf8(path);
}

bool read_text(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}

std::optional<HotItem> item_from_json(const Json& j, std::size_t depth);

// One bad child fails the whole list, and through item_from_json every list around it; `out` may
// then hold the children read before it, so callers discard it.
bool read_children(const Json& j, std::vector<HotItem>& out, std::size_t depth) {
  if (!j.is_array() || depth > kMaxDepth) return false;
  for (const auto& child : j) {
    auto item = item_from_json(child, depth + 1);
    if (!item) return false;
    out.push_back(std::move(*item));
  }
  return true;
}

std::optional<HotItem> item_from_json(const Json& j, std::size_t depth) {
  if (depth > kMaxDepth) return std::nullopt;
  HotItem item;
  // The array form goes by position: type, name, path, bookmark, children, available. Only the
  // type is required, so ["folder","Docs","/srv/docs"] leaves the rest at their defaults.
  if (j.is_array()) {
    if (j.empty() || j.size() > 6) return std::nullopt;
    if (!read_text(j[0], item.type)) return std::nullopt;
    if (j.size() > 1 && !read_text(j[1], item.name)) return std::nullopt;
    if (j.size() > 2 && !read_text(j[2], item.path)) return std::nullopt;
    if (j.size() > 3 && !read_text(j[3], item.bookmark)) return std::nullopt;
    if (j.size() > 4 && !read_children(j[4], item.children, depth)) return std::nullopt;
    if (j.size() > 5) {
      if (!j[5].is_boolean()) return std::nullopt;
      item.available = j[5].get<bool>();
    }
    return item;
  }
  if (!j.is_object() || !j.contains("type")) return std::nullopt;
  // Unknown keys are passed over, while a known key with the wrong kind of value rejects the item.
  for (const auto& [key, value] : j.items()) {
    bool ok = true;
    if (key == "type") {
      ok = read_text(value, item.type);
    } else if (key == "name") {
      ok = read_text(value, item.name);
    } else if (key == "path") {
      ok = read_text(value, item.path);
    } else if (key == "bookmark") {
      ok = read_text(value, item.bookmark);
    } else if (key == "children") {
      ok = read_children(value, item.children, depth);
    } else if (key == "available") {
      ok = value.is_boolean();
      if (ok) item.available = value.get<bool>();
    }
    if (!ok) return std::nullopt;
  }
  return item;
}

void mark_available(std::vector<HotItem>& items) {
  for (auto& item : items) {
    // Only a folder's path is tested; entries of other types count as available.
    item.available = item.type == "folder" ? ops::is_folder(item.path) : true;
    mark_available(item.children);
  }
}

bool contains_path(const std::vector<HotItem>& items, std::string_view path) {
  for (const auto& item : items) {
    if (item.type == "folder" && item.path == path) return true;
    if (contains_path(item.children, path)) return true;
  }
  return false;
}

void remove_in(std::vector<HotItem>& items, std::string_view path) {
  // A removed entry takes its children with it; the recursion then covers what is left.
  std::erase_if(items, [&](const HotItem& i) { return i.type == "folder" && i.path == path; });
  for (auto& item : items) remove_in(item.children, path);
}

Json items_json(const std::vector<HotItem>& items, bool with_available) {
  Json arr = Json::array();
  for (const auto& item : items) arr.push_back(to_json(item, with_available));
  return arr;
}

}  // namespace

HotItem HotItem::folder(std::string name, std::string path) {
  HotItem item;
  item.type = "folder";
  item.name = std::move(name);
  item.path = std::move(path);
  return item;
}

jsontext::Json to_json(const HotItem& item, bool with_available) {
  Json j = Json::object();
  j["type"] = item.type;
  j["name"] = item.name;
  j["path"] = item.path;
  // Left out when empty, as the reader does not require the key.
  if (!item.bookmark.empty()) j["bookmark"] = item.bookmark;
  if (!item.children.empty()) j["children"] = items_json(item.children, with_available);
  if (with_available) j["available"] = item.available;
  return j;
}

std::string file_text(const std::vector<HotItem>& items) {
  return jsontext::pretty(items_json(items, false));
}

std::string answer_json(const std::vector<HotItem>& items) {
  return jsontext::compact(items_json(items, true));
}

std::optional<std::vector<HotItem>> items_from_json(const jsontext::Json& array) {
  std::vector<HotItem> out;
  if (!read_children(array, out, 0)) return std::nullopt;
  return out;
}

std::vector<HotItem> items_from_lines(std::string_view text) {
  std::vector<HotItem> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_space(line);
    if (line.empty()) continue;
    // The line "/srv/docs" becomes a folder named "docs" with the whole line as its path.
    out.push_back(HotItem::folder(last_component_or_all(line), std::string(line)));
  }
  return out;
}

namespace {

bool own_text_holds_nul(const HotItem& i) {
  auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  return has_nul(i.type) || has_nul(i.name) || has_nul(i.path) || has_nul(i.bookmark);
}

// Leaves out every entry with a NUL in one of its own texts (with its
// children), at any level; true when one was.
bool drop_nul_entries(std::vector<HotItem>& items) {
  const std::size_t before = items.size();
  std::erase_if(items, own_text_holds_nul);
  bool dropped = items.size() != before;
  // The recursive call stands first in the ||, because with `dropped` already true it would
  // otherwise be skipped and the NUL entries further down kept.
  for (auto& item : items) dropped = drop_nul_entries(item.children) || dropped;
  return dropped;
}

HotlistRead read_entries(std::optional<std::vector<HotItem>> items) {
  using files::Found;
  if (!items) return {Hotlist::defaults(), Found::Damaged};
  // Dropping some entries keeps the others but still reports Damaged, so a caller can tell that
  // the list is not the file's full content.
  const bool dropped = drop_nul_entries(*items);
  return {Hotlist{std::move(*items)}, dropped ? Found::Damaged : Found::Whole};
}

}  // namespace

Hotlist Hotlist::load(const std::string& path) { return read(path).list; }

HotlistRead Hotlist::read(const std::string& path) {
  using files::Found;
  auto file = files::read_settings(path);
  if (file.found != Found::Whole) return {defaults(), file.found};
  if (!text::is_valid_utf8(file.bytes)) return {defaults(), Found::Damaged};
  std::string_view body = text::trim_space(file.bytes);
  // A blank file counts as Nothing and gets the defaults, whereas "[]" reads as a whole, empty
  // list.
  if (body.empty()) return {defaults(), Found::Nothing};
  // Text that opens with neither bracket cannot be a JSON list or object, so it is taken as one
  // path per line.
  if (body.front() != '[' && body.front() != '{') return read_entries(items_from_lines(body));
  auto parsed = jsontext::parse_strict(body, kMaxDepth);
  if (!parsed) return {defaults(), Found::Damaged};
  if (parsed->is_array()) return read_entries(items_from_json(*parsed));
  if (!parsed->is_object()) return {defaults(), Found::Damaged};
  // An object holds its list under "items"; without that key the list is empty, not the default
  // one.
  auto it = parsed->find("items");
  if (it == parsed->end()) return {Hotlist{}, Found::Whole};
  return read_entries(items_from_json(*it));
}

model::Status Hotlist::save(const std::string& path, files::WriteGuard* guard) const {
  return files::write_settings(guard, path, file_text(items));
}

Hotlist Hotlist::defaults() {
  const char* env = std::getenv("HOME");
  // An unset and an empty HOME both fall back to the root folder.
  std::string home = env != nullptr && *env != '\0' ? text::lossy_utf8(env) : "/";
  Hotlist h;
  h.items.push_back(HotItem::folder("Home", home));
  for (auto which :
       {space::UserDir::Desktop, space::UserDir::Documents, space::UserDir::Downloads}) {
    h.items.push_back(HotItem::folder(std::string(space::user_dir_word(which)),
                                      text::lossy_utf8(space::user_dir(which, home))));
  }
  // Where the desktop keeps its list of installed applications.
  h.items.push_back(HotItem::folder("Applications", "/usr/share/applications"));
  return h;
}

std::vector<HotItem> Hotlist::view() const {
  std::vector<HotItem> copy = items;
  mark_available(copy);
  return copy;
}

AddStatus Hotlist::add_named(std::string_view name, std::string_view path) {
  std::string text_path = text::lossy_utf8(path);
  // Compared in the same lossy form that is stored, and at every level, so a path held by a nested
  // entry counts as present too.
  if (contains_path(items, text_path)) return AddStatus::Exists;
  std::string chosen(text::trim_space(name));
  if (chosen.empty()) chosen = last_component_or_all(path);
  // New entries go before the first top-level separator, or at the end when there is none.
  auto at = std::find_if(items.begin(), items.end(),
                         [](const HotItem& i) { return i.type == "separator"; });
  items.insert(at, HotItem::folder(std::move(chosen), std::move(text_path)));
  return AddStatus::Added;
}

void Hotlist::remove_path(std::string_view path) { remove_in(items, path); }

std::string hotlist_path(std::string_view data_dir) {
  return paths::join(data_dir, "hotlist.json");
}

}  // namespace ks_core::hotlist
