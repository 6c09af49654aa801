/*
 * Checks how an appearance choice changes GTK's dark preference and theme name, and that "system"
 * brings back the session's values. GtkSettings is shared by the whole process, so each test has
 * to leave it as it was found.
 */
#include "platform_linux/appearance.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform_linux/display.hpp"

#ifdef KS_HAVE_GTK
namespace {

using ks_platform_linux::appearance::apply;

class Appearance : public ks_test::Display {
 protected:
  void TearDown() override {
    // TearDown also runs after a skip, when there may be no display and so no settings object.
    if (IsSkipped()) return;
    apply(settings(), "system");
    gtk_settings_reset_property(settings(), "gtk-theme-name");
  }

  static GtkSettings* settings() { return gtk_settings_get_default(); }

  static bool prefers_dark() {
    // The property is written as a gboolean, which is int-sized, so a C++ bool would be too small
    // to receive it.
    gboolean on = FALSE;
    g_object_get(settings(), "gtk-application-prefer-dark-theme", &on, nullptr);
    return on;
  }

  static std::string theme() {
    gchar* name = nullptr;
    g_object_get(settings(), "gtk-theme-name", &name, nullptr);
    std::string out = name ? name : "";
    // g_object_get hands over a copy of the string, which the caller must free.
    g_free(name);
    return out;
  }
};

TEST_F(Appearance, DarkAndLightSetTheThemesPreferenceAndSystemGivesTheSessionsBack) {
  const bool session_dark = prefers_dark();
  const std::string session_theme = theme();
  struct Step {
    const char* appearance;
    bool dark;
  };
  // The second dark step makes "system" undo a forced value, not just follow the light one.
  const Step steps[] = {{"dark", true}, {"light", false}, {"dark", true}, {"system", session_dark}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.appearance);
    apply(settings(), s.appearance);
    EXPECT_EQ(prefers_dark(), s.dark);
    EXPECT_EQ(theme(), session_theme);
  }
}

// A theme that is dark by its name gives way to its light namesake while the
// page is light; a theme without the ending stays.
TEST_F(Appearance, ALightPageSwapsADarkNamedThemeForItsLightNamesake) {
  struct Case {
    const char* theme;
    const char* light;
  };
  const Case cases[] = {{"Adwaita-dark", "Adwaita"}, {"HighContrast", "HighContrast"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    g_object_set(settings(), "gtk-theme-name", c.theme, nullptr);
    apply(settings(), "light");
    EXPECT_EQ(theme(), c.light);
    EXPECT_FALSE(prefers_dark());
    // Ends the light override before the next case sets its own theme name.
    apply(settings(), "system");
  }
}

}  // namespace
#endif
