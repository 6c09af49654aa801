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

}  // namespace ks_platform_linux::accel
