// LinuxOpener: opens an item with its default application through GIO.
// Called on the main thread; keeps no state between calls.
#pragma once

#include <string>

#include "core/platform.hpp"

namespace ks_platform_linux::opener {

class LinuxOpener final : public ks_core::platform::Opener {
 public:
  // Fails with "Could not open " + the path when no application took it.
  ks_core::model::Status open(const std::string& path) override;
};

// Opens `uri` with the default application of its type; false on failure.
// With a GTK display the launch carries its startup notification.
bool launch_default(const std::string& uri, std::string* error = nullptr);

}  // namespace ks_platform_linux::opener
