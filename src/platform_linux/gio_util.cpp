/*
 * Turns paths into file URIs and back through GLib, reporting a failed conversion as an empty
 * string or nothing instead of an error.
 */
#include "platform_linux/gio_util.hpp"

#include <optional>

namespace ks_platform_linux::gio {

std::string file_uri(const std::string& path) {
  // c_str() ends at the first NUL, so "/a\0b" would otherwise give the URI of "/a".
  if (path.find('\0') != std::string::npos) return {};
  Chars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

std::optional<std::string> path_from_file_uri(const std::string& uri) {
  Chars scheme(g_uri_parse_scheme(uri.c_str()));
  if (!scheme || g_ascii_strcasecmp(scheme.get(), "file") != 0) return std::nullopt;
  char* host = nullptr;
  Chars path(g_filename_from_uri(uri.c_str(), &host, nullptr));
  Chars host_owner(host);
  if (!path) return std::nullopt;
  if (host && *host && g_ascii_strcasecmp(host, "localhost") != 0) return std::nullopt;
  return std::string(path.get());
}

}  // namespace ks_platform_linux::gio
