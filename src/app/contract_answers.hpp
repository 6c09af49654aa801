// The part of the page's contract module that holds what the back end sends:
// the closed sets of texts its answers and arguments carry, the error kinds
// and how an answer spells them, the records of a panel's view, the layout of
// a row window, and the host's own commands with their arguments and
// answers. Written by the contract generator (contractgen.cpp), from the same
// tables the back end writes and reads these with.
#pragma once

#include <ostream>
#include <string>

#include "core/enum_texts.hpp"

namespace ks_app::contract {

// The TypeScript type of a text that holds one of `texts`: the name its set
// is written under.
std::string texts_type(const ks_core::enum_texts::EnumTexts& texts);

// Writes every part named above, each a block of exported declarations.
// False, with nothing written, when a host command has no description.
bool answers(std::ostream& out);

}  // namespace ks_app::contract
