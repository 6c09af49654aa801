// Optional features switched on from the environment. Each switch is read
// once, on first use, and fixed for the life of the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ks_core::features {

// KS_NETWORK_SHARES: on for "1", "on", "yes" or "true" (ASCII case ignored,
// white space around it ignored); off when unset, not UTF-8, or anything else.
bool network_shares_enabled();

// The rule behind the switch, for one value of the variable (nothing: unset).
bool network_shares_value(std::optional<std::string_view> value);

// The `features` answer: {"network_shares":true|false}.
std::string features_json();

}  // namespace ks_core::features
