/*
 * Integer pixel arithmetic for composing a frame: mixing background layers, laying a premultiplied
 * foreground over the result, and finding the runs of pixels that need work. The skip functions
 * come in pairs, one finding where a run starts and the other where it ends, so a caller can pass
 * just that span to the arithmetic. Nothing here keeps state or checks buffer sizes; lengths and
 * offsets must fit the caller's rows.
 */
#include "ui/blend_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace aw {

// Gives the opacity for each layer when they are drawn over one another in index order. A layer's
// opacity is its share of the weights so far, since later layers cover it again: weights 0.5,
// 0.25, 0.25, 0 give 255, 85, 64, 0.
std::array<int, 4> layerBlendAlphas(const std::array<double, 4>& weights) noexcept
{
    std::array<int, 4> alphas{0, 0, 0, 0};
    double sum = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Skipping zero weights also avoids dividing by a zero sum.
        if (!(weights[i] > 0.0)) {
            continue;
        }
        sum += weights[i];
        const long long a = std::llround(weights[i] * 255.0 / sum);  // halves away from zero
        alphas[i] = static_cast<int>(a & 0xFF);
    }
    return alphas;
}

namespace {

// Every sum stays below 65536 because the shares add up to 256, so the
// arithmetic is done in 16 bits, which the optimiser turns into wide vectors.
template <int N>
void blendBytes(const LayerBlend& blend, std::uint8_t* out, std::ptrdiff_t offset, int bytes) noexcept
{
    const std::uint8_t* in[N];
    std::uint16_t share[N];
    for (int k = 0; k < N; ++k) {
        in[k] = blend.pixels[static_cast<std::size_t>(k)] + offset;
        share[k] = blend.shares[static_cast<std::size_t>(k)];
    }
    for (int i = 0; i < bytes; ++i) {
        // Starting at 128 rounds to nearest: bytes 10 and 21 with shares of 128 each give 4096,
        // hence 16. The largest sum is 255 * 256 + 128 = 65408.
        std::uint16_t sum = 128;
        for (int k = 0; k < N; ++k) {
            sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(in[k][i] * share[k]));
        }
        out[i] = static_cast<std::uint8_t>(sum >> 8);
    }
}

}  // namespace

void blendSpan(const LayerBlend& blend, std::uint8_t* out, std::ptrdiff_t offset, int bytes) noexcept
{
    if (bytes <= 0) {
        return;
    }
    switch (blend.count) {
    case 1:
        // A lone layer holds the whole 256, so copying equals blending.
        std::copy_n(blend.pixels[0] + offset, bytes, out);
        break;
    case 2:
        blendBytes<2>(blend, out, offset, bytes);
        break;
    case 3:
        blendBytes<3>(blend, out, offset, bytes);
        break;
    case 4:
        blendBytes<4>(blend, out, offset, bytes);
        break;
    default:
        break;
    }
}

void compositeOverSpan(std::uint8_t* out, const std::uint8_t* over, const std::uint8_t* inverseAlpha,
                       int bytes) noexcept
{
    for (int i = 0; i < bytes; ++i) {
        // x / 255 rounded, exactly, for x up to 255 * 255.
        const std::uint16_t t = static_cast<std::uint16_t>(out[i] * inverseAlpha[i] + 128);
        const std::uint16_t under = static_cast<std::uint16_t>((t + (t >> 8)) >> 8);
        // Fits a byte only if the foreground is premultiplied: no colour exceeds its alpha, and
        // the part from below is at most 255 minus that alpha.
        out[i] = static_cast<std::uint8_t>(over[i] + under);
    }
}

namespace {

std::uint64_t load8(const std::uint8_t* p) noexcept
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

int skipTransparent(const std::uint8_t* row, int x, int width) noexcept
{
    // Tests two pixels at once, and only while both lie inside the row. The second loop takes an
    // odd last pixel and stops at the exact one with alpha.
    while (x + 1 < width && load8(row + x * 4) == 0) {
        x += 2;
    }
    while (x < width && row[x * 4 + 3] == 0) {
        ++x;
    }
    return x;
}

int skipCovered(const std::uint8_t* row, int x, int width) noexcept
{
    while (x < width && row[x * 4 + 3] != 0) {
        ++x;
    }
    return x;
}

int skipUnmasked(const std::uint8_t* row, int x, int width) noexcept
{
    // The mask has one byte per pixel, so one load covers eight.
    while (x + 7 < width && load8(row + x) == 0) {
        x += 8;
    }
    while (x < width && row[x] == 0) {
        ++x;
    }
    return x;
}

int skipMasked(const std::uint8_t* row, int x, int width) noexcept
{
    while (x < width && row[x] != 0) {
        ++x;
    }
    return x;
}

void premultiply(std::uint8_t* pixels, std::uint8_t* inverse, std::uint8_t* factor, int n) noexcept
{
    for (int k = 0; k < n; ++k) {
        std::uint32_t p;
        std::memcpy(&p, pixels + k * 4, 4);
        const std::uint32_t a = p >> 24;
        const std::uint32_t i = 255u - a;
        const std::uint32_t inverseWord = i | (i << 8) | (i << 16) | (i << 24);
        // The alpha byte gets factor 255, which leaves it unchanged while the colours are scaled:
        // colour 255 at alpha 128 becomes 128.
        const std::uint32_t factorWord = a | (a << 8) | (a << 16) | 0xFF000000u;
        std::memcpy(inverse + k * 4, &inverseWord, 4);
        std::memcpy(factor + k * 4, &factorWord, 4);
    }
    for (int i = 0; i < n * 4; ++i) {
        const std::uint16_t t = static_cast<std::uint16_t>(pixels[i] * factor[i] + 128);
        pixels[i] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
    }
}

}  // namespace aw
