#include "app/host_gtk.hpp"

namespace ks_app {

bool install_menu(GtkHost&, GtkWidget*, GtkAccelGroup*, std::uint16_t, bool, bool, std::string& error) {
  error = "the menu table is not available yet";
  return false;
}

}  // namespace ks_app
