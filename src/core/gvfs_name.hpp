// The folder names gvfs gives its FUSE mounts: a mount type, ':' and
// comma-separated key=value pairs with %-escaped values, for example
// "smb-share:server=nas,share=docs,user=bob".
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ks_core::gvfs {

struct MountName {
  std::string type;
  std::map<std::string, std::string, std::less<>> params;

  // The decoded value of `key`, or empty.
  std::string get(std::string_view key) const;
};

// Nothing parses without a ':'; then `type` is empty.
MountName parse_mount_name(std::string_view name);

}  // namespace ks_core::gvfs
