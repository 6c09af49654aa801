/*
 * Turns the constant menu tables into what the command palette shows, and adds the folder rows it
 * lists beside them. palette_sources_with drives the work: one pass over the menus builds the
 * commands with each id once, a second dumps the rows as they stand, and the hotlist, drive
 * choices, recent folders and tabs become PaletteFolder rows through folder_row. The network-share
 * flag is read once at the outer call and then passed down, so both passes agree on which items
 * exist. sources_json turns the finished struct into text.
 */
#include "core/palette.hpp"

#include "core/features.hpp"
#include "core/json_record.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_core::palette {

namespace {

using jsontext::Json;

// The ids whose palette row gets `top` set. The match is exact, so an id renamed in the menu table
// loses the flag until this list is changed too.
bool is_top(std::string_view id) {
  for (std::string_view top : {"f5", "f6", "f7", "search", "hotlist", "calc-dirs"}) {
    if (id == top) return true;
  }
  return false;
}

// Same rule as menu_entry_shown, but with the flag handed in so that one answer holds for a whole
// run; the two must stay in step.
bool offered(const MenuSpec& e, bool network_shares) {
  return e.id != CONNECT_SERVER_ID || network_shares;
}

// The Cmd and Ctrl families both come out as "Ctrl+", in any letter case. An unknown name gives an
// empty view, so format_accelerator drops it without an error.
std::string_view modifier_name(std::string_view modifier) {
  std::string m = text::ascii_lower(modifier);
  for (std::string_view n : {"cmd", "command", "cmdorctrl", "cmdorcontrol", "commandorctrl",
                             "commandorcontrol", "super", "meta", "ctrl", "control"}) {
    if (m == n) return "Ctrl+";
  }
  if (m == "alt" || m == "option") return "Alt+";
  if (m == "shift") return "Shift+";
  return {};
}

std::string key_text(std::string_view key) {
  std::string upper = text::ascii_upper(key);
  if (key.size() == 1) return upper;
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"UP", "↑"},
      {"ARROWUP", "↑"},
      {"TAB", "⇥"},
      {"ENTER", "⏎"},
      {"EQUAL", "="},
      {"MINUS", "-"},
      {"COMMA", ","},
      {"BRACKETLEFT", "["},
      {"BRACKETRIGHT", "]"},
      {"NUMPADADD", "Num +"},
      {"NUMPADSUBTRACT", "Num \u2212"},
      {"NUMPADMULTIPLY", "Num *"},
  };
  for (auto [name, shown] : kKeys) {
    if (upper == name) return std::string(shown);
  }
  // Function keys: "f12" gives "F12". Other names starting with F fall through and are returned as
  // written, not in upper case.
  if (upper.size() > 1 && upper[0] == 'F' &&
      upper.find_first_not_of("0123456789", 1) == std::string::npos) {
    return upper;
  }
  return std::string(key);
}

}  // namespace

std::string format_accelerator(std::string_view accelerator) {
  accelerator = text::trim_space(accelerator);
  if (accelerator.empty()) return {};
  auto parts = text::split_char(accelerator, '+');
  std::string out;
  // Each part but the last is a modifier: "Ctrl+Shift+Equal" adds "Ctrl+" and "Shift+", then
  // key_text turns "Equal" into "=", giving "Ctrl+Shift+=".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) out += modifier_name(parts[i]);
  return out + key_text(parts.back());
}

void collect_commands(std::span<const MenuSpec> entries, std::vector<PaletteCommand>& out,
                      std::unordered_map<std::string, std::size_t>& index, bool network_shares) {
  for (const auto& e : entries) {
    if (e.kind == MenuKind::Submenu) {
      collect_commands(e.children, out, index, network_shares);
      continue;
    }
    if (e.kind != MenuKind::Command && e.kind != MenuKind::Check) continue;
    if (!offered(e, network_shares)) continue;
    std::string id(e.id);
    // The first entry with an id fixes its place, title and enabled state; a later one can only
    // supply a missing accelerator. "brief-view" has none in Commands, so the View entry gives it
    // "Ctrl+1", while Go's "hotlist" changes nothing.
    if (auto it = index.find(id); it != index.end()) {
      PaletteCommand& earlier = out[it->second];
      if (earlier.accelerator.empty() && !e.accelerator.empty()) {
        earlier.accelerator = std::string(e.accelerator);
        earlier.shortcut = format_accelerator(e.accelerator);
      }
      continue;
    }
    // Stores a position, not a pointer, since `out` may reallocate as it grows. It must be taken
    // before the push_back, and `index` belongs to this one `out`.
    index.emplace(id, out.size());
    out.push_back({id, std::string(e.title), std::string(e.accelerator),
                   format_accelerator(e.accelerator), e.enabled, is_top(id)});
  }
}

std::vector<PaletteCommand> palette_commands() {
  return palette_commands(features::network_shares_enabled());
}

std::vector<PaletteCommand> palette_commands(bool network_shares) {
  std::vector<PaletteCommand> out;
  std::unordered_map<std::string, std::size_t> index;
  // One index is shared by all menus, so an id repeated in another menu is merged too.
  for (const auto& menu : PALETTE_MENUS) collect_commands(menu.entries, out, index, network_shares);
  return out;
}

void walk_dump(std::string_view menu, std::span<const MenuSpec> entries, std::vector<MenuDump>& out,
               DumpOf of) {
  for (const auto& e : entries) {
    switch (e.kind) {
      case MenuKind::Command:
      case MenuKind::Check:
        if (!offered(e, of.network_shares)) break;
        out.push_back({std::string(menu), e.kind == MenuKind::Check ? "check" : "command",
                       std::string(e.id), std::string(e.title), std::string(e.accelerator),
                       e.enabled});
        break;
      case MenuKind::Separator:
        if (of.structure) out.push_back({std::string(menu), "separator", "", "", "", false});
        break;
      case MenuKind::Submenu:
        if (of.structure)
          out.push_back({std::string(menu), "submenu", "", std::string(e.title), "", false});
        // Children are walked even when headings are left out, and keep the top-level title:
        // "menu-layout-hybrid" is listed under "Tarvelo".
        walk_dump(menu, e.children, out, of);
        break;
      case MenuKind::System:
      case MenuKind::InterfaceSize:
        break;
    }
  }
}

std::string folder_title(std::string_view name, std::string_view path) {
  std::string_view trimmed = text::trim_space(name);
  if (!trimmed.empty()) return std::string(trimmed);
  auto last = paths::file_name(path);
  if (last && !last->empty()) return text::lossy_utf8(*last);
  return text::lossy_utf8(path);
}

PaletteFolder folder_row(std::string title, std::string subtitle, std::string path, std::string id,
                         std::string side, std::uint32_t index, std::uint64_t free,
                         std::string kind) {
  return {std::move(title),
          std::move(subtitle),
          std::move(path),
          std::move(id),
          std::move(side),
          index,
          free,
          std::move(kind)};
}

void flatten_hotlist(const std::vector<hotlist::HotItem>& entries,
                     std::vector<PaletteFolder>& out) {
  for (const auto& item : entries) {
    if (item.type == "group") {
      flatten_hotlist(item.children, out);
    } else if (item.type == "folder" && !item.path.empty()) {
      // The position among the rows kept, not in the hotlist: a group of two folders gives 0 and
      // 1, and a folder after it gets 2.
      auto index = static_cast<std::uint32_t>(out.size());
      out.push_back(folder_row(folder_title(item.name, item.path), space::display_path(item.path),
                               item.path, "", "", index, 0, "hotlist"));
    }
  }
}

PaletteSources palette_sources(const std::vector<hotlist::HotItem>& hotlist,
                               const std::vector<space::VolumeChoice>& choices,
                               const std::vector<std::string>& recent,
                               const std::vector<PaletteTab>& tabs) {
  return palette_sources_with(hotlist, choices, recent, tabs, features::network_shares_enabled());
}

PaletteSources palette_sources_with(const std::vector<hotlist::HotItem>& hotlist,
                                    const std::vector<space::VolumeChoice>& choices,
                                    const std::vector<std::string>& recent,
                                    const std::vector<PaletteTab>& tabs, bool network_shares) {
  PaletteSources s;
  s.commands = palette_commands(network_shares);
  for (const auto& menu : PALETTE_MENUS) {
    walk_dump(menu.title, menu.entries, s.registry,
              {.structure = false, .network_shares = network_shares});
  }
  // Entry 5, counted from 0, is the Commands menu, so inserting or moving a menu before it means
  // changing this number.
  walk_dump(PALETTE_MENUS[5].title, PALETTE_MENUS[5].entries, s.commands_menu,
            {.structure = true, .network_shares = network_shares});
  flatten_hotlist(hotlist, s.hotlist);
  for (const auto& row : choices) {
    if (row.separator || row.path.empty()) continue;
    const bool volume = row.section == "volume";
    auto index = static_cast<std::uint32_t>(s.places.size());
    s.places.push_back(folder_row(row.label, volume ? "" : space::display_path(row.path), row.path,
                                  row.id, "", index, row.free, volume ? "volume" : "place"));
  }
  for (std::size_t i = 0; i < recent.size() && i < 5; ++i) {
    s.recent.push_back(folder_row(folder_title("", recent[i]), space::display_path(recent[i]),
                                  text::lossy_utf8(recent[i]), "", "",
                                  static_cast<std::uint32_t>(i), 0, "recent"));
  }
  for (const auto& tab : tabs) {
    const bool left = tab.side == model::Side::Left;
    // Runs on across both panels: after two left tabs, the first right tab gets 2, not 0.
    auto index = static_cast<std::uint32_t>(s.tabs.size());
    s.tabs.push_back(folder_row(
        folder_title("", tab.path),
        std::string(left ? "Left" : "Right") + " \u00B7 " + space::display_path(tab.path),
        text::lossy_utf8(tab.path), "", left ? "left" : "right", index, 0, "tab"));
  }
  return s;
}

// The fields are listed by hand here and in the overloads below, so a new struct member must be
// added to its list to reach the JSON.
void to_json(Json& j, const PaletteCommand& c) {
  j = KS_JSON_RECORD(c, id, title, accelerator, shortcut, enabled, top);
}

void to_json(Json& j, const MenuDump& r) {
  j = KS_JSON_RECORD(r, menu, kind, id, title, accelerator, enabled);
}

void to_json(Json& j, const PaletteFolder& r) {
  j = KS_JSON_RECORD(r, title, subtitle, path, id, side, index, free, kind);
}

jsontext::Json to_json(const PaletteSources& s) {
  return KS_JSON_RECORD(s, commands, registry, commands_menu, hotlist, places, recent, tabs);
}

std::string sources_json(const PaletteSources& sources) {
  return jsontext::compact(to_json(sources));
}

}  // namespace ks_core::palette
