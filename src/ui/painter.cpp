#include "ui/painter.h"

#include "common/unique_resource.h"
#include "shell/window_state.h"

namespace aw {

namespace {
constexpr COLORREF kBackdrop = RGB(0xEA, 0xF0, 0xF2);  // 0xFFEAF0F2
}

void paintWindow(WindowState& state, HDC target)
{
    const int width = state.clientWidth;
    const int height = state.clientHeight;
    if (width <= 0 || height <= 0) {
        return;
    }
    UniqueMemoryDc memory(::CreateCompatibleDC(target));
    UniqueBitmap surface(::CreateCompatibleBitmap(target, width, height));
    UniqueBrush brush(::CreateSolidBrush(kBackdrop));
    if (!memory || !surface || !brush) {
        // Without an off-screen surface the frame is filled directly.
        RECT all{0, 0, width, height};
        ::FillRect(target, &all, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
        return;
    }
    SelectedObject selected(memory.get(), surface.get());
    RECT all{0, 0, width, height};
    ::FillRect(memory.get(), &all, brush.get());
    ::BitBlt(target, 0, 0, width, height, memory.get(), 0, 0, SRCCOPY);
}

}  // namespace aw
