// Build-time tool: writes the page's side of the contract with the back end
// as one TypeScript module, from the tables the back end itself runs on: the
// command index with the keys each command reads, the records its arguments
// carry, the host's own commands, the menu table's item ids and chords, the
// row flags and kinds, and the preference defaults. The page imports its
// command names, argument types, action ids, chords, flags and defaults from
// that module, so a name changed here fails the page's build.
//   contractgen <output.ts>
// The file is replaced only when its text changes, so an unchanged table
// does not rebuild the page.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/args.hpp"
#include "app/bridge.hpp"
#include "app/command_index.hpp"
#include "app/contract_answers.hpp"
#include "app/contract_events.hpp"
#include "core/model.hpp"
#include "core/palette.hpp"
#include "core/prefs.hpp"

namespace {

namespace fs = std::filesystem;
using ks_app::args::Field;
using ks_app::args::Kind;
using ks_app::args::Record;
using ks_core::palette::MenuKind;
using ks_core::palette::MenuSpec;
using ks_core::palette::SystemItem;

// A JSON string is a TypeScript string literal too.
std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::string record_type(const Record& record) { return std::string(record.name) + "Arg"; }

std::string ts_type(Kind kind) {
  switch (kind) {
    case Kind::String:
    case Kind::OptString:
      return "string";
    case Kind::U32:
    case Kind::I32:
    case Kind::U64:
    case Kind::OptU32:
      return "number";
    case Kind::Bool:
    case Kind::OptBool:
      return "boolean";
    case Kind::StringList:
      return "string[]";
    case Kind::FlagMap:
      return "Record<string, boolean>";
    case Kind::XferChoices:
    case Kind::HotItems:
      return record_type(*ks_app::args::record_of(kind)) + "[]";
    case Kind::UiPrefs:
      return record_type(*ks_app::args::record_of(kind));
  }
  return "unknown";
}

bool optional(Kind kind) {
  return kind == Kind::OptString || kind == Kind::OptBool || kind == Kind::OptU32;
}

void records(std::ostream& out) {
  out << "/** The records that arguments carry, as the back end checks them. */\n";
  for (const Record* r :
       {&ks_app::args::XFER_CHOICE, &ks_app::args::HOT_ITEM, &ks_app::args::UI_PREFS}) {
    out << "export type " << record_type(*r) << " = {\n";
    for (const Field& f : r->fields) {
      out << "  " << f.name << (f.required ? ": " : "?: ")
          << (f.texts ? ks_app::contract::texts_type(*f.texts) : ts_type(f.kind)) << ";\n";
    }
    out << "};\n\n";
  }
}

void commands(std::ostream& out) {
  out << "/** The keys every command reads; an optional key may also be null. */\n";
  out << "export type CommandArgs = {\n";
  for (const auto& c : ks_app::commands::all()) {
    out << "  " << c.name << ": ";
    if (c.keys.empty()) {
      out << "Record<string, never>;\n";
      continue;
    }
    out << "{";
    for (const auto& k : c.keys) {
      out << " " << k.name << (optional(k.kind) ? "?: " : ": ")
          << (k.texts ? ks_app::contract::texts_type(*k.texts) : ts_type(k.kind))
          << (optional(k.kind) ? " | null" : "") << ";";
    }
    out << " };\n";
  }
  out << "};\n\n";
  out << "export type CommandName = keyof CommandArgs;\n\n";
  out << "/** Every command of the index, in its order. */\n";
  out << "export const COMMAND_NAMES: readonly CommandName[] = [\n";
  for (const auto& c : ks_app::commands::all()) out << "  " << quoted(c.name) << ",\n";
  out << "];\n\n";
  out << "/** The commands the window's bridge answers itself. */\n";
  out << "export type HostCommand =";
  for (std::string_view name : ks_app::bridge::HOST_COMMANDS) out << "\n  | " << quoted(name);
  out << ";\n\n";
  out << R"(/** One command with its arguments, which may be left out when it reads none. */
export type CommandCall = {
  [C in CommandName]: Record<string, never> extends CommandArgs[C]
    ? [cmd: C, args?: CommandArgs[C]]
    : [cmd: C, args: CommandArgs[C]];
}[CommandName];

/** Sends one command and yields its answer, or fails with the back end's error text. */
export type Invoke = <T = unknown>(...call: CommandCall) => Promise<T>;

)";
}

struct MenuRow {
  std::string id;  // "system:Quit" for the toolkit's items
  std::string accelerator;
  bool enabled = true;
};

std::string_view system_name(SystemItem item) {
  static constexpr std::pair<SystemItem, std::string_view> kNames[] = {
      {SystemItem::Undo, "Undo"},
      {SystemItem::Redo, "Redo"},
      {SystemItem::Cut, "Cut"},
      {SystemItem::Hide, "Hide"},
      {SystemItem::HideOthers, "HideOthers"},
      {SystemItem::ShowAll, "ShowAll"},
      {SystemItem::Quit, "Quit"}};
  for (auto [which, name] : kNames) {
    if (which == item) return name;
  }
  return "None";
}

void walk(std::span<const MenuSpec> entries, std::vector<MenuRow>& rows) {
  for (const MenuSpec& e : entries) {
    switch (e.kind) {
      case MenuKind::Command:
      case MenuKind::Check:
        rows.push_back({std::string(e.id), std::string(e.accelerator), e.enabled});
        break;
      case MenuKind::System:
        rows.push_back(
            {"system:" + std::string(system_name(e.system)), std::string(e.accelerator), true});
        break;
      case MenuKind::Submenu:
        walk(e.children, rows);
        break;
      case MenuKind::Separator:
      case MenuKind::InterfaceSize:
        break;
    }
  }
}

void id_list(std::ostream& out, std::string_view name, const std::vector<std::string>& ids) {
  out << "export const " << name << " = [\n";
  for (const auto& id : ids) out << "  " << quoted(id) << ",\n";
  out << "] as const;\n";
}

void menus(std::ostream& out) {
  std::vector<MenuRow> rows;
  for (const auto& menu : ks_core::palette::PALETTE_MENUS) walk(menu.entries, rows);
  // An item that stands in two menus is one item: enabled in one, it runs.
  std::vector<std::string> on, off;
  std::set<std::string> seen;
  for (const MenuRow& r : rows) {
    if (r.id.starts_with("system:") || !seen.insert(r.id).second) continue;
    bool enabled = false;
    for (const MenuRow& other : rows) enabled |= other.id == r.id && other.enabled;
    (enabled ? on : off).push_back(r.id);
  }
  out << "/** The ids of the menu bar's plain and check items that run, each once, in table order. "
         "*/\n";
  id_list(out, "MENU_ITEM_IDS", on);
  out << "export type MenuItemId = (typeof MENU_ITEM_IDS)[number];\n\n";
  out << "/** The items the menu bar shows disabled: none of them runs. */\n";
  id_list(out, "MENU_ITEM_IDS_OFF", off);
  out << "\n";
  out << "/** Every item of the menu bar with the chord it is written with (empty: none), in\n"
         " * table order; the toolkit's items as \"system:\" and their name. */\n";
  out << "export const MENU_ROWS: readonly { id: string; accelerator: string; enabled: boolean "
         "}[] = [\n";
  for (const MenuRow& r : rows) {
    out << "  { id: " << quoted(r.id) << ", accelerator: " << quoted(r.accelerator)
        << ", enabled: " << (r.enabled ? "true" : "false") << " },\n";
  }
  out << "];\n\n";
  out << "/** The chord of each item as the user reads it, where it has one. */\n";
  out << "export const MENU_SHORTCUTS = {\n";
  for (const auto& c : ks_core::palette::palette_commands(true)) {
    if (!c.shortcut.empty()) out << "  " << quoted(c.id) << ": " << quoted(c.shortcut) << ",\n";
  }
  out << "} as const;\n\n";
}

void flags(std::ostream& out) {
  namespace m = ks_core::model;
  struct Named {
    std::string_view name;
    unsigned value;
  };
#define KS_NAMED(n) \
  Named { #n, m::n }
  const Named bits[] = {KS_NAMED(ENTRY_SELECTED),        KS_NAMED(ENTRY_HIDDEN),
                        KS_NAMED(ENTRY_SIZE_KNOWN),      KS_NAMED(ENTRY_UNREADABLE),
                        KS_NAMED(ENTRY_DIR_LINK),        KS_NAMED(ENTRY_COUNTING),
                        KS_NAMED(ENTRY_COUNT_INCOMPLETE)};
  const Named kinds[] = {KS_NAMED(KIND_FILE), KS_NAMED(KIND_DIR), KS_NAMED(KIND_LINK),
                         KS_NAMED(KIND_PARENT)};
#undef KS_NAMED
  out << "/** The flag bits of a row. */\n";
  for (const Named& b : bits) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", b.value);
    out << "export const " << b.name << " = " << hex << ";\n";
  }
  out << "\n/** The kinds of a row. */\n";
  for (const Named& k : kinds) out << "export const " << k.name << " = " << k.value << ";\n";
  out << "\n/** The size of a row whose size is not known: all 64 bits set. */\n";
  out << "export const UNKNOWN_SIZE = " << m::SIZE_UNKNOWN << "n;\n\n";
}

// The answers the page acts on by their whole text. An answer's bytes stay as
// they are, so such a failure cannot carry a kind beside its text: each text
// is written once, where the back end makes it, and the page compares with it.
void refusals(std::ostream& out) {
  using ks_core::model::CoreError;
  out << "/** The answer of panel_tab_close on a side's only tab. */\n";
  out << "export const LAST_TAB_REFUSAL = "
      << nlohmann::json(CoreError::last_tab().display()).dump() << ";\n\n";
}

void prefs(std::ostream& out) {
  const auto defaults = ks_core::prefs::to_json(ks_core::prefs::UiPrefs{});
  out << "/** The interface preferences as the back end keeps them. */\n";
  out << "export type UiPrefs = {\n";
  for (const auto& [key, value] : defaults.items()) {
    const char* type = value.is_boolean() ? "boolean" : value.is_string() ? "string" : "number";
    out << "  " << key << ": " << type << ";\n";
  }
  out << "};\n\n";
  out << "/** The record before one is stored. */\n";
  out << "export const UI_PREFS_DEFAULTS: Readonly<UiPrefs> = {\n";
  for (const auto& [key, value] : defaults.items())
    out << "  " << key << ": " << value.dump() << ",\n";
  out << "};\n";
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::string was((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (was == text) return true;
  }
  // A second build folder may write the same file at the same time: each
  // writes its own temporary file and renames it over.
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: contractgen <output.ts>\n");
    return 2;
  }
  std::ostringstream out;
  out << "// Generated by src/app/contractgen.cpp from the back end's tables; do not edit.\n"
         "// Change the C++ table and build again (`make contract` writes this file).\n\n";
  records(out);
  commands(out);
  ks_app::contract::events(out);
  menus(out);
  flags(out);
  refusals(out);
  prefs(out);
  if (!ks_app::contract::answers(out)) {
    std::fprintf(stderr, "contractgen: a host command has no description\n");
    return 1;
  }
  if (!write_if_changed(argv[1], out.str())) {
    std::fprintf(stderr, "contractgen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
