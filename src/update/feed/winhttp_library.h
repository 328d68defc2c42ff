// The engine's way to WinHTTP: the system's winhttp.dll through its table of
// functions, or a Failure the user can read when it cannot be had.
#pragma once

#include "common/winhttp_functions.h"

namespace aw::update {

// Throws Failure when winhttp.dll, or one of its functions, is not there.
const aw::WinHttpFunctions& winHttp();

}  // namespace aw::update
