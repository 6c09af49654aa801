// The discovery tool of the network shares on Linux: `avahi-browse -p -r -k`
// for one service type, started by absolute path through posix_spawn with no
// shell, standard input and errors on /dev/null. Each run blocks its caller
// (a browsing thread) until the tool ends, or until the caller is asked to
// stop, which ends the tool.
#pragma once

#include <string>

#include "core/network.hpp"

namespace ks_platform_linux::avahi {

inline constexpr const char* AVAHI_BROWSE = "/usr/bin/avahi-browse";

// Runs the program at `path` (a stand-in in tests) as the browsing tool.
ks_core::network::BrowseTool browse_tool(std::string path = AVAHI_BROWSE);

}  // namespace ks_platform_linux::avahi
