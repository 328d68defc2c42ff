// The engine's way to CNG: the system's bcrypt.dll through its table of
// functions, or a Failure the user can read when it cannot be had.
#pragma once

#include "common/cng_functions.h"

namespace aw::update {

// Throws Failure when bcrypt.dll, or one of its functions, is not there.
const aw::CngFunctions& cng();

}  // namespace aw::update
