#include "app/contract_events.hpp"

#include <string>
#include <string_view>

#include "app/events.hpp"

namespace ks_app::contract {
namespace {

using events::Field;
using events::Type;

// The payloads the page already names: the snapshot, written into this same
// module with the answers (no module to import it from), and the transfer's
// tick, declared in a module of its own.
constexpr struct {
  Type type;
  std::string_view name;
  std::string_view module;
} kNamedTypes[] = {{Type::Snapshot, "Snapshot", ""}, {Type::XferTick, "XferTick", "./transfer"}};

// A JSON string is a TypeScript string literal too.
std::string quoted(std::string_view text) { return events::Json(std::string(text)).dump(); }

std::string ts_type(Type type, std::span<const Field> fields) {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Text:
      return "string";
    case Type::Flag:
      return "boolean";
    case Type::Number:
      return "number";
    case Type::TextList:
      return "string[]";
    case Type::Record: {
      std::string out = "{";
      for (const Field& f : fields) {
        out += " " + std::string(f.name) + ": " + ts_type(f.type, f.fields) + ";";
      }
      return out + " }";
    }
    case Type::Snapshot:
    case Type::XferTick:
      for (const auto& named : kNamedTypes) {
        if (named.type == type) return std::string(named.name);
      }
      break;
  }
  return "unknown";
}

}  // namespace

void events(std::ostream& out) {
  for (const auto& named : kNamedTypes) {
    if (named.module.empty()) continue;
    out << "import type { " << named.name << " } from " << quoted(named.module) << ";\n";
  }
  out << "\n/** The events the back end sends, each by its name with the type of its payload. */\n";
  out << "export type EventPayload = {\n";
  for (const events::Info& e : events::ALL) {
    out << "  /** " << e.about << " */\n";
    out << "  " << quoted(e.name) << ": " << ts_type(e.type, e.fields) << ";\n";
  }
  out << "};\n\n";
  out << "export type EventName = keyof EventPayload;\n\n";
}

}  // namespace ks_app::contract
