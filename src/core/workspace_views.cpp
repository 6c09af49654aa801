// JSON forms of the views, the answer records and the saved tab set.
#include <nlohmann/json.hpp>

#include "core/json_record.hpp"
#include "core/jsontext.hpp"
#include "core/views.hpp"
#include "core/workspace.hpp"

namespace ks_core::model {

using nlohmann::ordered_json;

// The field table decides which members are written and in what shape, so a change to what the
// page receives starts in that table.
void to_json(ordered_json& j, const TabView& view) {
  j = jsontext::write_fields(view, TAB_VIEW_FIELDS);
}

void to_json(ordered_json& j, const PanelView& v) {
  j = jsontext::write_fields(v, PANEL_VIEW_FIELDS);
}

void to_json(ordered_json& j, const Snapshot& s) { j = jsontext::write_fields(s, SNAPSHOT_FIELDS); }

void to_json(ordered_json& j, const EnterOutcome& o) {
  j = jsontext::write_fields(o, ENTER_OUTCOME_FIELDS);
}

std::string to_json_text(const PanelView& view) { return jsontext::compact(view); }
std::string to_json_text(const Snapshot& snapshot) { return jsontext::compact(snapshot); }
std::string to_json_text(const EnterOutcome& outcome) { return jsontext::compact(outcome); }

}  // namespace ks_core::model

namespace ks_core::workspace {

using nlohmann::ordered_json;

// A member of ItemInfo reaches the JSON only when it is named in this list.
void to_json(ordered_json& j, const ItemInfo& info) {
  j = KS_JSON_RECORD(info, name, path, kind, size, size_known, mtime_ms);
}

std::string to_json_text(const ItemInfo& info) { return jsontext::compact(info); }

std::string_view view_kind_text(ViewKind kind) { return VIEW_KIND_TEXTS.of(kind); }

// Written by hand because "folder" is not a stored member: it is worked out from the kind, so it
// cannot disagree with "kind". An ordered_json keeps the keys in the order they are assigned here.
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

// Completes a captured item with what was read from it. The capture's own members are copied, not
// moved, so the same capture can answer again; the encoding and payload are moved in.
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

// Each index counts within the list of its own side. On the way back, restore_tabs lowers an index
// past the end to the last tab: 7 with three tabs becomes 2.
void to_json(ordered_json& j, const TabDump& dump) {
  j = KS_JSON_RECORD(dump, left, left_index, right, right_index);
}

std::string tab_dump_json(const TabDump& dump) { return jsontext::compact(dump); }

}  // namespace ks_core::workspace
