// The two costly drawings of a background layer, the cover rule and the
// blur, done on plain 32-bit pixels so that any thread can make them.
#pragma once

#include "ui/picture.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace aw {

// Pixels B, G, R, A (one 32-bit word each), rows top-down `stride` bytes apart.
struct PixelRows {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

// The colour of a layer without a picture, and under a picture's
// transparent parts.
inline constexpr std::uint32_t kEmptyLayer = 0xFFEAF0F2;

// Where the cover rule takes its source from: the picture fills the target,
// anchorX picks the horizontal band and the top part stays.
struct CoverSource {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};
CoverSource coverSource(float imageWidth, float imageHeight, float targetWidth, float targetHeight,
                        float anchorX) noexcept;

// The picture scaled to cover the target, over kEmptyLayer, with bicubic
// weights that widen when the picture shrinks so that no detail aliases.
// Without a picture, or without memory for the work, kEmptyLayer alone.
void drawCover(const PixelRows& target, const Picture* picture, float anchorX) noexcept;

// The blurred copy of a sharp layer of the same size: a quarter-size
// picture, three box passes that together approach a Gaussian of radius
// dpi * 6 / 96 there, and back up to full size with mirrored edges.
void drawBlur(const PixelRows& sharp, const PixelRows& blurred, int dpi) noexcept;

// Box radii of three passes that together approximate a Gaussian.
std::array<int, 3> gaussianBoxRadii(float sigma) noexcept;

// In place, 32-bit pixels, edges clamped.
void boxBlur3(std::uint8_t* pixels, int width, int height, int stride, const std::array<int, 3>& radii) noexcept;

}  // namespace aw
