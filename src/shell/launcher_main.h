// The process entry: the three modes, the window mode's startup and teardown.
#pragma once

#include "common/gdiplus_api.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace aw {

int launcherMain(HINSTANCE instance, const wchar_t* commandTail, int showCommand);

// Full path of the running executable; empty when it cannot be had.
std::wstring getLauncherPath();

}  // namespace aw
