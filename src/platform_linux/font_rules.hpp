// Font lookups of the names in the page's font lists that only macOS has.
//
// The style sheet names the Mac system fonts first (-apple-system,
// "SF Pro Text", Menlo, ...). Here those are almost never installed, and each
// absent one is expensive: the system's fontconfig rules append some ninety
// fallback families to any unknown family, and WebKit, having been handed a
// different font, walks that whole list to see whether any of it is a strong
// alias of the name asked for. With a dozen font sizes and weights on the
// first screen that costs tens of milliseconds of the start-up. These rules,
// run after the system's and the user's own, leave such a pattern holding
// just the name asked for: an installed font of that name is still the one
// found, and an absent one is turned down at once, so the next name of the
// list is tried, as before.
//
// Two more rules spare the same walk for "system-ui" where fontconfig's
// first choice for it (Cantarell, on most systems) is not installed and the
// engine would end up, after the walk, at the very font "sans-serif" gives:
// that font is then named first for "system-ui", and, once the system's
// rules have run, left as the pattern's only family (the engine's own checks
// of the match cost time for every family the pattern holds), so it is taken
// at once. The rules are worked out against the fonts installed, at every
// start.
#pragma once

#include <fontconfig/fontconfig.h>

#include <span>
#include <string>
#include <string_view>

namespace ks_platform_linux::fonts {

// The names the page's font lists give that exist only on macOS.
std::span<const std::string_view> mac_only_families();

// Rules (without the document around them) that keep each of `families`,
// when it leads a pattern, as that pattern's only family.
std::string trim_rules(std::span<const std::string_view> families);

// The rules settling a family on one font: `before` runs on the pattern as
// asked for, `after` once the system's rules have run.
struct Settled {
  std::string before;
  std::string after;
};

// When the font fontconfig gives for `family` under `config` is not the
// first family of its pattern, yet is the font it gives for `next` (the next
// name of the page's list): rules naming that font first for `family`, then
// leaving it as that pattern's only family. Empty otherwise.
Settled settle_rules(FcConfig* config, std::string_view family, std::string_view next);

// The configuration document: `settled.before`, then `base` (the file the
// process would otherwise read), then `settled.after` and the rules trimming
// `mac_only_families()`.
std::string font_config(std::string_view base, const Settled& settled = {});

// The file of the web processes' configuration in `folder`; empty when there
// is no folder.
std::string font_config_path(const std::string& folder);

// Writes `font_config` of this process's own configuration file, with the
// "system-ui" rules worked out against the current configuration, to `path`
// (left alone when it already holds that); false when it cannot. WebKit loads
// its own configuration from the file fontconfig is pointed at rather than
// using the current one, so the window's web processes are pointed at this
// one before their first font lookup. The file is never removed: fontconfig
// reads it again whenever it reloads its configuration.
bool write_font_config(const std::string& path);

}  // namespace ks_platform_linux::fonts
