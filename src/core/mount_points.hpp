// The mount points of the system's mount table, read once for an operation
// so that each of its items is checked against one reading: which volume is
// mounted at an item or inside a folder. Renaming a folder carries what is
// mounted inside it along, and deleting it would reach into those volumes,
// so the operations that rename items away or delete them ask here first.
// Paths are raw bytes. A reading keeps no state beyond its table and may be
// used on any thread; a mount made after it is not seen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::mount_points {

// A mount-table field with its escapes undone ("\040" is a space, "\011" a
// tab, "\012" a newline, "\134" a backslash), as raw bytes.
std::string unescape(std::string_view field);

class MountPoints {
 public:
  // The table as it is now (/proc/self/mounts); empty where it cannot be
  // read, and then nothing is found.
  static MountPoints read();
  // The mount points of a table in the form of /proc/mounts.
  explicit MountPoints(std::string_view table);

  // The first mount point at `path` or, for a folder, inside it, spelt from
  // `path` (its part below `path` as the table has it). Nothing for a link
  // (it is renamed or deleted alone), for what is not there, and for a path
  // that cannot be resolved. Links and ".." above the item are resolved.
  std::optional<std::string> at_or_inside(const std::string& path) const;
  // True when a mount point lies inside the folder at `folder` (links
  // resolved): only then can one of its items be a mount point or hold one.
  bool any_inside(const std::string& folder) const;

 private:
  // The first point at `real` or below it (`self`: `real` itself counts).
  const std::string* first_below(std::string_view real, bool self) const;

  std::vector<std::string> points_;  // sorted, without repeats
};

}  // namespace ks_core::mount_points
