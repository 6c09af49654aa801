// JSON forms of the views, the answer records and the saved tab set.
#include <nlohmann/json.hpp>


#include "core/jsontext.hpp"
#include "core/views.hpp"
#include "core/workspace.hpp"

namespace ks_core::model {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const TabView& view) {
  j = ordered_json::object();
  j["title"] = view.title;
  j["active"] = view.active;
}

void to_json(ordered_json& j, const PanelView& v) {
  j = ordered_json::object();
  j["side"] = v.side;
  j["title"] = v.title;
  j["path"] = v.path;
  j["display_path"] = v.display_path;
  j["parent"] = v.parent ? ordered_json(*v.parent) : ordered_json(nullptr);
  j["volume"] = v.volume;
  j["gen"] = v.gen;
  j["total"] = v.total;
  j["focus_index"] = v.focus_index;
  j["focus_name"] = v.focus_name;
  j["sort_column"] = v.sort_column;
  j["sort_desc"] = v.sort_desc;
  j["free_bytes"] = v.free_bytes;
  j["total_bytes"] = v.total_bytes;
  j["file_count"] = v.file_count;
  j["dir_count"] = v.dir_count;
  j["files_bytes"] = v.files_bytes;
  j["selected_count"] = v.selected_count;
  j["selected_files"] = v.selected_files;
  j["selected_dirs"] = v.selected_dirs;
  j["selected_bytes"] = v.selected_bytes;
  j["qs_open"] = v.qs_open;
  j["qs_text"] = v.qs_text;
  j["qs_miss"] = v.qs_miss;
  j["qs_at"] = v.qs_at;
  j["qs_count"] = v.qs_count;
  ordered_json tabs = ordered_json::array();
  for (const TabView& tab : v.tabs) tabs.push_back(tab);
  j["tabs"] = std::move(tabs);
  j["error"] = v.error;
  j["counting"] = v.counting;
  j["count_skipped"] = v.count_skipped;
  j["focus_kind"] = v.focus_kind;
  j["focus_flags"] = v.focus_flags;
  j["layout"] = v.layout;
  j["name_filter"] = v.name_filter;
}

void to_json(ordered_json& j, const Snapshot& s) {
  j = ordered_json::object();
  j["left"] = s.left;
  j["right"] = s.right;
  j["active"] = s.active;
  j["seq"] = s.seq;
}

void to_json(ordered_json& j, const EnterOutcome& o) {
  j = ordered_json::object();
  j["snapshot"] = o.snapshot;
  j["opened_path"] = o.opened_path ? ordered_json(*o.opened_path) : ordered_json(nullptr);
  j["opened_name"] = o.opened_name ? ordered_json(*o.opened_name) : ordered_json(nullptr);
}


std::string to_json_text(const PanelView& view) { return jsontext::compact(view); }
std::string to_json_text(const Snapshot& snapshot) { return jsontext::compact(snapshot); }
std::string to_json_text(const EnterOutcome& outcome) { return jsontext::compact(outcome); }

}  // namespace ks_core::model

namespace ks_core::workspace {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const ItemInfo& info) {
  j = ordered_json::object();
  j["name"] = info.name;
  j["path"] = info.path;
  j["kind"] = info.kind;
  j["size"] = info.size;
  j["size_known"] = info.size_known;
  j["mtime_ms"] = info.mtime_ms;
}

std::string to_json_text(const ItemInfo& info) { return jsontext::compact(info); }

void to_json(ordered_json& j, const ViewOutcome& o) {
  j = ordered_json::object();
  j["folder"] = o.folder;
  j["name"] = o.name;
  j["path"] = o.path;
  j["size"] = o.size;
  j["encoding"] = o.encoding;
  j["text"] = o.text;
  j["kind"] = o.kind;
  j["snapshot"] = o.snapshot;
}

std::string to_json_text(const ViewOutcome& outcome) { return jsontext::compact(outcome); }

ViewOutcome ViewCapture::file(std::string kind, std::string encoding, std::string payload) const {
  ViewOutcome out;
  out.folder = false;
  out.name = name;
  out.path = path;
  out.size = size;
  out.encoding = std::move(encoding);
  out.text = std::move(payload);
  out.kind = std::move(kind);
  out.snapshot = snapshot;
  return out;
}

void to_json(ordered_json& j, const TabDump& dump) {
  j = ordered_json::object();
  j["left"] = dump.left;
  j["left_index"] = dump.left_index;
  j["right"] = dump.right;
  j["right_index"] = dump.right_index;
}

std::string tab_dump_json(const TabDump& dump) { return jsontext::compact(dump); }

}  // namespace ks_core::workspace
