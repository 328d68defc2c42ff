// Off-screen drawing for the painter's tests: GDI+ for the whole program,
// pictures made or loaded in memory, pixels read back, PNG files written.
#pragma once

#include "common/gdiplus_resource.h"
#include "ui/picture.h"
#include "ui/surface.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace aw::test {

// A picture of one opaque colour.
std::shared_ptr<Picture> solidPicture(int width, int height, std::uint32_t argb);

// Four opaque coloured quadrants: top-left, top-right, bottom-left, bottom-right.
std::shared_ptr<Picture> quadrantPicture(int width, int height, std::uint32_t topLeft, std::uint32_t topRight,
                                         std::uint32_t bottomLeft, std::uint32_t bottomRight);

// A GDI+ bitmap of one colour, for what GDI+ draws from (a backdrop).
GdipImage solidBitmap(int width, int height, std::uint32_t argb);

// 0xAARRGGBB of a surface pixel, after GDI's pending work is flushed.
std::uint32_t pixelAt(const Surface& surface, int x, int y);

inline int red(std::uint32_t c)
{
    return static_cast<int>((c >> 16) & 0xFF);
}
inline int green(std::uint32_t c)
{
    return static_cast<int>((c >> 8) & 0xFF);
}
inline int blue(std::uint32_t c)
{
    return static_cast<int>(c & 0xFF);
}

bool savePng(Gdiplus::GpImage* image, const std::filesystem::path& path);

// A Windows path (Z:\...) for a path of the host, as given by the test's
// environment; empty when the variable is not set.
std::filesystem::path hostPathFromEnvironment(const char* variable);

}  // namespace aw::test
