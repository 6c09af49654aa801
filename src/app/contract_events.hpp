// The page's side of the events the back end sends: the `EventPayload` type,
// each event's name with the type of its payload, written from the event
// table (events.hpp) into the contract module.
#pragma once

#include <ostream>

namespace ks_app::contract {

void events(std::ostream& out);

}  // namespace ks_app::contract
