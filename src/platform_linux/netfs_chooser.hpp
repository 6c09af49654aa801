// The share chooser: a GTK dialog of the process's own that asks which of a
// server's shares to open, for a connect address that names only the
// server. Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ks_platform_linux::netfs {

// Shows the chooser for `names` (plain text, never markup) on `server`.
// False when there is no display to show it on; else `done` runs exactly
// once, later, with the index of the chosen name, or nothing when the user
// cancelled or `cancel` fired (which closes the dialog). `cancel` may be
// null; otherwise it must stay valid until `done` has run.
bool ask_share_in_dialog(const std::string& server, const std::vector<std::string>& names,
                         GCancellable* cancel,
                         std::function<void(std::optional<std::size_t>)> done);

}  // namespace ks_platform_linux::netfs
