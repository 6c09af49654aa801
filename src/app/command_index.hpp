// The command index: every IPC command the page may call, with the keys it
// reads in order and how it runs. The dispatcher matches a name against this
// table exactly (byte for byte, case-sensitive); any other name is declined.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/args.hpp"

namespace ks_app::commands {

enum class Runs : std::uint8_t {
  Main,   // runs to completion on the main thread
  Async,  // runs off the main thread and answers later
};

struct Command {
  std::string_view name;
  std::span<const args::Key> keys;
  Runs runs = Runs::Main;
};

std::span<const Command> all();
const Command* find(std::string_view name);

}  // namespace ks_app::commands
