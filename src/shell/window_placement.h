// Where the main window opens: pure arithmetic, kept apart from the window.
#pragma once

#include <windows.h>

namespace aw {

inline constexpr int kDesignClientWidth = 1152;
inline constexpr int kDesignClientHeight = 648;
inline constexpr int kMinClientWidth = 800;
inline constexpr int kMinClientHeight = 450;

// Scales a length written at 96 DPI.
int scaleForDpi(int length, UINT dpi);

// The adjusted window size clamped to the work area and centred in it.
RECT placeInWorkArea(SIZE windowSize, const RECT& workArea);

}  // namespace aw
