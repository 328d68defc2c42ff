// Draws the whole client area of the launcher window.
#pragma once

#include <windows.h>

namespace aw {

struct WindowState;

// Composes the frame off screen and copies it with one BitBlt.
void paintWindow(WindowState& state, HDC target);

}  // namespace aw
