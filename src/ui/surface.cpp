/*
 * Builds, exposes and tears down one pixel buffer that GDI and GDI+ share. createSurface either
 * completes every step or leaves the surface in its released state, so a caller never meets a
 * half-built one. surfaceRows then hands out the same memory for direct access, and those rows are
 * valid only until the surface is released or created again.
 */
#include "ui/surface.h"

#include <cstddef>

namespace aw {

using namespace Gdiplus;

Surface::~Surface()
{
    releaseSurface(*this);
}

void releaseSurface(Surface& surface) noexcept
{
    // The GDI+ bitmap goes first: it points into the DIB's memory, which is gone once the DIB is
    // deleted.
    surface.bitmap.reset();
    surface.selection.reset();
    surface.dib.reset();
    surface.dc.reset();
    surface.pixels = nullptr;
    surface.backdropMask = nullptr;
    surface.width = 0;
    surface.height = 0;
}

bool createSurface(Surface& surface, int width, int height, bool withAlpha) noexcept
{
    // Lets a live surface be recreated at another size; refused dimensions therefore also leave it
    // empty.
    releaseSurface(surface);
    if (width <= 0 || height <= 0) {
        return false;
    }
    surface.dc.reset(::CreateCompatibleDC(nullptr));
    if (!surface.dc) {
        return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    surface.dib.reset(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!surface.dib || pixels == nullptr) {
        releaseSurface(surface);
        return false;
    }
    if (!surface.selection.emplace(surface.dc.get(), surface.dib.get()).selected()) {
        releaseSurface(surface);
        return false;
    }
    GpBitmap* bitmap = nullptr;
    const PixelFormat format = withAlpha ? PixelFormat32bppARGB : PixelFormat32bppRGB;
    // At 32 bits a pixel the DIB's rows need no padding, so the stride is exactly 4 * width: 400
    // bytes for 100 pixels.
    if (gdip::GdipCreateBitmapFromScan0(width, height, 4 * width, format, static_cast<BYTE*>(pixels), &bitmap) != Ok ||
        bitmap == nullptr) {
        releaseSurface(surface);
        return false;
    }
    surface.bitmap.reset(bitmap);
    surface.pixels = pixels;
    surface.width = width;
    surface.height = height;
    return true;
}

PixelRows surfaceRows(const Surface& surface) noexcept
{
    if (surface.pixels == nullptr) {
        return {};
    }
    ::GdiFlush();
    return PixelRows{static_cast<std::uint8_t*>(surface.pixels), surface.width, surface.height,
                     static_cast<std::ptrdiff_t>(surface.width) * 4};
}

}  // namespace aw
