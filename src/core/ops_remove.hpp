// The removal of an item and everything inside it, as the copy layer takes
// away partials, old items and a move's sources. Internal to the ops module.
#pragma once

#include <string>
#include <string_view>

#include "core/model.hpp"

namespace ks_core::ops::copy {

using model::Status;

// Removes the item at `path` and everything inside it, never following a
// link; stops at the first failure. With `Unlock::Own`, a folder of the
// process's own user whose bits forbid taking its entries out is given back
// its owner's rights first: a copy of a read-only folder carries such bits,
// and the program must be able to take away a partial copy it made. The
// user's own delete keeps those bits as they are (`Unlock::No`), as `rm` does.
// A removal stays on the item's own file system (as `rm --one-file-system`):
// what lies inside on another one (a mount point, and a file mounted over
// another) is left, with the folders that hold it, and the removal fails
// with `CoreError::left_elsewhere` of the first such path once everything
// else is gone. The operations refuse a folder that holds a mount before
// they start (`check_holds_no_mount`); this is for a volume mounted after
// that look, or where the mount table cannot be read.
//
// With `reads` (a move deleting its source), a file is taken out only while
// it is as the copy read it; one that changed since, or that the copy never
// read (it came later), is left, with the folders that hold it, and noted
// in `reads`: that alone is no failure.
enum class Unlock : bool { No, Own };
class ReadFiles;  // ops_identity.hpp
Status remove_tree(const std::string& path, Unlock unlock = Unlock::Own,
                   ReadFiles* reads = nullptr);
// The same for the item `name` in the folder open at `dir`.
Status remove_tree_at(int dir, const std::string& name, Unlock unlock = Unlock::Own);

}  // namespace ks_core::ops::copy
