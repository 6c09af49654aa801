// Handing a folder or an item to the desktop: a terminal in a folder and the
// file manager showing an item. Both are called on the main thread and
// return at once; helper programs are started by absolute path, never
// through a shell.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "core/model.hpp"

namespace ks_platform_linux {

// Starts `x-terminal-emulator` (found on PATH, absolute entries only) with
// `folder` as its working directory. Fails with "Terminal could not open " +
// the folder when there is no such program or it cannot start there.
ks_core::model::Status open_terminal(const std::string& folder);

// The absolute path of an executable `program` on the PATH; relative and
// empty PATH entries are skipped.
std::optional<std::string> find_on_path(const std::string& program);

// Asks the file manager to show the item (org.freedesktop.FileManager1
// ShowItems on the session bus); when that fails, opens the item's parent
// folder instead. Always succeeds: the answer arrives later.
ks_core::model::Status reveal_path(const std::string& path);

namespace reveal {

// What reveal_path does, with the bus and the fallback open given: the call
// is made on `bus` (a new reference is taken), `fallback` gets the parent
// folder when the call fails, and `done` runs once either has happened.
void show_items(GDBusConnection* bus, const std::string& path,
                std::function<void(const std::string& folder)> fallback,
                std::function<void()> done = {});

}  // namespace reveal
}  // namespace ks_platform_linux
