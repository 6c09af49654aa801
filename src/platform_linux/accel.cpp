#include "platform_linux/accel.hpp"

#include "core/trim.hpp"

namespace ks_platform_linux::accel {

namespace {

namespace text = ks_core::text;

std::string gtk_key(std::string_view key) {
  std::string upper = text::ascii_upper(key);
  if (key.size() == 1) {
    if (key == "[") return "bracketleft";
    if (key == "]") return "bracketright";
    return text::ascii_lower(key);
  }
  if (upper == "COMMA") return "comma";
  if (upper == "EQUAL") return "equal";
  if (upper == "MINUS") return "minus";
  if (upper == "BRACKETLEFT") return "bracketleft";
  if (upper == "BRACKETRIGHT") return "bracketright";
  if (upper == "UP" || upper == "ARROWUP") return "Up";
  if (upper == "TAB") return "Tab";
  if (upper == "ENTER") return "Return";
  if (upper == "NUMPADADD") return "KP_Add";
  if (upper == "NUMPADSUBTRACT") return "KP_Subtract";
  if (upper == "NUMPADMULTIPLY") return "KP_Multiply";
  return upper.starts_with("F") ? upper : std::string(key);
}

}  // namespace

std::string gtk_accelerator(std::string_view accelerator) {
  accelerator = text::trim_space(accelerator);
  if (accelerator.empty()) return {};
  std::string out;
  for (;;) {
    auto plus = accelerator.find('+');
    // A lone "+" key is not used by the table; the last part is the key.
    if (plus == std::string_view::npos) break;
    std::string mod = text::ascii_lower(accelerator.substr(0, plus));
    if (mod == "ctrl" || mod == "control" || mod.starts_with("cmd") || mod.starts_with("command") ||
        mod == "super" || mod == "meta") {
      out += "<Control>";
    } else if (mod == "alt" || mod == "option") {
      out += "<Alt>";
    } else if (mod == "shift") {
      out += "<Shift>";
    }
    accelerator.remove_prefix(plus + 1);
  }
  return out + gtk_key(accelerator);
}

}  // namespace ks_platform_linux::accel
