/*
 * Describes the commands the page can call as constant data: a name, the argument keys it takes,
 * and whether it runs on the main thread or answers later. The key lists come first and the table
 * refers to them, so a command's arguments are changed in its list and its way of running in its
 * row. Callers either walk the whole table or look up one row by name. Nothing here runs a
 * command; the handlers are registered elsewhere under the same names and read their arguments by
 * the key names spelled here, so both must change together.
 */
#include "app/command_index.hpp"

#include <algorithm>

namespace ks_app::commands {

namespace {

using args::Key;
using args::Kind;
using args::Nul;

// Every path and name is refused when it holds U+0000 (args::Nul), before
// the work runs. Two are left to their command's own check, which refuses
// such a text before anything is looked at: the new name of
// `panel_transfer_name` (answered "invalid", as every name the name rules
// refuse) and the share id of `network_eject` ("Not a network volume").

// The commands that name a row by its text also take the row's shown-row
// index in the listing the page drew ("index", "fromIndex"): optional, last,
// so that callers sending only the name are read as before.
constexpr Key k_panel_enter[] = {args::SIDE_KEY, {"index", Kind::U32}, {"gen", Kind::U32}};
// Carries the generation of the listing the page drew but no row, since going up depends on the
// folder alone.
constexpr Key k_panel_up[] = {args::SIDE_KEY, {"gen", Kind::U32}};
// The path rule matters because system calls end a path at its first NUL: a text of "/a", NUL, "b"
// would otherwise open "/a".
constexpr Key k_panel_cd[] = {args::SIDE_KEY, {"path", Kind::String, Nul::Path}};
constexpr Key k_panel_root[] = {args::SIDE_KEY};
constexpr Key k_panel_history[] = {args::SIDE_KEY, {"forward", Kind::Bool}};
constexpr Key k_panel_open_volume[] = {args::SIDE_KEY, {"id", Kind::String, Nul::Row}};
constexpr Key k_panel_focus[] = {args::SIDE_KEY};
constexpr Key k_panel_reread[] = {args::SIDE_KEY};
// Both the generation and the index are optional here, unlike in the file commands, where the
// generation is required.
constexpr Key k_panel_set_cursor[] = {args::SIDE_KEY,
                                      {"name", Kind::String, Nul::Row},
                                      {"gen", Kind::OptU32},
                                      {"index", Kind::OptU32}};
constexpr Key k_find_goto[] = {args::SIDE_KEY, {"path", Kind::String, Nul::Path}};
constexpr Key k_hotlist_open[] = {args::SIDE_KEY, {"path", Kind::String, Nul::Path}};
constexpr Key k_panel_tab_new[] = {args::SIDE_KEY};
constexpr Key k_panel_tab_close[] = {args::SIDE_KEY, {"index", Kind::U32}};
constexpr Key k_panel_tab_select[] = {args::SIDE_KEY, {"index", Kind::U32}};
// The direction is signed, so that a step backwards can be sent as a negative number.
constexpr Key k_panel_tab_cycle[] = {args::SIDE_KEY, {"dir", Kind::I32}};
constexpr Key k_pick_folder[] = {args::SIDE_KEY};
// The row is given by index alone, with no name to check it against, so the generation is what
// ties the index to a listing.
constexpr Key k_panel_select[] = {
    args::SIDE_KEY, {"index", Kind::U32}, {"gen", Kind::U32}, {"calcDir", Kind::Bool}};
// The list asks only for two unsigned numbers; their order and whether they lie within the listing
// are not expressed here.
constexpr Key k_panel_select_span[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"from", Kind::U32}, {"to", Kind::U32}};
constexpr Key k_panel_select_all[] = {args::SIDE_KEY, {"gen", Kind::U32}, {"on", Kind::Bool}};
// The mask is a pattern and not a path or name, so it carries no NUL rule.
constexpr Key k_panel_select_mask[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"mask", Kind::String}, {"select", Kind::Bool}};
constexpr Key k_panel_invert_selection[] = {args::SIDE_KEY, {"gen", Kind::U32}};
constexpr Key k_panel_calc_dirs[] = {args::SIDE_KEY, {"gen", Kind::U32}};
// The column must be one of the listed texts. Nul::Allowed is spelled out only because the pointer
// to those texts is the field after it.
constexpr Key k_panel_set_sort[] = {
    args::SIDE_KEY,
    {"column", Kind::String, Nul::Allowed, &ks_core::model::COLUMN_TEXTS},
    {"gen", Kind::U32},
    {"focusIndex", Kind::U32}};
constexpr Key k_panel_set_filter[] = {args::SIDE_KEY, {"text", Kind::String}};
constexpr Key k_panel_set_layout[] = {
    args::SIDE_KEY, {"layout", Kind::String, Nul::Allowed, &ks_core::model::LAYOUT_TEXTS}};
// Takes no side: the handler sets one hold on the shared state, not one for a panel.
constexpr Key k_panel_hold_refresh[] = {{"on", Kind::Bool}};
// The key text is optional while the code is required, so a reader of these arguments must cope
// with a missing key.
constexpr Key k_panel_qs_type[] = {
    args::SIDE_KEY, {"code", Kind::String}, {"shift", Kind::Bool}, {"key", Kind::OptString}};
constexpr Key k_panel_qs_backspace[] = {args::SIDE_KEY};
constexpr Key k_panel_qs_step[] = {args::SIDE_KEY, {"dir", Kind::I32}};
constexpr Key k_panel_qs_close[] = {args::SIDE_KEY};
// The two names follow different rules: the first names a row that is already shown, the second is
// typed and about to be created.
constexpr Key k_panel_rename[] = {args::SIDE_KEY,
                                  {"gen", Kind::U32},
                                  {"name", Kind::String, Nul::Row},
                                  {"newName", Kind::String, Nul::NewName},
                                  {"index", Kind::OptU32}};
// The name is that of a folder to be made, so it takes the new-name rule and no row index.
constexpr Key k_panel_mkdir[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::NewName}};
// Takes the same keys as panel_delete, but the table runs this one asynchronously and the delete
// on the main thread.
constexpr Key k_panel_trash[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
constexpr Key k_panel_delete[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
constexpr Key k_panel_dest[] = {args::SIDE_KEY};
constexpr Key k_panel_target_label[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
// The destination may be typed relative to the panel, as the transfer handlers resolve it against
// the panel's folder before using it.
constexpr Key k_panel_transfer_plan[] = {args::SIDE_KEY,
                                         {"gen", Kind::U32},
                                         {"dest", Kind::String, Nul::Path},
                                         {"name", Kind::String, Nul::Row},
                                         {"index", Kind::OptU32}};
// Takes no generation or row, because the handler only looks for the new name in the target
// folder.
constexpr Key k_panel_transfer_name[] = {
    args::SIDE_KEY, {"dest", Kind::String, Nul::Path}, {"newName", Kind::String}};
// The choices carry the new-name rule because a rename choice's new name becomes part of a target
// path. They are matched to the plan by name and rank: two choices for "a.txt" go to the first and
// second item shown under that name, so their order must be kept.
constexpr Key k_panel_transfer_start[] = {args::SIDE_KEY,
                                          {"gen", Kind::U32},
                                          {"dest", Kind::String, Nul::Path},
                                          {"moveItems", Kind::Bool},
                                          {"preserve", Kind::Bool},
                                          {"name", Kind::String, Nul::Row},
                                          {"choices", Kind::XferChoices, Nul::NewName},
                                          {"index", Kind::OptU32}};
// The same keys as the background start without the choices: this transfer refuses an existing
// target instead of asking what to do with it.
constexpr Key k_panel_transfer[] = {args::SIDE_KEY,
                                    {"gen", Kind::U32},
                                    {"dest", Kind::String, Nul::Path},
                                    {"moveItems", Kind::Bool},
                                    {"preserve", Kind::Bool},
                                    {"name", Kind::String, Nul::Row},
                                    {"index", Kind::OptU32}};
constexpr Key k_panel_view[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
constexpr Key k_panel_edit[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
constexpr Key k_panel_info[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
constexpr Key k_panel_reveal[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
// The name may be empty or "..", which the handler takes as the panel's own folder, so it must not
// be required to name a row.
constexpr Key k_panel_terminal[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
// Only the side is needed besides the command, since the line runs in that panel's current folder
// whatever rows are shown.
constexpr Key k_run_shell_cmd[] = {args::SIDE_KEY, {"command", Kind::String, Nul::CommandLine}};
// With follow false the previewer toggles; with follow true it keeps up with the cursor. The
// handler passes the flag on negated.
constexpr Key k_quick_look[] = {args::SIDE_KEY,
                                {"gen", Kind::U32},
                                {"name", Kind::String, Nul::Row},
                                {"follow", Kind::Bool},
                                {"index", Kind::OptU32}};
constexpr Key k_copy_files[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
constexpr Key k_paste_files[] = {args::SIDE_KEY, {"gen", Kind::U32}};
constexpr Key k_set_clipboard_text[] = {{"text", Kind::String}};
constexpr Key k_panel_file_urls[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
constexpr Key k_panel_drag_out[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"name", Kind::String, Nul::Row}, {"index", Kind::OptU32}};
// Two panels take part, so the single side key cannot serve: each side has its own key, limited to
// the side texts, and its own generation. The index belongs to the source row.
constexpr Key k_panel_drop[] = {
    {"fromSide", Kind::String, Nul::Allowed, &ks_core::model::SIDE_TEXTS},
    {"fromGen", Kind::U32},
    {"name", Kind::String, Nul::Row},
    {"toSide", Kind::String, Nul::Allowed, &ks_core::model::SIDE_TEXTS},
    {"toGen", Kind::U32},
    {"fromIndex", Kind::OptU32}};
// The NUL rule covers the paths inside the list, not just a single text.
constexpr Key k_panel_import[] = {
    args::SIDE_KEY, {"gen", Kind::U32}, {"paths", Kind::StringList, Nul::Path}};
// The mount is asked for by the address's C text, which would end at the NUL.
constexpr Key k_network_connect[] = {{"url", Kind::String, Nul::Address}};
// Job ids are 64 bits wide, as network_connect answers them; a U32 key could not carry them all.
constexpr Key k_network_poll[] = {{"id", Kind::U64}};
constexpr Key k_network_cancel[] = {{"id", Kind::U64}};
constexpr Key k_network_eject[] = {{"id", Kind::String}};
// The accepted words are not listed here, so an unknown one reaches the handler and is answered
// "Unknown folder".
constexpr Key k_request_place[] = {{"which", Kind::String}};
// The name may be left out; the new-name rule concerns a name that is sent.
constexpr Key k_hotlist_add[] = {args::SIDE_KEY, {"name", Kind::OptString, Nul::NewName}};
constexpr Key k_hotlist_save[] = {{"items", Kind::HotItems, Nul::Path}};
constexpr Key k_hotlist_remove[] = {{"path", Kind::String, Nul::Path}};
// The root and the three switches may be left out, so the command has to supply their defaults.
// The root alone is a path and carries the path rule.
constexpr Key k_find_start[] = {args::SIDE_KEY,
                                {"mask", Kind::String},
                                {"content", Kind::String},
                                {"root", Kind::OptString, Nul::Path},
                                {"caseSensitive", Kind::OptBool},
                                {"subfolders", Kind::OptBool},
                                {"regex", Kind::OptBool}};
constexpr Key k_set_ui_prefs[] = {{"prefs", Kind::UiPrefs}};
// The action is free text here; the handler answers not found when it leads to no size.
constexpr Key k_set_interface_scale[] = {{"action", Kind::String}};
constexpr Key k_set_bold_folders[] = {{"on", Kind::Bool}};
// The handler reads the values as booleans without checking them, so this kind has to make sure of
// that first.
constexpr Key k_sync_actions[] = {{"enabled", Kind::FlagMap}};
constexpr Key k_open_link[] = {{"id", Kind::String}};
constexpr Key k_access_wizard_close[] = {{"done", Kind::Bool}};

// A command without arguments has an empty key list. The last field must agree with the
// registration: run_shell_cmd is registered with on_async and marked Async, panel_view with on and
// marked Main. A new command needs a row here as well as a handler.
const Command kTable[] = {
    {"panel_enter", k_panel_enter, Runs::Main},
    {"panel_up", k_panel_up, Runs::Main},
    {"panel_cd", k_panel_cd, Runs::Main},
    {"panel_root", k_panel_root, Runs::Main},
    {"panel_history", k_panel_history, Runs::Main},
    {"panel_open_volume", k_panel_open_volume, Runs::Main},
    {"panel_focus", k_panel_focus, Runs::Main},
    {"panel_reread", k_panel_reread, Runs::Main},
    {"panel_set_cursor", k_panel_set_cursor, Runs::Main},
    {"find_goto", k_find_goto, Runs::Main},
    {"hotlist_open", k_hotlist_open, Runs::Main},
    {"panel_tab_new", k_panel_tab_new, Runs::Main},
    {"panel_tab_close", k_panel_tab_close, Runs::Main},
    {"panel_tab_select", k_panel_tab_select, Runs::Main},
    {"panel_tab_cycle", k_panel_tab_cycle, Runs::Main},
    {"pick_folder", k_pick_folder, Runs::Async},
    {"choose_folder_path", {}, Runs::Async},
    {"snapshot", {}, Runs::Main},
    {"panel_select", k_panel_select, Runs::Main},
    {"panel_select_span", k_panel_select_span, Runs::Main},
    {"panel_select_all", k_panel_select_all, Runs::Main},
    {"panel_select_mask", k_panel_select_mask, Runs::Main},
    {"panel_invert_selection", k_panel_invert_selection, Runs::Main},
    {"panel_calc_dirs", k_panel_calc_dirs, Runs::Main},
    {"panel_count_cancel", {}, Runs::Main},
    {"panel_set_sort", k_panel_set_sort, Runs::Main},
    {"panel_set_filter", k_panel_set_filter, Runs::Main},
    {"panel_set_layout", k_panel_set_layout, Runs::Main},
    {"panel_toggle_hidden", {}, Runs::Main},
    {"panel_shows_hidden", {}, Runs::Main},
    {"panel_hold_refresh", k_panel_hold_refresh, Runs::Main},
    {"panel_qs_type", k_panel_qs_type, Runs::Main},
    {"panel_qs_backspace", k_panel_qs_backspace, Runs::Main},
    {"panel_qs_step", k_panel_qs_step, Runs::Main},
    {"panel_qs_close", k_panel_qs_close, Runs::Main},
    {"panel_rename", k_panel_rename, Runs::Main},
    {"panel_mkdir", k_panel_mkdir, Runs::Main},
    {"panel_trash", k_panel_trash, Runs::Async},
    {"panel_delete", k_panel_delete, Runs::Main},
    {"panel_dest", k_panel_dest, Runs::Main},
    {"panel_target_label", k_panel_target_label, Runs::Main},
    {"panel_transfer_plan", k_panel_transfer_plan, Runs::Main},
    {"panel_transfer_name", k_panel_transfer_name, Runs::Main},
    {"panel_transfer_start", k_panel_transfer_start, Runs::Main},
    {"panel_transfer_cancel", {}, Runs::Main},
    {"panel_transfer_phase", {}, Runs::Main},
    {"panel_transfer", k_panel_transfer, Runs::Main},
    {"panel_view", k_panel_view, Runs::Main},
    {"panel_edit", k_panel_edit, Runs::Main},
    {"panel_info", k_panel_info, Runs::Main},
    {"panel_reveal", k_panel_reveal, Runs::Main},
    {"panel_terminal", k_panel_terminal, Runs::Main},
    {"run_shell_cmd", k_run_shell_cmd, Runs::Async},
    {"quick_look", k_quick_look, Runs::Main},
    {"copy_files", k_copy_files, Runs::Main},
    {"paste_files", k_paste_files, Runs::Async},
    {"clipboard_count", {}, Runs::Async},
    {"clipboard_text", {}, Runs::Async},
    {"set_clipboard_text", k_set_clipboard_text, Runs::Main},
    {"panel_file_urls", k_panel_file_urls, Runs::Main},
    {"panel_drag_out", k_panel_drag_out, Runs::Main},
    {"drag_out_native", {}, Runs::Main},
    {"panel_drop", k_panel_drop, Runs::Main},
    {"panel_import", k_panel_import, Runs::Main},
    {"volumes", {}, Runs::Main},
    {"features", {}, Runs::Main},
    {"network_connect", k_network_connect, Runs::Main},
    {"network_poll", k_network_poll, Runs::Main},
    {"network_cancel", k_network_cancel, Runs::Main},
    {"network_eject", k_network_eject, Runs::Main},
    {"request_place", k_request_place, Runs::Async},
    {"hotlist_list", {}, Runs::Main},
    {"hotlist_defaults", {}, Runs::Main},
    {"hotlist_add", k_hotlist_add, Runs::Main},
    {"hotlist_save", k_hotlist_save, Runs::Main},
    {"hotlist_remove", k_hotlist_remove, Runs::Main},
    {"find_start", k_find_start, Runs::Main},
    {"find_poll", {}, Runs::Main},
    {"find_cancel", {}, Runs::Main},
    {"palette_sources", {}, Runs::Main},
    {"ui_prefs", {}, Runs::Main},
    {"set_ui_prefs", k_set_ui_prefs, Runs::Main},
    {"interface_scale", {}, Runs::Main},
    {"set_interface_scale", k_set_interface_scale, Runs::Main},
    {"bold_folders", {}, Runs::Main},
    {"set_bold_folders", k_set_bold_folders, Runs::Main},
    {"sync_actions", k_sync_actions, Runs::Main},
    {"about", {}, Runs::Main},
    {"open_link", k_open_link, Runs::Main},
    {"open_privacy_settings", {}, Runs::Main},
    {"full_disk_access", {}, Runs::Main},
    {"reveal_app", {}, Runs::Main},
    {"access_wizard_needed", {}, Runs::Main},
    {"access_wizard_close", k_access_wizard_close, Runs::Main},
    {"take_opened_folder", {}, Runs::Main},
    {"quit_app", {}, Runs::Main},
    {"check_for_updates", {}, Runs::Main},
};

}  // namespace

// The span views the static table without copying it, so it stays valid for the whole run.
std::span<const Command> all() { return kTable; }

// The name must match exactly, case included. An unknown name gives null, which the caller must
// check; otherwise the pointer leads into the static table and is not to be freed.
const Command* find(std::string_view name) {
  // The rows are tried in table order and the first match wins, so a second row with the same name
  // would never be found.
  auto it = std::find_if(std::begin(kTable), std::end(kTable),
                         [&](const Command& c) { return c.name == name; });
  return it == std::end(kTable) ? nullptr : &*it;
}

}  // namespace ks_app::commands
