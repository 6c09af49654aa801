/*
 * Writes TypeScript declarations to a stream, taking names, texts and sizes from the tables and
 * constants of the core and the bridge so that the page's types follow them. answers() drives it:
 * it first checks that each bridge command has a description, then writes the text sets, the error
 * kinds, the view records, the row window's sizes and the host calls. The blocks refer to each
 * other by name, since a record's field can name a text set or another record, so a renamed type
 * must change wherever it is spelled. Nothing is kept between calls; the helpers share only the
 * stream.
 */
#include "app/contract_answers.hpp"

#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/bridge.hpp"
#include "core/hotlist.hpp"
#include "core/model.hpp"
#include "core/record_fields.hpp"
#include "core/rows_codec.hpp"
#include "core/transfer.hpp"
#include "core/views.hpp"
#include "core/workspace.hpp"

namespace ks_app::contract {

namespace {

using ks_core::enum_texts::EnumTexts;
using ks_core::model::CoreError;

// Dumping through JSON escapes quotes, backslashes and control characters, and the result is a
// valid TypeScript string literal as well. The dump throws on text that is not valid UTF-8.
std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// "SortColumn" -> "SORT_COLUMN_TEXTS".
std::string const_name(std::string_view type) {
  std::string out;
  for (std::size_t i = 0; i < type.size(); ++i) {
    // isupper and toupper are undefined for negative values, which a plain char can hold, hence
    // the cast.
    const auto c = static_cast<unsigned char>(type[i]);
    // The first letter gets no underscore, but each later capital does, so a run of capitals is
    // split: "ABc" becomes "A_BC_TEXTS".
    if (i > 0 && std::isupper(c)) out.push_back('_');
    out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out + "_TEXTS";
}

// The array is written "as const" so that its element type is the union of its texts, not string.
// A set named Tint with the texts "a" and "b" gives TINT_TEXTS and a type Tint that accepts just
// those two.
void text_set(std::ostream& out, const EnumTexts& set) {
  out << "export const " << const_name(set.name) << " = [";
  for (std::size_t i = 0; i < set.texts.size(); ++i)
    out << (i == 0 ? "" : ", ") << quoted(set.texts[i]);
  out << "] as const;\n";
  out << "export type " << set.name << " = (typeof " << const_name(set.name) << ")[number];\n\n";
}

// The list is kept by hand. field_type writes a set's name without checking that it is declared,
// so a set used by one of the view records has to be listed here too.
void text_sets(std::ostream& out) {
  namespace m = ks_core::model;
  out << "/** The closed sets of texts the back end sends and reads, each in its enum's order. "
         "*/\n";
  for (const EnumTexts* set :
       {&m::SIDE_TEXTS, &m::COLUMN_TEXTS, &m::LAYOUT_TEXTS, &m::ROW_KIND_TEXTS,
        &ks_core::workspace::VIEW_KIND_TEXTS, &ks_core::hotlist::ADD_STATUS_TEXTS,
        &ks_core::transfer::XFER_ACTION_TEXTS, &CoreError::KIND_TEXTS}) {
    text_set(out, *set);
  }
}

// How a failure's answer spells each kind, found by writing one of each: the
// kind's name alone, or a text that the error's own text follows.
void error_kinds(std::ostream& out) {
  // A control character stands in for the error's own text, because it will not turn up in a
  // kind's name. If display() ends with it, whatever comes before is the prefix: "Io: \x01" yields
  // "Io: ". If not, the kind is spelled without the error's text.
  constexpr std::string_view kMarker = "\x01";
  std::vector<std::string_view> whole;
  // The prefix is an owned string because it is cut from a text that lives for one turn of the
  // loop, while the names can stay views into the static table.
  std::vector<std::pair<std::string_view, std::string>> prefixed;
  const auto& names = CoreError::KIND_TEXTS.texts;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The index is cast straight to a Kind, so KIND_TEXTS must list the names in the enum's order,
    // with the enum counting up from zero.
    CoreError e{static_cast<CoreError::Kind>(i), std::string(kMarker)};
    const std::string text = e.display();
    if (text.ends_with(kMarker))
      prefixed.emplace_back(names[i], text.substr(0, text.size() - kMarker.size()));
    else
      whole.push_back(names[i]);
  }
  out << "/** The error kinds whose answer is the kind's name alone. */\n";
  out << "export const ERROR_WHOLE_KINDS = [";
  for (std::size_t i = 0; i < whole.size(); ++i) out << (i == 0 ? "" : ", ") << quoted(whole[i]);
  out << "] as const;\n\n";
  out << "/** The error kinds whose answer is this text followed by the error's own. */\n";
  out << "export const ERROR_PREFIXES = [";
  for (std::size_t i = 0; i < prefixed.size(); ++i) {
    out << (i == 0 ? "" : ", ") << "[" << quoted(prefixed[i].first) << ", "
        << quoted(prefixed[i].second) << "]";
  }
  out << "] as const;\n\n";
}

template <typename Member>
std::string member_type() {
  namespace m = ks_core::model;
  if constexpr (std::is_same_v<Member, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    // An empty optional is typed as null, so the key is expected to be present even without a
    // value.
    return "string | null";
  } else if constexpr (std::is_same_v<Member, bool>) {
    // This has to be tested ahead of the integral case, because bool is an integral type too and
    // would come out as "number".
    return "boolean";
  } else if constexpr (std::is_integral_v<Member>) {
    return "number";
  } else if constexpr (std::is_same_v<Member, std::vector<m::TabView>>) {
    return "TabView[]";
  } else if constexpr (std::is_same_v<Member, m::PanelView>) {
    return "PanelView";
  } else if constexpr (std::is_same_v<Member, m::Snapshot>) {
    return "Snapshot";
  } else {
    // The condition depends on Member, so it fails only when this branch is instantiated. A view
    // that gains a member of an unlisted type then stops the build instead of producing a wrong
    // declaration.
    static_assert(sizeof(Member) == 0, "a member type the page has no type for");
  }
}

template <typename Record, typename Member>
std::string field_type(const ks_core::record_fields::Field<Record, Member>& f) {
  // Without a text table the C++ type decides; with one, the set's name replaces the plain
  // "string".
  if (f.texts == nullptr) return member_type<Member>();
  std::string type = texts_type(*f.texts);
  // A field that may be empty also accepts the empty text, which is not one of the set's own: Side
  // would become Side | "".
  if (f.empty == ks_core::record_fields::Empty::Allowed) type += " | \"\"";
  return type;
}

template <typename Fields>
void record(std::ostream& out, std::string_view name, const Fields& fields) {
  out << "export type " << name << " = {\n";
  // Unpacks the tuple of fields and writes one line for each, in the tuple's order. The fields
  // differ in type, so a plain loop could not walk them.
  std::apply(
      [&](const auto&... f) { ((out << "  " << f.key << ": " << field_type(f) << ";\n"), ...); },
      fields);
  out << "};\n\n";
}

// The names TabView, PanelView and Snapshot given here must match the ones member_type returns, or
// the nested fields would refer to types that are not declared.
void views(std::ostream& out) {
  out << "/** One tab of a side's tab strip. */\n";
  record(out, "TabView", ks_core::model::TAB_VIEW_FIELDS);
  out << "/** One side as the back end shows it, keys in the order they are written. */\n";
  record(out, "PanelView", ks_core::model::PANEL_VIEW_FIELDS);
  out << "/** Both sides, the active one, and the number of the change it shows. */\n";
  record(out, "Snapshot", ks_core::model::SNAPSHOT_FIELDS);
  out << "/** The answer of entering a row: both paths null when a folder was entered. */\n";
  record(out, "EnterOutcome", ks_core::model::ENTER_OUTCOME_FIELDS);
}

void row_window(std::ostream& out) {
  namespace rc = ks_core::rows_codec;
  out << "/** A row window: the header's bytes, a row's bytes before its name, and a row's\n"
         " * bytes besides its name (those and the extension offset after the name). */\n";
  // The sizes come from the codec's own constants, so a change to the row layout reaches the page
  // once the module is written again.
  out << "export const ROW_WINDOW_HEADER_BYTES = " << rc::HEADER_BYTES << ";\n";
  out << "export const ROW_NAME_AT = " << rc::ROW_NAME_AT << ";\n";
  out << "export const ROW_FIXED_BYTES = " << rc::ROW_FIXED_BYTES << ";\n\n";
}

// What the page sends the window's own commands and what each answers. The
// bridge answers a listener's id to a listen and null to the others.
struct HostCall {
  std::string_view name;
  std::string_view args;
  std::string_view answer;
};

// The args and answer texts are TypeScript, copied out unquoted. A command that reads nothing must
// use Record<string, never>, since the HostCall type written below relies on it to make the
// arguments optional.
constexpr HostCall HOST_CALLS[] = {
    {bridge::LISTEN, R"({ event: string; target: { kind: "Any" }; handler: number })", "number"},
    {bridge::UNLISTEN, "{ event: string; eventId: number }", "null"},
    {bridge::START_DRAGGING, "Record<string, never>", "null"},
    {bridge::TOGGLE_MAXIMIZE, "Record<string, never>", "null"},
};

// Checks one direction only: each command of the bridge needs an entry in HOST_CALLS, while an
// entry for a command the bridge does not list goes unnoticed.
bool every_host_call_described() {
  for (std::string_view name : bridge::HOST_COMMANDS) {
    bool described = false;
    for (const HostCall& c : HOST_CALLS) described |= c.name == name;
    if (!described) return false;
  }
  return true;
}

void host_calls(std::ostream& out) {
  out << "/** The keys each of the host's own commands reads. */\n";
  out << "export type HostArgs = {\n";
  for (const HostCall& c : HOST_CALLS) out << "  " << quoted(c.name) << ": " << c.args << ";\n";
  out << "};\n\n";
  out << "/** What each of the host's own commands answers. */\n";
  out << "export type HostAnswers = {\n";
  for (const HostCall& c : HOST_CALLS) out << "  " << quoted(c.name) << ": " << c.answer << ";\n";
  out << "};\n\n";
  // The outer condition spreads over a union of commands, so each one is paired with its own
  // arguments. The inner one holds only when HostArgs has no required keys: start dragging may
  // leave args out, while listen must pass them.
  out << R"(/** One of the host's commands with its arguments, left out when it reads none. */
export type HostCall<C extends HostCommand> = C extends HostCommand
  ? Record<string, never> extends HostArgs[C]
    ? [cmd: C, args?: HostArgs[C]]
    : [cmd: C, args: HostArgs[C]]
  : never;

)";
}

}  // namespace

std::string texts_type(const EnumTexts& texts) { return std::string(texts.name); }

bool answers(std::ostream& out) {
  if (!every_host_call_described()) return false;
  text_sets(out);
  error_kinds(out);
  views(out);
  row_window(out);
  host_calls(out);
  return true;
}

}  // namespace ks_app::contract
