/*
 * Splits a mount folder's name into its type and a map of decoded parameters, which get looks up
 * by key.
 */
#include "core/gvfs_name.hpp"

#include "core/text.hpp"

namespace ks_core::gvfs {

std::string MountName::get(std::string_view key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

MountName parse_mount_name(std::string_view name) {
  MountName out;
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return out;
  out.type = std::string(name.substr(0, colon));
  std::string_view rest = name.substr(colon + 1);
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    if (auto eq = item.find('='); eq != std::string_view::npos) {
      // Values are decoded only after the split, so a %2C in one stays part of it; a repeated key
      // keeps its last value.
      out.params[std::string(item.substr(0, eq))] = text::percent_decode(item.substr(eq + 1));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace ks_core::gvfs
