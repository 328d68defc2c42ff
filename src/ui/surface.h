// The off-screen pictures the painter draws on and composes from.
#pragma once

#include "common/gdiplus_resource.h"
#include "ui/layer_drawing.h"

#include <cstdint>
#include <optional>

namespace aw {

// One off-screen 32-bit picture that GDI and GDI+ both draw on: a top-down
// DIB section selected into a memory DC, and a GDI+ bitmap over its pixels.
struct Surface {
    UniqueMemoryDc dc;
    GdipImage bitmap;  // wraps the DIB's pixels, no copy
    UniqueBitmap dib;
    // The DIB in the DC; the DC's first bitmap goes back before either is
    // deleted.
    std::optional<SelectedObject> selection;
    void* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Set only on the foreground: its pixels carry straight alpha over
    // transparency, and a glass card marks here (one byte per pixel) where
    // the blurred backdrop shows instead of copying it in.
    std::uint8_t* backdropMask = nullptr;

    Surface() = default;
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool valid() const noexcept { return dc && bitmap && dib && selection && selection->selected(); }
    Gdiplus::GpBitmap* gpBitmap() const noexcept { return asBitmap(bitmap); }
};

// withAlpha makes GDI+ keep and blend the alpha byte (straight alpha).
bool createSurface(Surface& surface, int width, int height, bool withAlpha = false) noexcept;
void releaseSurface(Surface& surface) noexcept;

// A surface's pixels as plain rows, after GDI's pending work on them is done.
PixelRows surfaceRows(const Surface& surface) noexcept;

}  // namespace aw
