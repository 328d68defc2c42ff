// Pictures compiled into the executable: their bytes, decoded by the
// interface when it first needs them.
#pragma once

#include "ui/background_pictures.h"

#include <windows.h>

namespace aw {

// The bytes of an RCDATA resource; empty when it is missing. They stay
// mapped as long as the module.
PictureBytes loadResourceBytes(HINSTANCE instance, int resourceId) noexcept;

}  // namespace aw
