// The per-pixel loops of the frame's composition, on plain bytes: the blend
// of the layers during a crossfade, the foreground over it, and the
// foreground's way from straight to premultiplied alpha. Nothing here
// touches GDI or a window, so each can be checked on a few bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace aw {

// The blend alpha of each layer in composeLayers' order: 255 copies, 0 skips.
std::array<int, 4> layerBlendAlphas(const std::array<double, 4>& weights) noexcept;

// The blend of composeLayers over raw rows of 32-bit pixels, with integer
// weights, for one row span; weights at rest (one exactly 1.0) copy.
struct LayerBlend {
    std::array<const std::uint8_t*, 4> pixels{};  // base of each layer with a share
    std::array<std::uint16_t, 4> shares{};        // out of 256
    int count = 0;
};
void blendSpan(const LayerBlend& blend, std::uint8_t* out, std::ptrdiff_t offset, int bytes) noexcept;

// out = over + under * (255 - alpha) / 255 per byte, over premultiplied.
void compositeOverSpan(std::uint8_t* out, const std::uint8_t* over, const std::uint8_t* inverseAlpha,
                       int bytes) noexcept;

// The next pixel from x with alpha above 0 (or width); two at a time
// through the empty stretches, which are most of the picture.
int skipTransparent(const std::uint8_t* row, int x, int width) noexcept;
// The next pixel from x with alpha 0 (or width).
int skipCovered(const std::uint8_t* row, int x, int width) noexcept;
// Over a row of one byte per pixel: the next set byte from x (or width),
// eight at a time through the unset stretches.
int skipUnmasked(const std::uint8_t* row, int x, int width) noexcept;
// Over a row of one byte per pixel: the next unset byte from x (or width).
int skipMasked(const std::uint8_t* row, int x, int width) noexcept;

// Straight to premultiplied over n pixels, and 255 - alpha into every byte
// of inverse; word and byte loops the optimiser can widen. factor is
// scratch of n * 4 bytes.
void premultiply(std::uint8_t* pixels, std::uint8_t* inverse, std::uint8_t* factor, int n) noexcept;

}  // namespace aw
