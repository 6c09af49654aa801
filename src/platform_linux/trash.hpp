// LinuxTrash: moves an item to the freedesktop Trash through GIO and answers
// where it went, as a "file://" URI of the item inside the Trash folder.
// Called on the main thread; keeps no state between calls.
#pragma once

#include <string>

#include "core/platform.hpp"

namespace ks_platform_linux::trash {

class LinuxTrash final : public ks_core::platform::Trash {
 public:
  ks_core::model::Result<std::string> trash(const std::string& path) override;
  // As `trash`, then the item's entry is renamed after `shown` and records
  // `shown`'s place.
  ks_core::model::Result<std::string> trash_as(const std::string& path,
                                               const std::string& shown) override;
};

}  // namespace ks_platform_linux::trash
