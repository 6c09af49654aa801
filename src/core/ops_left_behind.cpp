/*
 * Folds a failed deletion's cause and both paths into one error message, touching no file.
 */
#include "core/ops_left_behind.hpp"

#include "core/ops_copy.hpp"

namespace ks_core::ops {

using model::CoreError;

CoreError left_behind(const std::string& dst, const std::string& hidden, const CoreError& why) {
  // First match wins: a marked error is worded by its item even if it also carries text.
  const std::string reason = why.is(CoreError::Mark::LeftElsewhere)
                                 ? why.item + " lies on another file system"
                             : !why.text.empty()                             ? why.text
                             : why.kind == CoreError::Kind::PermissionDenied ? "not permitted"
                                                                             : why.display();
  // The kind is Io even for a PermissionDenied cause, which survives only in the wording.
  return CoreError::io(copy::display(dst) + " is in place, but the old one could not be deleted (" +
                       reason + "); what is left of it is at " + copy::display(hidden));
}

}  // namespace ks_core::ops
