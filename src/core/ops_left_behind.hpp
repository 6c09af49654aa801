// What a replace says when its new item is in place but the old one could
// not be wholly deleted. Internal to the ops module.
#pragma once

#include <string>

#include "core/model.hpp"

namespace ks_core::ops {

// Io "<dst> is in place, but the old one could not be deleted (<reason>);
// what is left of it is at <hidden>". A removal that stopped at another file
// system (`Mark::LeftElsewhere`) is worded by the item it names, which went
// to the hidden name with the old item rather than staying where it was;
// any other failure by its own text, or its kind where it has none.
model::CoreError left_behind(const std::string& dst, const std::string& hidden,
                             const model::CoreError& why);

}  // namespace ks_core::ops
