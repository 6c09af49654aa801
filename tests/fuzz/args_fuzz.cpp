// The argument decoder over any payload for every command: never crashes,
// and every refusal names the command, but that of a payload nested too
// deeply, which is refused whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/args.hpp"
#include "app/command_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = ks_app::args::parse_payload(text);
  for (const auto& command : ks_app::commands::all()) {
    auto decoded = ks_app::args::decode(command.name, command.keys, payload);
    if (!decoded && decoded.error() != ks_app::args::TOO_DEEP &&
        decoded.error().find(command.name) == std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
