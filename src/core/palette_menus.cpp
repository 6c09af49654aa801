/*
 * Decides whether a menu entry is shown, asking the feature switch only for connect-server.
 */
#include "core/features.hpp"
#include "core/palette.hpp"

namespace ks_core::palette {

bool menu_entry_shown(const MenuSpec& entry) {
  return entry.id != CONNECT_SERVER_ID || features::network_shares_enabled();
}

}  // namespace ks_core::palette
