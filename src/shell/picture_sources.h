// Where the window's pictures come from when it starts: the built-in
// seasons and headset in the program's resources, and the pictures the user
// imported in their folder.
#pragma once

#include <windows.h>

#include <string>

namespace aw {

struct WindowState;

// Every picture is known by where it comes from; only the season the first
// frame shows is decoded before the window opens, the others and the
// headset picture when first needed or by the preparation thread once the
// window is shown. An imported picture whose file no longer decodes is
// passed over then for the built-in one.
void findPictures(HINSTANCE instance, WindowState& state, const std::wstring& customBackgroundDir);

}  // namespace aw
