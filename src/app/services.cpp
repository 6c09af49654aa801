/*
 * Picks one local folder out of a list of URLs, and recognises file addresses that name another
 * host. folder_of has url_path convert each URL in turn, then asks the file system whether to use
 * the path or its parent. names_other_host works on the raw argument and shares nothing with them.
 */
#include "app/services.hpp"

#include <sys/stat.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/trim.hpp"

namespace ks_app::services {

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> url_path(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!is_scheme_char(c)) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  // Query and fragment are not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;  // not hierarchical
  return ks_core::text::percent_decode(rest);
}

bool names_other_host(std::string_view arg) {
  constexpr std::string_view kFile = "file://";
  if (ks_core::text::ascii_lower(arg.substr(0, kFile.size())) != kFile) return false;
  const std::string_view host =
      arg.substr(kFile.size(), arg.find_first_of("/?#", kFile.size()) - kFile.size());
  return !host.empty() && host != "localhost";
}

std::optional<std::string> folder_of(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    auto path = url_path(url);
    // "%00" decodes to a NUL, which would cut the path short.
    if (!path || path->find('\0') != std::string::npos) continue;
    struct stat st {};
    // A path that cannot be examined, such as a missing file, also falls through to its parent.
    if (::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return ks_core::text::lossy_utf8(*path);
    }
    auto up = ks_core::paths::parent(*path);
    // The first usable path settles the answer: when it has no parent, later URLs are not tried.
    if (!up) return std::nullopt;
    return ks_core::text::lossy_utf8(*up);
  }
  return std::nullopt;
}

}  // namespace ks_app::services
