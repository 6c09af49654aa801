// Extended attributes and POSIX ACLs for the tests that copy them: set
// through the system's own `setfacl`, read back raw, so a test compares what
// arrived with what the source holds, byte for byte.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <string>

namespace ks_test {

inline constexpr const char* ACCESS_ACL = "system.posix_acl_access";
inline constexpr const char* DEFAULT_ACL = "system.posix_acl_default";

// The raw value of the attribute `name` of `path` (links not followed), or
// "<none>" when it has none.
inline std::string xattr_of(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(n));
}

inline bool set_xattr(const std::string& path, const char* name, const std::string& value) {
  return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// `setfacl -m <entries> <path>`: true when it worked.
inline bool set_acl(const std::string& path, const std::string& entries) {
  const std::string command = "setfacl -m '" + entries + "' '" + path + "'";
  return std::system(command.c_str()) == 0;
}

inline mode_t bits_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace ks_test
