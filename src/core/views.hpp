// The records that carry the panels to the interface: `PanelView` (one side,
// 34 keys), `TabView`, `Snapshot` (both sides and a sequence number) and
// `EnterOutcome`, with their JSON forms. The interface reads the objects by
// key; the keys are written in the order of each record's field table, from
// which the page's types of them are written too. Writing never throws: text that is not
// UTF-8 is replaced, not refused.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/model.hpp"
#include "core/record_fields.hpp"

namespace ks_core::model {

struct TabView {
  std::string title;
  bool active = false;
  bool operator==(const TabView&) const = default;
};

struct PanelView {
  std::string side;
  std::string title;
  std::string path;
  std::string display_path;
  std::optional<std::string> parent;  // null for "/" and for a path without parent
  std::string volume;
  std::uint32_t gen = 0;
  std::uint32_t total = 0;
  std::uint32_t focus_index = 0;
  std::string focus_name;
  std::string sort_column;
  bool sort_desc = false;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t file_count = 0;
  std::uint32_t dir_count = 0;
  std::uint64_t files_bytes = 0;
  std::uint32_t selected_count = 0;
  std::uint32_t selected_files = 0;
  std::uint32_t selected_dirs = 0;
  std::uint64_t selected_bytes = 0;
  bool qs_open = false;
  std::string qs_text;
  bool qs_miss = false;
  std::uint32_t qs_at = 0;
  std::uint32_t qs_count = 0;
  std::vector<TabView> tabs;
  std::string error;
  bool counting = false;
  std::uint32_t count_skipped = 0;
  std::string focus_kind;
  std::uint8_t focus_flags = 0;
  std::string layout;
  std::string name_filter;
};

inline constexpr std::tuple TAB_VIEW_FIELDS{KS_FIELD(TabView, title), KS_FIELD(TabView, active)};

inline constexpr std::tuple PANEL_VIEW_FIELDS{
    KS_FIELD(PanelView, side, &SIDE_TEXTS),
    KS_FIELD(PanelView, title),
    KS_FIELD(PanelView, path),
    KS_FIELD(PanelView, display_path),
    KS_FIELD(PanelView, parent),
    KS_FIELD(PanelView, volume),
    KS_FIELD(PanelView, gen),
    KS_FIELD(PanelView, total),
    KS_FIELD(PanelView, focus_index),
    KS_FIELD(PanelView, focus_name),
    KS_FIELD(PanelView, sort_column, &COLUMN_TEXTS),
    KS_FIELD(PanelView, sort_desc),
    KS_FIELD(PanelView, free_bytes),
    KS_FIELD(PanelView, total_bytes),
    KS_FIELD(PanelView, file_count),
    KS_FIELD(PanelView, dir_count),
    KS_FIELD(PanelView, files_bytes),
    KS_FIELD(PanelView, selected_count),
    KS_FIELD(PanelView, selected_files),
    KS_FIELD(PanelView, selected_dirs),
    KS_FIELD(PanelView, selected_bytes),
    KS_FIELD(PanelView, qs_open),
    KS_FIELD(PanelView, qs_text),
    KS_FIELD(PanelView, qs_miss),
    KS_FIELD(PanelView, qs_at),
    KS_FIELD(PanelView, qs_count),
    KS_FIELD(PanelView, tabs),
    KS_FIELD(PanelView, error),
    KS_FIELD(PanelView, counting),
    KS_FIELD(PanelView, count_skipped),
    // Empty while the panel has no rows to focus.
    KS_FIELD(PanelView, focus_kind, &ROW_KIND_TEXTS, record_fields::Empty::Allowed),
    KS_FIELD(PanelView, focus_flags),
    KS_FIELD(PanelView, layout, &LAYOUT_TEXTS),
    KS_FIELD(PanelView, name_filter),
};

struct Snapshot {
  PanelView left;
  PanelView right;
  std::string active;  // "left" or "right"
  std::uint64_t seq = 0;
};

inline constexpr std::tuple SNAPSHOT_FIELDS{KS_FIELD(Snapshot, left), KS_FIELD(Snapshot, right),
                                            KS_FIELD(Snapshot, active, &SIDE_TEXTS),
                                            KS_FIELD(Snapshot, seq)};

// The answer of entering a row: both paths null when a folder was entered.
struct EnterOutcome {
  Snapshot snapshot;
  std::optional<std::string> opened_path;
  std::optional<std::string> opened_name;
};

inline constexpr std::tuple ENTER_OUTCOME_FIELDS{KS_FIELD(EnterOutcome, snapshot),
                                                 KS_FIELD(EnterOutcome, opened_path),
                                                 KS_FIELD(EnterOutcome, opened_name)};

void to_json(nlohmann::ordered_json& j, const TabView& view);
void to_json(nlohmann::ordered_json& j, const PanelView& view);
void to_json(nlohmann::ordered_json& j, const Snapshot& snapshot);
void to_json(nlohmann::ordered_json& j, const EnterOutcome& outcome);

// Compact JSON text, invalid UTF-8 replaced by U+FFFD.
std::string to_json_text(const PanelView& view);
std::string to_json_text(const Snapshot& snapshot);
std::string to_json_text(const EnterOutcome& outcome);

}  // namespace ks_core::model
