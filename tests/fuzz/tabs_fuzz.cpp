// The saved-tabs reader: never crashes, and whatever it accepts survives a
// write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/tabs_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto dump =
      ks_app::tabs_file::parse_tabs(std::string_view(reinterpret_cast<const char*>(data), size));
  if (dump) {
    auto again = ks_app::tabs_file::parse_tabs(ks_app::tabs_file::encode_tabs(*dump));
    if (!again || !(*again == *dump)) __builtin_trap();
  }
  return 0;
}
