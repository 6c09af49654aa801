// How a copy or move is asked for: whether the source goes (a move), whether
// a copy keeps the source's bits, times, ACLs and attributes, and whether an
// item already at the target is replaced. Named choices, so a call reads as
// what it asks instead of a row of booleans.
#pragma once

namespace ks_core::ops {

enum class Move : bool { No = false, Yes = true };
enum class Preserve : bool { No = false, Yes = true };
enum class Overwrite : bool { No = false, Yes = true };

}  // namespace ks_core::ops
