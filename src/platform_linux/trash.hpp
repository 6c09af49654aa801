// LinuxTrash: moves an item to the freedesktop Trash (the home Trash for
// items on its device, else the Trash at the top of the item's volume) and
// answers where it went, as a "file://" URI of the item inside the Trash
// folder. Every item it leaves there has a whole info file; an item it could
// not take is where it was. Keeps no state between calls; safe on any thread.
#pragma once

#include <string>

#include "core/platform.hpp"

namespace ks_platform_linux::trash {

class LinuxTrash final : public ks_core::platform::Trash {
 public:
  ks_core::model::Result<std::string> trash(const std::string& path) override;
  // As `trash`, but the item goes in under `shown`'s name and records
  // `shown`'s place.
  ks_core::model::Result<std::string> trash_as(const std::string& path,
                                               const std::string& shown) override;
};

}  // namespace ks_platform_linux::trash
