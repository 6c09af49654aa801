// What the user chose for each planned item of a transfer, as the command's
// argument decoder hands it over: already checked, so every value here is a
// choice the transfer can act on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/enum_texts.hpp"

namespace ks_core::transfer {

// What the user chose for one planned item: copy it (refused when its target
// exists), replace what is at its target, leave it out, or give it a new name.
enum class XferAction : std::uint8_t { Copy, Overwrite, Skip, Rename };
inline constexpr std::string_view XFER_ACTION_TEXT_LIST[] = {"copy", "overwrite", "skip", "rename"};
inline constexpr enum_texts::EnumTexts XFER_ACTION_TEXTS{"XferAction", XFER_ACTION_TEXT_LIST};

// "overwrite", "skip" or "rename"; any other text ("copy" among them) is a
// copy, which refuses a taken target.
inline XferAction action_of(std::string_view text) {
  return XFER_ACTION_TEXTS.parse<XferAction>(text).value_or(XferAction::Copy);
}

// The user's answer for one planned item.
struct XferChoice {
  std::string name;
  XferAction action = XferAction::Copy;
  std::string new_name;  // for Rename; empty when absent
  bool operator==(const XferChoice&) const = default;
};

}  // namespace ks_core::transfer
