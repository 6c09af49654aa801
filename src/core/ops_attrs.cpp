#include "core/ops_attrs.hpp"

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace ks_core::ops::copy {

namespace {

constexpr const char* ACCESS_ACL = "system.posix_acl_access";
constexpr const char* DEFAULT_ACL = "system.posix_acl_default";

// The entries of an ACL that the permission bits mirror; -1: absent.
struct AclBits {
  int user_obj = -1;
  int group_obj = -1;
  int mask = -1;
  int other = -1;
};

std::optional<AclBits> read_acl(std::string_view acl) {
  constexpr std::size_t HEAD = sizeof(posix_acl_xattr_header);
  constexpr std::size_t ENTRY = sizeof(posix_acl_xattr_entry);
  if (acl.size() < HEAD || (acl.size() - HEAD) % ENTRY != 0) return std::nullopt;
  posix_acl_xattr_header head;
  std::memcpy(&head, acl.data(), HEAD);
  if (le32toh(head.a_version) != POSIX_ACL_XATTR_VERSION) return std::nullopt;
  AclBits bits;
  for (std::size_t at = HEAD; at < acl.size(); at += ENTRY) {
    posix_acl_xattr_entry entry;
    std::memcpy(&entry, acl.data() + at, ENTRY);
    const int perm = le16toh(entry.e_perm) & 07;
    switch (le16toh(entry.e_tag)) {
      case ACL_USER_OBJ:
        bits.user_obj = perm;
        break;
      case ACL_GROUP_OBJ:
        bits.group_obj = perm;
        break;
      case ACL_MASK:
        bits.mask = perm;
        break;
      case ACL_OTHER:
        bits.other = perm;
        break;
      default:
        break;  // named users and groups: the bits never show them
    }
  }
  return bits;
}

// Names of attributes a copy leaves behind: privileges granted to the file
// (dropped with the set-ID bits), records the kernel keeps of the file's own
// integrity, and "system." attributes other than the two POSIX ACLs, whose
// meaning belongs to one file system.
bool left_behind(std::string_view name) {
  if (name == ACCESS_ACL || name == DEFAULT_ACL) return false;
  return name.starts_with("system.") || name == "security.capability" || name == "security.evm" ||
         name == "security.ima";
}

// The process's file-creation mask, read without changing it (umask() sets
// it, and another thread could create a file meanwhile). Where it cannot be
// read, 077: a folder then opens to nobody else rather than too wide.
mode_t process_umask() {
  mode_t mask = 077;
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value) & 0777;
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

// Reads through `call(data, size)`, a list or get of attributes, into
// `buffer`, growing it while the value does not fit: the length read, or -1.
template <class Call>
ssize_t fetch(std::vector<char>& buffer, Call call) {
  if (buffer.empty()) buffer.resize(1024);
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t n = call(buffer.data(), buffer.size());
    if (n >= 0 || errno != ERANGE) return n;
    const ssize_t needed = call(nullptr, 0);  // it may grow again before the next read
    if (needed < 0) return -1;
    buffer.resize(std::max(static_cast<std::size_t>(needed), buffer.size() * 2));
  }
  return -1;
}

}  // namespace

mode_t bits_without_acl(mode_t mode, std::string_view acl) {
  const std::optional<AclBits> bits = read_acl(acl);
  if (!bits) return mode & ~mode_t{070};
  if (bits->mask < 0) return mode;  // no more than the bits themselves
  const int group = std::max(bits->group_obj, 0) & bits->mask & static_cast<int>((mode >> 3) & 07);
  return (mode & ~mode_t{070}) | static_cast<mode_t>(group << 3);
}

ssize_t Attributes::value_of(int fd, const char* name) {
  return fetch(value_,
               [&](char* data, std::size_t size) { return io_.get_xattr(fd, name, data, size); });
}

mode_t Attributes::carry(int from, int to, mode_t mode, Kind kind) {
  const ssize_t listed = fetch(
      names_, [&](char* data, std::size_t size) { return io_.list_xattrs(from, data, size); });
  bool access = false, access_taken = false, default_acl = false;
  std::string refused_acl;
  for (ssize_t at = 0; at < listed;) {
    const char* name = names_.data() + at;
    const std::size_t length = ::strnlen(name, static_cast<std::size_t>(listed - at));
    at += static_cast<ssize_t>(length) + 1;
    if (left_behind({name, length})) continue;
    const ssize_t n = value_of(from, name);
    if (n < 0) continue;  // gone meanwhile, or not ours to read
    const bool taken = io_.set_xattr(to, name, value_.data(), static_cast<std::size_t>(n), 0) == 0;
    if (std::strcmp(name, ACCESS_ACL) == 0) {
      access = true;
      access_taken = taken;
      if (!taken) refused_acl.assign(value_.data(), static_cast<std::size_t>(n));
    } else if (std::strcmp(name, DEFAULT_ACL) == 0) {
      default_acl = true;
    }
  }
  // What the folder it was made in handed down is not the source's. Only
  // where there is one: a look costs far less than a removal, which some
  // file systems write even when there is nothing to remove.
  const auto handed_down = [&](const char* name) {
    return io_.get_xattr(to, name, nullptr, 0) >= 0 || errno != ENODATA;
  };
  if (!access && handed_down(ACCESS_ACL)) (void)io_.remove_xattr(to, ACCESS_ACL);
  if (kind == Kind::Folder && !default_acl && handed_down(DEFAULT_ACL)) {
    (void)io_.remove_xattr(to, DEFAULT_ACL);
  }
  return access && !access_taken ? bits_without_acl(mode, refused_acl) : mode;
}

mode_t Attributes::without(int from, mode_t mode) {
  const ssize_t n = value_of(from, ACCESS_ACL);
  if (n <= 0) return mode;
  return bits_without_acl(mode, {value_.data(), static_cast<std::size_t>(n)});
}

mode_t Attributes::fresh_folder_bits(int fd) {
  const ssize_t n = value_of(fd, DEFAULT_ACL);
  if (n > 0) {
    // A folder made under a default ACL takes its bits from that ACL, and
    // the umask does not apply.
    if (const auto bits = read_acl({value_.data(), static_cast<std::size_t>(n)})) {
      const int group = bits->mask >= 0 ? bits->mask : bits->group_obj;
      if (bits->user_obj >= 0 && group >= 0 && bits->other >= 0) {
        return static_cast<mode_t>((bits->user_obj << 6) | (group << 3) | bits->other);
      }
    }
  }
  if (!umask_) umask_ = process_umask();
  return 0777 & ~*umask_;
}

}  // namespace ks_core::ops::copy
