// The names a target folder holds, read once for a plan of many items, so
// that a name the folder does not hold costs no look of its own: copying a
// thousand files into an empty folder asks the folder once, not a thousand
// times whether each name is free.
//
// A listing stands in for the looks only where a look finds exactly what
// the listing shows: ext2/3/4, xfs, btrfs, tmpfs and f2fs, on a folder that
// does not fold case. Elsewhere a look may find an item under a name no
// listing shows (a FAT short name, another case on exFAT or CIFS, whatever
// a network or FUSE file system answers), so every name stays to be looked
// up; so too in a folder too large to read for the names asked about.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

namespace ks_core::ops {

class TargetNames {
 public:
  // `dir`: the folder, open (O_PATH is enough), or -1; `asked`: how many
  // names will be asked about. Few names are simply looked up.
  TargetNames(int dir, std::size_t asked);
  // False only where the folder surely holds nothing called `name`.
  bool may_hold(const std::string& name) const { return !listed_ || names_.contains(name); }

 private:
  bool listed_ = false;
  std::unordered_set<std::string> names_;
};

}  // namespace ks_core::ops
