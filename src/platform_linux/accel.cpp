/*
 * Turns accelerator text into GTK's spelling, and names keys by their place on a US keyboard.
 * gtk_accelerator splits the text at its plus signs, maps the leading parts to modifiers and hands
 * the last part to gtk_key. us_key_name works from the key code alone, but spells its names as
 * gtk_key does ("bracketleft", "comma"), so the results of both can be compared. Nothing here
 * keeps state.
 */
#include "platform_linux/accel.hpp"

#include <iterator>

#include "core/trim.hpp"

namespace ks_platform_linux::accel {

namespace {

namespace text = ks_core::text;

std::string gtk_key(std::string_view key) {
  std::string upper = text::ascii_upper(key);
  // Single characters are settled first, so the letter "F" becomes "f" and does not reach the
  // function key rule at the end.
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
  // Function keys need a capital F, so "f5" becomes "F5"; a name not known here passes through as
  // written.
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
    // The Command key's names map to Control too: "CmdOrCtrl+Shift+K" starts with "cmd" and
    // becomes "<Control><Shift>k". A modifier that matches no branch is dropped.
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

std::string_view us_key_name(unsigned keycode) {
  // With the evdev driver an X key code is the kernel's key number plus 8,
  // whatever the layout; the rows start at the US keyboard's Q, A and Z.
  static constexpr std::string_view top[] = {"q", "w", "e", "r", "t",           "y",
                                             "u", "i", "o", "p", "bracketleft", "bracketright"};
  static constexpr std::string_view middle[] = {"a", "s", "d", "f",         "g",          "h",
                                                "j", "k", "l", "semicolon", "apostrophe", "grave"};
  static constexpr std::string_view bottom[] = {"z", "x", "c",     "v",      "b",
                                                "n", "m", "comma", "period", "slash"};
  // Testing the lower bound first keeps the unsigned subtraction from wrapping. Code 32 gives
  // top[8], "o"; codes 36 and 37 lie between the rows and give an empty name.
  if (keycode >= 24 && keycode < 24 + std::size(top)) return top[keycode - 24];
  if (keycode >= 38 && keycode < 38 + std::size(middle)) return middle[keycode - 38];
  if (keycode == 51) return "backslash";
  if (keycode >= 52 && keycode < 52 + std::size(bottom)) return bottom[keycode - 52];
  return {};
}

}  // namespace ks_platform_linux::accel
