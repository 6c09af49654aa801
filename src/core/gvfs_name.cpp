#include "core/gvfs_name.hpp"

namespace ks_core::gvfs {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string MountName::get(std::string_view key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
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
      out.params[std::string(item.substr(0, eq))] = percent_decode(item.substr(eq + 1));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace ks_core::gvfs
