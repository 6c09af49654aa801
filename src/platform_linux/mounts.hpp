// LinuxMountTable: the mount table through GIO (the entries
// g_unix_mount_guess_should_display keeps, named by g_unix_mount_guess_name)
// and the root volume's label from udev's /dev/disk/by-label links. Reads
// the system afresh on every call and keeps no state: safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/platform.hpp"

namespace ks_platform_linux::mounts {

class LinuxMountTable final : public ks_core::platform::MountTable {
 public:
  std::vector<Mount> shown_mounts() override;
  // The by-label name of the device "/" is mounted from; empty when the
  // device has no label or cannot be told.
  std::string root_label() override;
};

// Undoes udev's \xNN escapes in a by-label name.
std::string unescape_udev(std::string_view name);

}  // namespace ks_platform_linux::mounts
