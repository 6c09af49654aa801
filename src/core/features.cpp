/*
 * Reads an on/off switch from the environment once per process and reports it as a JSON object.
 */
#include "core/features.hpp"

#include <cstdlib>

#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_core::features {

bool network_shares_value(std::optional<std::string_view> value) {
  if (!value || !text::is_valid_utf8(*value)) return false;
  // " Yes " becomes "yes" and counts as on; "2" or an empty value stays off.
  std::string v = text::ascii_lower(text::trim_space(*value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool network_shares_enabled() {
  // Initialised on the first call, so later changes to the variable go unnoticed.
  static const bool on = [] {
    const char* v = std::getenv("KS_NETWORK_SHARES");
    return network_shares_value(v ? std::optional<std::string_view>(v) : std::nullopt);
  }();
  return on;
}

std::string features_json() {
  return network_shares_enabled() ? "{\"network_shares\":true}" : "{\"network_shares\":false}";
}

}  // namespace ks_core::features
