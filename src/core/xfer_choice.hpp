// What the user chose for each planned item of a transfer, as the command's
// argument decoder hands it over: already checked, so every value here is a
// choice the transfer can act on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ks_core::transfer {

// What the user chose for one planned item: copy it (refused when its target
// exists), replace what is at its target, leave it out, or give it a new name.
enum class XferAction : std::uint8_t { Copy, Overwrite, Skip, Rename };

// "overwrite", "skip" or "rename"; any other text ("copy" among them) is a
// copy, which refuses a taken target.
inline XferAction action_of(std::string_view text) {
  if (text == "overwrite") return XferAction::Overwrite;
  if (text == "skip") return XferAction::Skip;
  if (text == "rename") return XferAction::Rename;
  return XferAction::Copy;
}

// The user's answer for one planned item.
struct XferChoice {
  std::string name;
  XferAction action = XferAction::Copy;
  std::string new_name;  // for Rename; empty when absent
  bool operator==(const XferChoice&) const = default;
};

}  // namespace ks_core::transfer
