/*
 * Scales a picture to fill a layer and makes a blurred copy of such a layer, in plain memory.
 * drawCover gets the part of the picture to use from coverSource and hands it to resample;
 * drawBlur shrinks with resample, runs boxBlur3 on the small picture and enlarges it with resample
 * again. resample works from weights that makeTaps prepares once per axis. Nothing is kept between
 * calls. When memory runs out, the two drawings fall back to a flat colour and boxBlur3 leaves its
 * pixels alone.
 */
#include "ui/layer_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace aw {

namespace {

enum class Kernel { Bicubic, Triangle };

// Keys' cubic with a = -0.5 (Catmull-Rom), support 2; the triangle of
// bilinear filtering, support 1.
double kernelWeight(Kernel kernel, double x) noexcept
{
    // Both kernels are symmetric, so only the distance counts. The cubic gives 1 at 0, 0.5625 at
    // 0.5, 0 at 1 and -0.0625 at 1.5; the negative part keeps edges crisp but lets sums leave
    // 0..255, which toByte clamps later.
    x = std::abs(x);
    if (kernel == Kernel::Triangle) {
        return x < 1.0 ? 1.0 - x : 0.0;
    }
    constexpr double a = -0.5;
    if (x < 1.0) {
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    }
    if (x < 2.0) {
        return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    }
    return 0.0;
}

// For every output pixel along one axis, the source pixels it is made of and
// their weights (a fixed count per output, unused ones weighing nothing).
struct Taps {
    // Output i owns the entries from i * count up to (i + 1) * count - 1 in both vectors.
    int count = 0;
    std::vector<int> index;
    std::vector<float> weight;
    int lowest = 0;
    int highest = 0;
};

// Output pixel i covers the source span from start + i * step, step =
// length / outputs; pixel centres are sampled, and the kernel is stretched
// by the step when shrinking so every source pixel contributes.
Taps makeTaps(int outputs, double start, double length, int sourceSize, Kernel kernel)
{
    Taps taps;
    // Above 1 the picture shrinks and the kernel widens with it: at a step of 4 the triangle
    // reaches 4 source pixels to each side, at 0.25 still 1.
    const double step = length / outputs;
    const double stretch = std::max(step, 1.0);
    const double radius = (kernel == Kernel::Bicubic ? 2.0 : 1.0) * stretch;
    // The extra entry is slack for where the span falls between whole positions; it usually weighs
    // nothing.
    taps.count = static_cast<int>(std::ceil(2.0 * radius)) + 1;
    taps.index.resize(static_cast<std::size_t>(outputs) * static_cast<std::size_t>(taps.count));
    taps.weight.resize(taps.index.size());
    taps.lowest = sourceSize - 1;
    taps.highest = 0;
    for (int i = 0; i < outputs; ++i) {
        // The halves convert between pixel edges and pixel centres. Shrinking 4 to 1 with the
        // triangle, output 0 has its centre at 0.5 * 4 - 0.5 = 1.5, first is floor(1.5 - 4) + 1 =
        // -2 and the nine taps run from -2 to 6.
        const double centre = start + (i + 0.5) * step - 0.5;
        const int first = static_cast<int>(std::floor(centre - radius)) + 1;
        double sum = 0.0;
        const std::size_t base = static_cast<std::size_t>(i) * static_cast<std::size_t>(taps.count);
        for (int k = 0; k < taps.count; ++k) {
            const int j = first + k;
            const double w = kernelWeight(kernel, (j - centre) / stretch);
            // Positions outside the picture repeat its border pixel and keep their weight, so
            // edges do not darken.
            const int clamped = std::clamp(j, 0, sourceSize - 1);
            taps.index[base + static_cast<std::size_t>(k)] = clamped;
            taps.weight[base + static_cast<std::size_t>(k)] = static_cast<float>(w);
            sum += w;
            taps.lowest = std::min(taps.lowest, clamped);
            taps.highest = std::max(taps.highest, clamped);
        }
        if (sum == 0.0) {
            // Cannot happen for these kernels, but a zero sum must not divide.
            const int nearest = std::clamp(static_cast<int>(std::lround(centre)), 0, sourceSize - 1);
            taps.index[base] = nearest;
            taps.weight[base] = 1.0f;
            continue;
        }
        for (int k = 0; k < taps.count; ++k) {
            // Dividing by the sum makes the weights add up to 1, so a flat area keeps its level;
            // in the 4 to 1 case above the raw weights add up to 4.
            taps.weight[base + static_cast<std::size_t>(k)] =
                static_cast<float>(taps.weight[base + static_cast<std::size_t>(k)] / sum);
        }
    }
    return taps;
}

struct SourceRows {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

struct SourceRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

std::uint8_t toByte(float value) noexcept
{
    // Adding 0.5 before the cut rounds to nearest, 127.6 to 128, and the clamp catches bicubic
    // over- and undershoot.
    return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

// Separable resampling of a source rectangle onto the whole target: per
// target row, the vertical taps into one row of floats, then the horizontal
// taps out of it. With `under` (an opaque B, G, R, A colour) the result is
// composited over it and made opaque; premultiplied pixels in, so the
// remaining coverage (255 - alpha) lets the colour through.
void resample(const SourceRows& source, const SourceRect& rect, const PixelRows& target, Kernel kernel,
              const std::uint8_t* under)
{
    const Taps across = makeTaps(target.width, rect.x, rect.w, source.width, kernel);
    const Taps down = makeTaps(target.height, rect.y, rect.h, source.height, kernel);
    // The float row begins at this column, so tap indexes are shifted by it below. A crop from a
    // wide picture then costs only the columns its taps span.
    const int firstColumn = across.lowest;
    const std::size_t floats = static_cast<std::size_t>(across.highest - firstColumn + 1) * 4;
    std::vector<float> row(floats);
    const float underColour[4] = {under ? static_cast<float>(under[0]) : 0.0f,
                                  under ? static_cast<float>(under[1]) : 0.0f,
                                  under ? static_cast<float>(under[2]) : 0.0f, 255.0f};

    // Sums stay in float through both passes and become bytes once, at the end; rounding in
    // between would add error and clip overshoot too early.
    for (int y = 0; y < target.height; ++y) {
        std::fill(row.begin(), row.end(), 0.0f);
        float* const sum = row.data();
        const std::size_t vertical = static_cast<std::size_t>(y) * static_cast<std::size_t>(down.count);
        for (int k = 0; k < down.count; ++k) {
            const float w = down.weight[vertical + static_cast<std::size_t>(k)];
            if (w == 0.0f) {
                continue;
            }
            const std::uint8_t* in =
                source.data + down.index[vertical + static_cast<std::size_t>(k)] * source.stride + firstColumn * 4;
            for (std::size_t c = 0; c < floats; ++c) {
                sum[c] += w * static_cast<float>(in[c]);
            }
        }

        std::uint8_t* out = target.data + y * target.stride;
        for (int x = 0; x < target.width; ++x) {
            const std::size_t horizontal = static_cast<std::size_t>(x) * static_cast<std::size_t>(across.count);
            float b = 0.0f;
            float g = 0.0f;
            float r = 0.0f;
            float a = 0.0f;
            for (int k = 0; k < across.count; ++k) {
                const float w = across.weight[horizontal + static_cast<std::size_t>(k)];
                const float* p =
                    sum +
                    static_cast<std::size_t>(across.index[horizontal + static_cast<std::size_t>(k)] - firstColumn) * 4;
                b += w * p[0];
                g += w * p[1];
                r += w * p[2];
                a += w * p[3];
            }
            std::uint8_t* pixel = out + x * 4;
            if (under != nullptr) {
                // Overshoot can push the alpha sum past 255, so it is clamped before it becomes
                // coverage. An alpha of 51 gives through = 0.8: four fifths of the colour is added
                // to the premultiplied pixel.
                const float through = (255.0f - std::clamp(a, 0.0f, 255.0f)) / 255.0f;
                pixel[0] = toByte(b + through * underColour[0]);
                pixel[1] = toByte(g + through * underColour[1]);
                pixel[2] = toByte(r + through * underColour[2]);
                pixel[3] = 0xFF;
            } else {
                pixel[0] = toByte(b);
                pixel[1] = toByte(g);
                pixel[2] = toByte(r);
                pixel[3] = toByte(a);
            }
        }
    }
}

void fillRows(const PixelRows& target, std::uint32_t colour) noexcept
{
    for (int y = 0; y < target.height; ++y) {
        std::uint8_t* row = target.data + y * target.stride;
        for (int x = 0; x < target.width; ++x) {
            std::memcpy(row + x * 4, &colour, 4);
        }
    }
}

bool usable(const PixelRows& rows) noexcept
{
    // A negative stride, or one too short for the width, is refused, and the callers then draw
    // nothing.
    return rows.data != nullptr && rows.width > 0 && rows.height > 0 && rows.stride >= rows.width * 4;
}

// One line of n pixels (4 bytes each, contiguous) through a box of radius r.
void blurLine(const std::uint8_t* in, std::uint8_t* out, int n, int r) noexcept
{
    // The window slides: each step adds the pixel entering on the right and drops the one leaving
    // on the left, so the cost per pixel does not grow with r. in and out must be separate
    // buffers, as pixels behind x are still read.
    const int window = 2 * r + 1;
    const int last = n - 1;
    for (int c = 0; c < 4; ++c) {
        // Position 0 sees r + 1 copies of the first pixel, itself and the r positions before it.
        // With r = 1 and the values 10, 40, 70 the sum starts at 2 * 10 + 40 = 60 and the outputs
        // are 20, 40 and 60.
        std::uint32_t sum = static_cast<std::uint32_t>(r + 1) * in[c];
        for (int i = 1; i <= r; ++i) {
            sum += in[std::min(i, last) * 4 + c];
        }
        for (int x = 0; x < n; ++x) {
            out[x * 4 + c] = static_cast<std::uint8_t>((sum + static_cast<std::uint32_t>(window / 2)) /
                                                       static_cast<std::uint32_t>(window));
            sum += in[std::min(x + r + 1, last) * 4 + c];
            sum -= in[std::max(x - r, 0) * 4 + c];
        }
    }
}

}  // namespace

CoverSource coverSource(float imageWidth, float imageHeight, float targetWidth, float targetHeight,
                        float anchorX) noexcept
{
    CoverSource source;
    if (imageWidth <= 0 || imageHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) {
        return source;
    }
    // The larger ratio fills both directions and leaves an excess in one. A 1920 x 1080 picture on
    // a 1000 x 1000 target scales by 0.926, so the source is 1080 x 1080 and x is 840 * anchorX,
    // 420 for 0.5.
    const float scale = std::max(targetWidth / imageWidth, targetHeight / imageHeight);
    source.w = targetWidth / scale;
    source.h = targetHeight / scale;
    source.x = std::max(imageWidth - source.w, 0.0f) * std::clamp(anchorX, 0.0f, 1.0f);
    source.y = 0;
    return source;
}

void drawCover(const PixelRows& target, const Picture* picture, float anchorX) noexcept
{
    if (!usable(target)) {
        return;
    }
    if (picture == nullptr || picture->width <= 0 || picture->height <= 0 ||
        picture->pixels.size() < static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height)) {
        fillRows(target, kEmptyLayer);
        return;
    }
    const CoverSource cover = coverSource(static_cast<float>(picture->width), static_cast<float>(picture->height),
                                          static_cast<float>(target.width), static_cast<float>(target.height), anchorX);
    const SourceRows source{reinterpret_cast<const std::uint8_t*>(picture->pixels.data()), picture->width,
                            picture->height, static_cast<std::ptrdiff_t>(picture->width) * 4};
    const std::uint32_t empty = kEmptyLayer;
    std::uint8_t under[4];
    std::memcpy(under, &empty, 4);
    try {
        resample(source, SourceRect{cover.x, cover.y, cover.w, cover.h}, target, Kernel::Bicubic, under);
    } catch (const std::bad_alloc&) {
        // resample allocates before it writes its first pixel, so the target gets either the whole
        // picture or the flat colour.
        fillRows(target, kEmptyLayer);
    }
}

void drawBlur(const PixelRows& sharp, const PixelRows& blurred, int dpi) noexcept
{
    if (!usable(sharp) || !usable(blurred)) {
        return;
    }
    // The max keeps a side under 4 pixels from becoming 0. The whole source is mapped whatever the
    // remainder: 1002 columns become 250 of 4.008 each, so none is cut off.
    const int smallWidth = std::max(sharp.width / 4, 1);
    const int smallHeight = std::max(sharp.height / 4, 1);
    try {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(smallWidth) * static_cast<std::size_t>(smallHeight));
        const PixelRows small{reinterpret_cast<std::uint8_t*>(pixels.data()), smallWidth, smallHeight,
                              static_cast<std::ptrdiff_t>(smallWidth) * 4};
        resample(SourceRows{sharp.data, sharp.width, sharp.height, sharp.stride},
                 SourceRect{0, 0, static_cast<double>(sharp.width), static_cast<double>(sharp.height)}, small,
                 Kernel::Triangle, nullptr);
        // At 96 dpi the radius is 6 and sigma 3 on the small picture, which is about 12 pixels on
        // the full layer; at 192 dpi both double.
        const float radius = static_cast<float>(dpi) * 6.0f / 96.0f;
        boxBlur3(small.data, smallWidth, smallHeight, static_cast<int>(small.stride), gaussianBoxRadii(radius / 2.0f));
        // Two-tap bilinear clamped at the border samples what a mirror
        // would, so the edges do not fade.
        resample(SourceRows{small.data, smallWidth, smallHeight, small.stride},
                 SourceRect{0, 0, static_cast<double>(smallWidth), static_cast<double>(smallHeight)}, blurred,
                 Kernel::Triangle, nullptr);
    } catch (const std::bad_alloc&) {
        fillRows(blurred, kEmptyLayer);
    }
}

std::array<int, 3> gaussianBoxRadii(float sigma) noexcept
{
    std::array<int, 3> radii{0, 0, 0};
    // Written this way round, the test catches NaN as well as zero and negative values.
    if (!(sigma > 0.0f)) {
        return radii;
    }
    const double n = 3.0;
    const double s2 = static_cast<double>(sigma) * static_cast<double>(sigma);
    // The ideal box width is rarely a whole odd number, so the passes mix the odd widths below and
    // above it. For sigma 3, sqrt(37) floors to 6 and is lowered to 5, upper is 7, ideal is 1.5
    // and rounds to 2, which gives the radii 2, 2 and 3.
    int lower = static_cast<int>(std::floor(std::sqrt(12.0 * s2 / n + 1.0)));
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const double wl = lower;
    const double ideal = (12.0 * s2 - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    const int lowerCount = static_cast<int>(std::lround(ideal));
    for (int i = 0; i < 3; ++i) {
        radii[static_cast<std::size_t>(i)] = ((i < lowerCount ? lower : upper) - 1) / 2;
    }
    return radii;
}

void boxBlur3(std::uint8_t* pixels, int width, int height, int stride, const std::array<int, 3>& radii) noexcept
{
    if (pixels == nullptr || width <= 0 || height <= 0) {
        return;
    }
    const int longest = std::max(width, height);
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    try {
        in.resize(static_cast<std::size_t>(longest) * 4);
        out.resize(static_cast<std::size_t>(longest) * 4);
    } catch (...) {
        return;  // the picture stays as it is rather than the paint failing
    }
    for (int r : radii) {
        if (r <= 0) {
            continue;
        }
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            std::copy(row, row + width * 4, in.begin());
            blurLine(in.data(), row, width, r);
        }
        for (int x = 0; x < width; ++x) {
            std::uint8_t* column = pixels + x * 4;
            // A column is gathered into contiguous pixels, blurred and scattered back, because
            // blurLine steps by 4 bytes only.
            for (int y = 0; y < height; ++y) {
                std::copy_n(column + static_cast<std::ptrdiff_t>(y) * stride, 4, in.begin() + y * 4);
            }
            blurLine(in.data(), out.data(), height, r);
            for (int y = 0; y < height; ++y) {
                std::copy_n(out.begin() + y * 4, 4, column + static_cast<std::ptrdiff_t>(y) * stride);
            }
        }
    }
}

}  // namespace aw
