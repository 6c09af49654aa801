#include "platform_linux/appearance.hpp"

#ifdef KS_HAVE_GTK
#include <string>

namespace ks_platform_linux::appearance {
namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
constexpr const char* kThemeName = "gtk-theme-name";
// Set on the settings while this program has replaced the session's theme.
constexpr const char* kThemeReplaced = "tarvelo-theme-replaced";

bool ends_dark(std::string_view name) { return name.ends_with("-dark") || name.ends_with("-Dark"); }

// The session's theme name, once any replacement of ours is undone.
std::string session_theme(GtkSettings* settings) {
  if (g_object_get_data(G_OBJECT(settings), kThemeReplaced)) {
    gtk_settings_reset_property(settings, kThemeName);
    g_object_set_data(G_OBJECT(settings), kThemeReplaced, nullptr);
  }
  gchar* name = nullptr;
  g_object_get(settings, kThemeName, &name, nullptr);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

void set_prefer_dark(GtkSettings* settings, bool dark) {
  gboolean now = FALSE;
  g_object_get(settings, kPreferDark, &now, nullptr);
  // Every set restyles the whole window; an unchanged value is left alone.
  if (bool(now) != dark) g_object_set(settings, kPreferDark, dark ? TRUE : FALSE, nullptr);
}

}  // namespace

void apply(GtkSettings* settings, std::string_view appearance) {
  if (!settings) return;
  if (appearance != "dark" && appearance != "light") {
    gtk_settings_reset_property(settings, kPreferDark);
    (void)session_theme(settings);
    return;
  }
  const bool dark = appearance == "dark";
  const std::string theme = session_theme(settings);
  if (!dark && ends_dark(theme)) {
    const std::string light = theme.substr(0, theme.size() - 5);
    g_object_set(settings, kThemeName, light.c_str(), nullptr);
    g_object_set_data(G_OBJECT(settings), kThemeReplaced, GINT_TO_POINTER(1));
  }
  set_prefer_dark(settings, dark);
}

}  // namespace ks_platform_linux::appearance
#endif
