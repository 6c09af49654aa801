// A rename that never replaces what is at its new name. Used by the ops
// module and the Trash.
#pragma once

#include <string>

#include "core/ops_io.hpp"

namespace ks_core::ops::copy {

// Renames `from` to `to` without ever replacing what is at `to`: 0, or the
// errno (EEXIST when `to` is taken). Where the file system refuses
// RENAME_NOREPLACE (exFAT, many FUSE and network file systems answer
// EINVAL), the name is still taken in one step: by a hard link and the
// removal of the old name, or, for a folder and where links are refused, by
// renaming over an empty placeholder made exclusively at `to` (which a kill
// right then leaves behind). Where a folder may not be renamed over a folder
// (FAT through FUSE, which also loses what a renamed folder held), what
// `from` holds is moved into the placeholder, file by file, folders made
// anew: no single step takes the name then, and a kill part-way leaves the
// items split between the two folders, each file whole; `filled`, when
// given, is set then, as `to` is another folder than `from` was.
int rename_noreplace(FileIo& io, const std::string& from, const std::string& to,
                     bool* filled = nullptr);

}  // namespace ks_core::ops::copy
