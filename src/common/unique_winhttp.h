// Owners of WinHTTP handles, opened through the table of common/winhttp_functions.h.
#pragma once

#include "common/unique_resource.h"
#include "common/winhttp_functions.h"

namespace aw {

// A WinHTTP session, connection or request. Closing a session or connection
// does not close what was opened from it, so owners of those are declared
// after it and released first.
using UniqueWinHttpHandle =
    UniqueResource<SystemLibraryTraits<HINTERNET, WinHttpFunctions, winHttpFunctions, &WinHttpFunctions::closeHandle>>;

}  // namespace aw
