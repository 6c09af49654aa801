// The row-request parser over any URI: never crashes; refusals are NotFound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/rows_scheme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto req = ks_app::rows::parse_uri(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!req && req.error().kind != ks_core::model::CoreError::Kind::NotFound) __builtin_trap();
  return 0;
}
