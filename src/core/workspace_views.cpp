// JSON forms of the views, the answer records and the saved tab set.
#include <nlohmann/json.hpp>

#include "core/json_record.hpp"
#include "core/jsontext.hpp"
#include "core/views.hpp"
#include "core/workspace.hpp"

namespace ks_core::model {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const TabView& view) { j = KS_JSON_RECORD(view, title, active); }

void to_json(ordered_json& j, const PanelView& v) {
  j = KS_JSON_RECORD(v, side, title, path, display_path, parent, volume, gen, total, focus_index,
                     focus_name, sort_column, sort_desc, free_bytes, total_bytes, file_count,
                     dir_count, files_bytes, selected_count, selected_files, selected_dirs,
                     selected_bytes, qs_open, qs_text, qs_miss, qs_at, qs_count, tabs, error,
                     counting, count_skipped, focus_kind, focus_flags, layout, name_filter);
}

void to_json(ordered_json& j, const Snapshot& s) {
  j = KS_JSON_RECORD(s, left, right, active, seq);
}

void to_json(ordered_json& j, const EnterOutcome& o) {
  j = KS_JSON_RECORD(o, snapshot, opened_path, opened_name);
}

std::string to_json_text(const PanelView& view) { return jsontext::compact(view); }
std::string to_json_text(const Snapshot& snapshot) { return jsontext::compact(snapshot); }
std::string to_json_text(const EnterOutcome& outcome) { return jsontext::compact(outcome); }

}  // namespace ks_core::model

namespace ks_core::workspace {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const ItemInfo& info) {
  j = KS_JSON_RECORD(info, name, path, kind, size, size_known, mtime_ms);
}

std::string to_json_text(const ItemInfo& info) { return jsontext::compact(info); }

std::string_view view_kind_text(ViewKind kind) {
  switch (kind) {
    case ViewKind::Folder:
      return "folder";
    case ViewKind::Image:
      return "image";
    case ViewKind::Pdf:
      return "pdf";
    case ViewKind::Text:
      return "text";
    case ViewKind::Hex:
      return "hex";
  }
  return "text";
}

void to_json(ordered_json& j, const ViewOutcome& o) {
  j = ordered_json::object();
  j["folder"] = o.kind == ViewKind::Folder;
  j["name"] = o.name;
  j["path"] = o.path;
  j["size"] = o.size;
  j["encoding"] = o.encoding;
  j["text"] = o.text;
  j["kind"] = view_kind_text(o.kind);
  j["snapshot"] = o.snapshot;
}

std::string to_json_text(const ViewOutcome& outcome) { return jsontext::compact(outcome); }

ViewOutcome ViewCapture::file(ViewKind kind, std::string encoding, std::string payload) const {
  ViewOutcome out;
  out.name = name;
  out.path = path;
  out.size = size;
  out.encoding = std::move(encoding);
  out.text = std::move(payload);
  out.kind = kind;
  out.snapshot = snapshot;
  return out;
}

void to_json(ordered_json& j, const TabDump& dump) {
  j = KS_JSON_RECORD(dump, left, left_index, right, right_index);
}

std::string tab_dump_json(const TabDump& dump) { return jsontext::compact(dump); }

}  // namespace ks_core::workspace
