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
// Even turned down at once, every absent name still costs a full pass of the
// system's rules for each font size and weight, and a list leads with four of
// them. So the first name of a list is also settled on the font the list
// would end at when nothing before that font's name is installed: "system-ui"
// where fontconfig's first choice for it (Cantarell, on most systems) is not
// installed and the engine would end up, after the walk, at the very font
// "sans-serif" gives; "-apple-system" on that same font when "system-ui" is
// settled and no Mac name of the list is installed; "ui-monospace" on the
// font of "monospace" when Menlo is not installed either. The settled font is
// named first for the name and, once the system's rules have run, left as the
// pattern's only family (the engine's own checks of the match cost time for
// every family the pattern holds), so it is taken at once: the font drawn is
// the one the list gave before, found with one lookup instead of five. The
// rules are worked out against the fonts installed, at every start.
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
// asked for, `after` once the system's rules have run; `font` is the font
// settled on (empty when nothing is settled).
struct Settled {
  std::string before;
  std::string after;
  std::string font;

  Settled& operator+=(const Settled& more);
};

// When the font fontconfig gives for `family` under `config` is not the
// first family of its pattern, yet is the font it gives for `next` (the next
// name of the page's list): rules naming that font first for `family`, then
// leaving it as that pattern's only family. Empty otherwise.
Settled settle_rules(FcConfig* config, std::string_view family, std::string_view next);

// The rules naming `font` first for patterns led by `family`, then leaving it
// as the only family of such a pattern.
Settled settle_on(std::string_view family, std::string_view font);

// Whether a font of exactly that family name is installed under `config`.
bool installed(FcConfig* config, std::string_view family);

// Every settling the page's font lists allow under `config`: "system-ui"
// (`settle_rules` against "sans-serif"); "-apple-system" on the same font when
// that is settled and none of the Mac names that lead the page's sans-serif
// list is installed; "ui-monospace" on the font of "monospace" when neither it
// nor Menlo is installed.
Settled page_settles(FcConfig* config);

// The configuration document: `settled.before`, then `base` (the file the
// process would otherwise read), then `settled.after` and the rules trimming
// `mac_only_families()`.
std::string font_config(std::string_view base, const Settled& settled = {});

// The file of the web processes' configuration in `folder`; empty when there
// is no folder.
std::string font_config_path(const std::string& folder);

// Writes `font_config` of this process's own configuration file, with the
// `page_settles` worked out against the current configuration, to `path`
// (left alone when it already holds that); false when it cannot. WebKit loads
// its own configuration from the file fontconfig is pointed at rather than
// using the current one, so the window's web processes are pointed at this
// one before their first font lookup. The file is never removed: fontconfig
// reads it again whenever it reloads its configuration.
bool write_font_config(const std::string& path);

}  // namespace ks_platform_linux::fonts
