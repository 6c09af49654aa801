// The module WebKit loads into every web process of the window. Before the
// page's first font lookup it points the process's fontconfig at the file the
// program wrote with the rules for the font names of the page's style sheet
// that this system lacks (see platform_linux/font_rules.hpp), handed over as the
// module's start-up data. Without that data, or when the file is gone, the
// process keeps the system's configuration.
#include <sys/stat.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdlib>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* data) {
  if (data == nullptr || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
    return;
  const char* path = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  struct stat st;
  if (path == nullptr || *path != '/' || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  setenv("FONTCONFIG_FILE", path, 1);
}
