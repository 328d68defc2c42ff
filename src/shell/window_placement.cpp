/*
 * Scales lengths by DPI and centres a window in a work area, shrinking it where it would not fit.
 */
#include "shell/window_placement.h"

namespace aw {

// MulDiv rounds to the nearest integer: 1152 at 144 DPI gives 1728.
int scaleForDpi(int length, UINT dpi)
{
    return ::MulDiv(length, static_cast<int>(dpi), 96);
}

RECT placeInWorkArea(SIZE windowSize, const RECT& workArea)
{
    const int workWidth = workArea.right - workArea.left;
    const int workHeight = workArea.bottom - workArea.top;
    const int width = windowSize.cx < workWidth ? windowSize.cx : workWidth;
    const int height = windowSize.cy < workHeight ? windowSize.cy : workHeight;
    // Adding both edges also suits an area not starting at zero: 100 to 1100 with width 800 gives
    // 200.
    const int x = (workArea.left + workArea.right - width) / 2;
    const int y = (workArea.top + workArea.bottom - height) / 2;
    return RECT{x, y, x + width, y + height};
}

}  // namespace aw
