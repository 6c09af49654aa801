// The static description of the ten menus of the menu bar. The shell builds
// the native GTK menu bar from this table and the command palette lists its
// commands from it, so the two can never disagree. Plain constant data: safe
// to read from any thread.
//
// Accelerators are written as modifier names and one key name joined by "+"
// ("Ctrl+Shift+K", "Alt+F7", "NumpadAdd"). Modifiers: Ctrl, Alt, Shift.
// Keys: a letter or digit, F1..F12, Comma, Equal, Minus, Up, Tab, Enter, "[",
// "]", NumpadAdd, NumpadSubtract, NumpadMultiply. Every chord of the menu bar,
// the toolkit's standard items included, is written here, and each does what
// the page's key map does with it: on Linux one Ctrl stands for both the Mac's
// Cmd and Ctrl, so a chord has one meaning, and the desktop's wins a clash
// (Ctrl+Q quits).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hotlist.hpp"
#include "core/jsontext.hpp"
#include "core/model.hpp"
#include "core/space.hpp"

namespace ks_core::palette {

enum class MenuKind : std::uint8_t {
  Command,  // a plain item: id, title, accelerator, enabled
  Check,    // an item with a check mark: the same four values
  Separator,
  System,         // a standard item the toolkit provides (see SystemItem)
  InterfaceSize,  // where the shell inserts its "Interface Size" submenu
  Submenu,        // title and children
};

enum class SystemItem : std::uint8_t { None, Undo, Redo, Cut, Hide, HideOthers, ShowAll, Quit };

struct MenuSpec {
  MenuKind kind = MenuKind::Separator;
  std::string_view id;
  std::string_view title;
  std::string_view accelerator;  // empty: none
  bool enabled = true;
  bool checked = false;  // check items: the mark at start
  SystemItem system = SystemItem::None;
  std::span<const MenuSpec> children;  // submenus only
};

struct MenuTable {
  std::string_view title;
  std::span<const MenuSpec> entries;
};

// The one id that exists only while network shares are switched on.
inline constexpr std::string_view CONNECT_SERVER_ID = "connect-server";

// clang-format off: one menu row per line
namespace menu_rows {

constexpr MenuSpec cmd(std::string_view id, std::string_view title, std::string_view accel = {},
                       bool enabled = true) {
  return {MenuKind::Command, id, title, accel, enabled, false, SystemItem::None, {}};
}
constexpr MenuSpec off(std::string_view id, std::string_view title, std::string_view accel = {}) {
  return cmd(id, title, accel, false);
}
constexpr MenuSpec check(std::string_view id, std::string_view title, std::string_view accel = {},
                         bool enabled = true, bool checked = false) {
  return {MenuKind::Check, id, title, accel, enabled, checked, SystemItem::None, {}};
}
inline constexpr MenuSpec SEP{};
constexpr MenuSpec sys(SystemItem item, std::string_view accel = {}) {
  return {MenuKind::System, {}, {}, accel, true, false, item, {}};
}
constexpr MenuSpec sub(std::string_view title, std::span<const MenuSpec> children) {
  return {MenuKind::Submenu, {}, title, {}, true, false, SystemItem::None, children};
}
inline constexpr MenuSpec INTERFACE_SIZE{
    MenuKind::InterfaceSize, {}, "Interface Size", {}, true, false, SystemItem::None, {}};

inline constexpr MenuSpec MENU_LAYOUT[] = {
    check("menu-layout-mac", "Mac (soon)", {}, false),
    check("menu-layout-tc", "Two-Panel Classic (soon)", {}, false),
    check("menu-layout-hybrid", "Hybrid", {}, true, true),
};

inline constexpr MenuSpec SETTINGS[] = {
    cmd("settings", "Settings…", "Ctrl+Comma"),
    SEP,
    sub("Menu Layout", MENU_LAYOUT),
};

inline constexpr MenuSpec APP[] = {
    cmd("about", "About Tarvelo"),
    cmd("check-updates", "Check for Updates…"),
    SEP,
    sub("Settings", SETTINGS),
    SEP,
    sys(SystemItem::Hide),  // no chord: Ctrl+H shows hidden files (View)
    sys(SystemItem::HideOthers),
    sys(SystemItem::ShowAll),
    SEP,
    sys(SystemItem::Quit, "Ctrl+Q"),
};

inline constexpr MenuSpec FILE[] = {
    cmd("f7", "New Folder…", "F7"),
    cmd("open-folder", "Open Folder…", "Ctrl+O"),
    SEP,
    cmd("f3", "View", "F3"),
    cmd("f4", "Edit", "F4"),
};

inline constexpr MenuSpec EDIT[] = {
    sys(SystemItem::Undo, "Ctrl+Z"),
    sys(SystemItem::Redo, "Ctrl+Shift+Z"),
    SEP,
    sys(SystemItem::Cut, "Ctrl+X"),
    cmd("copy-files", "Copy", "Ctrl+C"),
    cmd("paste-files", "Paste", "Ctrl+V"),
};

inline constexpr MenuSpec FILES[] = {
    cmd("f5", "Copy", "F5"),
    cmd("f6", "Move", "F6"),
    cmd("rename", "Rename", "Shift+F6"),
    cmd("f8", "Delete", "F8"),
    SEP,
    off("change-attributes", "Change Attributes"),
    off("pack", "Pack", "Alt+F5"),
    off("unpack", "Unpack", "Alt+F9"),
    off("test-archives", "Test Archives"),
    SEP,
    off("compare", "Compare by Content"),
    off("properties", "Properties", "Alt+Enter"),
    cmd("calc-dirs", "Calculate Space", "Alt+Shift+Enter"),
    SEP,
    off("multi-rename", "Multi-Rename", "Ctrl+M"),
    off("split", "Split"),
    off("combine", "Combine"),
};

inline constexpr MenuSpec MARK[] = {
    cmd("select-mask", "Select Group", "NumpadAdd"),
    cmd("unselect-mask", "Unselect Group", "NumpadSubtract"),
    SEP,
    cmd("select-all", "Select All", "Ctrl+A"),
    cmd("select-none", "Unselect All", "Ctrl+Shift+A"),
    cmd("invert-select", "Invert", "NumpadMultiply"),
    SEP,
    off("restore-selection", "Restore Selection"),
    off("compare-dirs", "Compare Dirs", "Shift+F2"),
};

inline constexpr MenuSpec COMMANDS[] = {
    cmd("command-palette", "Command Palette…", "Ctrl+K"),
    SEP,
    cmd("search", "Search", "Alt+F7"),
    cmd("hotlist", "Directory Hotlist", "Ctrl+D"),
    cmd("hotlist-add", "Add to Hotlist", "Ctrl+Shift+D"),
    SEP,
    cmd("brief-view", "Brief View"),
    cmd("full-view", "Full View"),
    SEP,
    off("sync", "Sync Dirs"),
    off("swap-panels", "Swap Panels", "Ctrl+U"),
    off("target-source", "Target=Source"),
    SEP,
    cmd("open-terminal", "Open Terminal"),
    cmd("reread", "Refresh", "Ctrl+R"),
};

inline constexpr MenuSpec VIEW[] = {
    cmd("brief-view", "Brief View", "Ctrl+1"),
    cmd("full-view", "Full View", "Ctrl+2"),
    SEP,
    cmd("sort-name", "Sort by Name", "Ctrl+F3"),
    cmd("sort-ext", "Sort by Extension", "Ctrl+F4"),
    cmd("sort-date", "Sort by Date", "Ctrl+F5"),
    cmd("sort-size", "Sort by Size", "Ctrl+F6"),
    SEP,
    check("toggle-hidden", "Show Hidden", "Ctrl+H"),
    check("bold-folders", "Bold Folders"),
    SEP,
    cmd("ui-larger", "Zoom In", "Ctrl+Shift+Equal"),
    cmd("ui-smaller", "Zoom Out", "Ctrl+Minus"),
    cmd("ui-reset", "Actual Size", "Ctrl+0"),
    SEP,
    INTERFACE_SIZE,
};

inline constexpr MenuSpec GO[] = {
    cmd("history-back", "Back", "Ctrl+["),
    cmd("history-forward", "Forward", "Ctrl+]"),
    cmd("back", "Parent", "Ctrl+Up"),
    SEP,
    cmd("go-home", "Home", "Ctrl+Shift+H"),
    cmd("go-desktop", "Desktop"),
    cmd("go-downloads", "Downloads"),
    SEP,
    cmd("hotlist", "Hotlist"),
    cmd("drive-left", "Left Drive…", "Alt+F1"),
    cmd("drive-right", "Right Drive…", "Alt+F2"),
    cmd(CONNECT_SERVER_ID, "Connect to Server…", "Ctrl+Shift+K"),
};

inline constexpr MenuSpec WINDOW[] = {
    cmd("tab-new", "New Tab", "Ctrl+T"),     cmd("tab-close", "Close Tab", "Ctrl+W"),           SEP,
    cmd("tab-next", "Next Tab", "Ctrl+Tab"), cmd("tab-prev", "Previous Tab", "Shift+Ctrl+Tab"),
};

inline constexpr MenuSpec HELP[] = {
    cmd("help-keys", "Keyboard Shortcuts"),      SEP,
    cmd("folder-access", "Folder Access…"),      SEP,
    cmd("documentation", "Documentation"),       cmd("send-feedback", "Send Feedback"),
    cmd("more-apps", "More by Ondrel Software"),
};

}  // namespace menu_rows
// clang-format on

// The ten menus in menu-bar order.
inline constexpr std::array<MenuTable, 10> PALETTE_MENUS{{
    {"Tarvelo", menu_rows::APP},
    {"File", menu_rows::FILE},
    {"Edit", menu_rows::EDIT},
    {"Files", menu_rows::FILES},
    {"Mark", menu_rows::MARK},
    {"Commands", menu_rows::COMMANDS},
    {"View", menu_rows::VIEW},
    {"Go", menu_rows::GO},
    {"Window", menu_rows::WINDOW},
    {"Help", menu_rows::HELP},
}};

// False only for "connect-server" while network shares are off: the menu bar
// does not build it and the palette does not offer it.
bool menu_entry_shown(const MenuSpec& entry);

// ---- what the command palette offers ----

struct PaletteCommand {
  std::string id;
  std::string title;
  std::string accelerator;  // as in the table; empty when none
  std::string shortcut;     // format_accelerator(accelerator)
  bool enabled = true;
  bool top = false;  // ranked first among equally good matches
  bool operator==(const PaletteCommand&) const = default;
};

struct MenuDump {
  std::string menu;  // title of the top-level menu
  std::string kind;  // "command", "check", "separator", "submenu"
  std::string id;
  std::string title;
  std::string accelerator;
  bool enabled = false;
  bool operator==(const MenuDump&) const = default;
};

struct PaletteFolder {
  std::string title;
  std::string subtitle;
  std::string path;
  std::string id;    // the drive row's id for places
  std::string side;  // "left" or "right" for tabs
  std::uint32_t index = 0;
  std::uint64_t free = 0;
  std::string kind;  // "hotlist", "place", "volume", "recent", "tab"
  bool operator==(const PaletteFolder&) const = default;
};

// One open tab: its folder (bytes) and its panel.
struct PaletteTab {
  std::string path;
  model::Side side = model::Side::Left;
};

struct PaletteSources {
  std::vector<PaletteCommand> commands;
  std::vector<MenuDump> registry;
  std::vector<MenuDump> commands_menu;
  std::vector<PaletteFolder> hotlist;
  std::vector<PaletteFolder> places;
  std::vector<PaletteFolder> recent;
  std::vector<PaletteFolder> tabs;
};

// Everything the palette offers now. `recent` is newest first; `tabs` holds
// the left panel's tabs, then the right panel's.
PaletteSources palette_sources(const std::vector<hotlist::HotItem>& hotlist,
                               const std::vector<space::VolumeChoice>& choices,
                               const std::vector<std::string>& recent,
                               const std::vector<PaletteTab>& tabs);
PaletteSources palette_sources_with(const std::vector<hotlist::HotItem>& hotlist,
                                    const std::vector<space::VolumeChoice>& choices,
                                    const std::vector<std::string>& recent,
                                    const std::vector<PaletteTab>& tabs, bool network_shares);

// Every command and check item of the ten menus, each id once.
std::vector<PaletteCommand> palette_commands();
std::vector<PaletteCommand> palette_commands(bool network_shares);
void collect_commands(std::span<const MenuSpec> entries, std::vector<PaletteCommand>& out,
                      std::unordered_map<std::string, std::size_t>& index, bool network_shares);
// What `walk_dump` writes: the separators and submenu headings too
// (`structure`), and the network-share items (`network_shares`).
struct DumpOf {
  bool structure = false;
  bool network_shares = false;
};
void walk_dump(std::string_view menu, std::span<const MenuSpec> entries, std::vector<MenuDump>& out,
               DumpOf of);

// The accelerator as the user reads it: "Ctrl+", "Alt+", "Shift+" for the
// modifiers in the written order, then the key ("Ctrl+Shift+K", "Alt+F7",
// "Ctrl+↑", "Num +"); empty for a blank accelerator.
std::string format_accelerator(std::string_view accelerator);

void flatten_hotlist(const std::vector<hotlist::HotItem>& entries, std::vector<PaletteFolder>& out);
// The trimmed name, else the path's last component, else the whole path.
std::string folder_title(std::string_view name, std::string_view path);
PaletteFolder folder_row(std::string title, std::string subtitle, std::string path, std::string id,
                         std::string side, std::uint32_t index, std::uint64_t free,
                         std::string kind);

void to_json(jsontext::Json& j, const PaletteCommand& command);
void to_json(jsontext::Json& j, const MenuDump& row);
void to_json(jsontext::Json& j, const PaletteFolder& row);
jsontext::Json to_json(const PaletteSources& sources);
// The palette_sources answer: one compact object.
std::string sources_json(const PaletteSources& sources);

}  // namespace ks_core::palette
