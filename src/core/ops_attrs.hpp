// What a copy carries over beyond the data, the permission bits and the
// times: the extended attributes of files and folders, POSIX ACLs among them
// (Linux keeps an item's ACL as the attribute "system.posix_acl_access" and
// a folder's default ACL as "system.posix_acl_default"), and the bits a copy
// may take where its ACL stays behind. Every call goes through the `FileIo`
// seam. Internal to the copy layer: one `Attributes` per `Copier`, used on
// the copier's thread only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

#include "core/ops_io.hpp"

namespace ks_core::ops::copy {

// The permission bits for a copy of an item whose access ACL is `acl` (the
// attribute's raw value) when the copy does not get that ACL: `mode` with the
// owning group cut down to what the ACL gave it (its own entry, within the
// mask). With an ACL, the group bits of the mode show the mask, the most any
// named user or group may have; as plain bits they would hand all of that to
// the owning group. An ACL that cannot be read leaves the group nothing.
mode_t bits_without_acl(mode_t mode, std::string_view acl);

enum class Kind : bool { File, Folder };

class Attributes {
 public:
  explicit Attributes(FileIo& io) : io_(io) {}

  // Carries the extended attributes of the open item `from` to the open item
  // `to`, ACLs among them; an ACL `to` inherited from the folder it was made
  // in, which `from` does not have, is taken off. What `to` cannot take is
  // skipped, never a failure: attributes of the trusted and security
  // namespaces that need rights this process lacks, an ACL on a file system
  // without ACLs. File capabilities ("security.capability") are not carried
  // (privileges, like the set-ID bits a copy drops), nor the kernel's
  // integrity records or other "system." attributes. Answers the bits `to`
  // may take: `mode`, cut down by `bits_without_acl` when `from` has an
  // access ACL that `to` did not take.
  [[nodiscard]] mode_t carry(int from, int to, mode_t mode, Kind kind);

  // For a copy that keeps no attributes: `mode`, cut down by
  // `bits_without_acl` when `from` has an access ACL.
  [[nodiscard]] mode_t without(int from, mode_t mode);

  // The bits the open folder `fd` would have had if it had been made with
  // 0777: what the default ACL it inherited allows, else 0777 less the
  // process's umask.
  [[nodiscard]] mode_t fresh_folder_bits(int fd);

 private:
  // The value of the attribute `name` of `fd` in `value_`: its length, or
  // -1 with errno set.
  ssize_t value_of(int fd, const char* name);

  FileIo& io_;
  std::vector<char> names_;
  std::vector<char> value_;
  std::optional<mode_t> umask_;
};

}  // namespace ks_core::ops::copy
