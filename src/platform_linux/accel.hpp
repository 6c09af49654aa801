// Menu accelerators in GTK's own syntax. The menu table writes accelerators
// the way the page names keys ("Ctrl+Shift+K", "NumpadAdd"); the native menu
// bar needs the form gtk_accelerator_parse reads. Pure text; any thread.
#pragma once

#include <string>
#include <string_view>

namespace ks_platform_linux::accel {

// "Ctrl+Shift+K" -> "<Control><Shift>k", "NumpadAdd" -> "KP_Add", "Ctrl+[" ->
// "<Control>bracketleft"; empty for an empty accelerator.
std::string gtk_accelerator(std::string_view accelerator);

// The GTK key name the key at X key code `keycode` has on a US keyboard ("o",
// "bracketleft", "comma"), for the keys the menu's chords use: letters and
// the punctuation beside them. Empty for any other key. GTK matches a chord
// by the character the layout gives the key, so on a layout without Latin
// letters (Russian, Greek) no key gives "o" and the host tries the key's US
// name in its place, as the page does.
std::string_view us_key_name(unsigned keycode);

}  // namespace ks_platform_linux::accel
