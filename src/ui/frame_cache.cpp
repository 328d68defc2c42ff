#include "ui/frame_cache.h"

#include "common/gdiplus_effect.h"
#include "shell/window_state.h"
#include "ui/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace aw {

using namespace Gdiplus;

namespace {

constexpr ARGB kEmptyLayer = 0xFFEAF0F2;

bool sameSlot(const LayerKey& key, const BackgroundSlot& slot) noexcept
{
    return !key.stale && key.image == slot.image && key.anchorX == slot.anchorX;
}

// One line of n pixels (4 bytes each, contiguous) through a box of radius r.
void blurLine(const std::uint8_t* in, std::uint8_t* out, int n, int r) noexcept
{
    const int window = 2 * r + 1;
    const int last = n - 1;
    for (int c = 0; c < 4; ++c) {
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

Surface::~Surface()
{
    releaseSurface(*this);
}

void releaseSurface(Surface& surface) noexcept
{
    surface.bitmap.reset();
    if (surface.dc && surface.previousObject != nullptr) {
        ::SelectObject(surface.dc.get(), surface.previousObject);
    }
    surface.previousObject = nullptr;
    surface.dib.reset();
    surface.dc.reset();
    surface.pixels = nullptr;
    surface.backdropMask = nullptr;
    surface.width = 0;
    surface.height = 0;
}

bool createSurface(Surface& surface, int width, int height, bool withAlpha) noexcept
{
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
    HGDIOBJ previous = ::SelectObject(surface.dc.get(), surface.dib.get());
    if (previous == nullptr || previous == HGDI_ERROR) {
        releaseSurface(surface);
        return false;
    }
    surface.previousObject = previous;
    GpBitmap* bitmap = nullptr;
    const PixelFormat format = withAlpha ? PixelFormat32bppARGB : PixelFormat32bppRGB;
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

CoverSource coverSource(float imageWidth, float imageHeight, float targetWidth, float targetHeight,
                        float anchorX) noexcept
{
    CoverSource source;
    if (imageWidth <= 0 || imageHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) {
        return source;
    }
    const float scale = std::max(targetWidth / imageWidth, targetHeight / imageHeight);
    source.w = targetWidth / scale;
    source.h = targetHeight / scale;
    source.x = std::max(imageWidth - source.w, 0.0f) * std::clamp(anchorX, 0.0f, 1.0f);
    source.y = 0;
    return source;
}

void renderCover(Surface& target, const BackgroundSlot& slot, int width, int height) noexcept
{
    Gfx gfx(target.bitmap.get());
    if (!gfx) {
        return;
    }
    gfx.note(gdip::GdipGraphicsClear(gfx.get(), kEmptyLayer));
    if (slot.image == nullptr) {
        return;
    }
    UINT imageWidth = 0;
    UINT imageHeight = 0;
    gfx.note(gdip::GdipGetImageWidth(slot.image, &imageWidth));
    gfx.note(gdip::GdipGetImageHeight(slot.image, &imageHeight));
    if (imageWidth == 0 || imageHeight == 0) {
        return;
    }
    const CoverSource source = coverSource(static_cast<float>(imageWidth), static_cast<float>(imageHeight),
                                           static_cast<float>(width), static_cast<float>(height), slot.anchorX);
    gfx.note(gdip::GdipSetInterpolationMode(gfx.get(), InterpolationModeHighQualityBicubic));
    gfx.note(gdip::GdipDrawImageRectRect(gfx.get(), slot.image, 0.0f, 0.0f, static_cast<float>(width),
                                         static_cast<float>(height), source.x, source.y, source.w, source.h,
                                         UnitPixel, nullptr, nullptr, nullptr));
}

std::array<int, 3> gaussianBoxRadii(float sigma) noexcept
{
    std::array<int, 3> radii{0, 0, 0};
    if (!(sigma > 0.0f)) {
        return radii;
    }
    const double n = 3.0;
    const double s2 = static_cast<double>(sigma) * static_cast<double>(sigma);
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

void renderBlur(const Surface& sharp, Surface& blurred, int width, int height, int dpi) noexcept
{
    const int smallWidth = std::max(width / 4, 1);
    const int smallHeight = std::max(height / 4, 1);
    GdipImage small;
    GpBitmap* created = nullptr;
    if (gdip::GdipCreateBitmapFromScan0(smallWidth, smallHeight, 0, PixelFormat32bppARGB, nullptr, &created) != Ok ||
        created == nullptr) {
        return;
    }
    small.reset(created);
    ::GdiFlush();
    {
        Gfx down(small.get());
        if (!down) {
            return;
        }
        down.note(gdip::GdipSetInterpolationMode(down.get(), InterpolationModeHighQualityBilinear));
        down.note(gdip::GdipDrawImageRectRect(down.get(), sharp.bitmap.get(), 0.0f, 0.0f,
                                              static_cast<float>(smallWidth), static_cast<float>(smallHeight), 0.0f,
                                              0.0f, static_cast<float>(width), static_cast<float>(height), UnitPixel,
                                              nullptr, nullptr, nullptr));
    }

    const float radius = static_cast<float>(dpi) * 6.0f / 96.0f;
    bool blurredByEffect = false;
    GdipEffect effect = GdipEffect::createBlur();
    if (effect && effect.setBlur(GdipBlurParams{radius, FALSE}) == Ok) {
        blurredByEffect = effect.applyTo(created) == Ok;
    }
    if (!blurredByEffect) {
        // Without the platform's effect the glass would show a sharp picture;
        // three box passes give the same Gaussian-like softness.
        const GpRect all{0, 0, smallWidth, smallHeight};
        BitmapData data{};
        if (gdip::GdipBitmapLockBits(created, &all, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB,
                                     &data) == Ok) {
            boxBlur3(static_cast<std::uint8_t*>(data.Scan0), smallWidth, smallHeight, data.Stride,
                     gaussianBoxRadii(radius / 2.0f));
            gdip::GdipBitmapUnlockBits(created, &data);
        }
    }

    Gfx up(blurred.bitmap.get());
    if (!up) {
        return;
    }
    GdipImageAttributes attributes;
    up.note(gdip::GdipCreateImageAttributes(attributes.put()));
    if (attributes) {
        // Mirrored edges, so the border does not fade towards black.
        up.note(gdip::GdipSetImageAttributesWrapMode(attributes.get(), WrapModeTileFlipXY, 0xFF000000, FALSE));
    }
    up.note(gdip::GdipSetInterpolationMode(up.get(), InterpolationModeHighQualityBilinear));
    up.note(gdip::GdipDrawImageRectRect(up.get(), small.get(), 0.0f, 0.0f, static_cast<float>(width),
                                        static_cast<float>(height), 0.0f, 0.0f, static_cast<float>(smallWidth),
                                        static_cast<float>(smallHeight), UnitPixel, attributes.get(), nullptr,
                                        nullptr));
    up.note(gdip::GdipFlush(up.get(), FlushIntentionSync));
}

std::array<int, 4> layerBlendAlphas(const std::array<double, 4>& weights) noexcept
{
    std::array<int, 4> alphas{0, 0, 0, 0};
    double sum = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(weights[i] > 0.0)) {
            continue;
        }
        sum += weights[i];
        const long long a = std::llround(weights[i] * 255.0 / sum);  // halves away from zero
        alphas[i] = static_cast<int>(a & 0xFF);
    }
    return alphas;
}

void composeLayers(Surface& target, const std::array<const Surface*, 4>& layers,
                   const std::array<double, 4>& weights) noexcept
{
    if (!target.dc) {
        return;
    }
    const std::array<int, 4> alphas = layerBlendAlphas(weights);
    for (std::size_t i = 0; i < 4; ++i) {
        const Surface* layer = layers[i];
        if (alphas[i] == 0 || layer == nullptr || !layer->dc) {
            continue;
        }
        if (alphas[i] == 255) {
            ::BitBlt(target.dc.get(), 0, 0, target.width, target.height, layer->dc.get(), 0, 0, SRCCOPY);
        } else {
            BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(alphas[i]), 0};
            ::AlphaBlend(target.dc.get(), 0, 0, target.width, target.height, layer->dc.get(), 0, 0, layer->width,
                         layer->height, blend);
        }
    }
}

LayerBlend layerBlend(const std::array<const Surface*, 4>& layers, const std::array<double, 4>& weights) noexcept
{
    LayerBlend blend;
    double sum = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (weights[i] > 0.0 && layers[i] != nullptr && layers[i]->pixels != nullptr) {
            sum += weights[i];
        }
    }
    if (!(sum > 0.0)) {
        return blend;
    }
    // Shares rounded on the running total, so they always add up to 256.
    double running = 0.0;
    long long given = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(weights[i] > 0.0) || layers[i] == nullptr || layers[i]->pixels == nullptr) {
            continue;
        }
        running += weights[i];
        const long long upTo = std::llround(running * 256.0 / sum);
        const long long share = upTo - given;
        given = upTo;
        if (share <= 0) {
            continue;
        }
        blend.pixels[static_cast<std::size_t>(blend.count)] = static_cast<const std::uint8_t*>(layers[i]->pixels);
        blend.shares[static_cast<std::size_t>(blend.count)] = static_cast<std::uint16_t>(share);
        ++blend.count;
    }
    return blend;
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

// The next pixel from x with alpha above 0 (or width); two at a time
// through the empty stretches, which are most of the picture.
int skipTransparent(const std::uint8_t* row, int x, int width) noexcept
{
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

// Straight to premultiplied over n pixels, and 255 - alpha into every byte
// of inverse; word and byte loops the optimiser can widen.
void premultiply(std::uint8_t* pixels, std::uint8_t* inverse, std::uint8_t* factor, int n) noexcept
{
    for (int k = 0; k < n; ++k) {
        std::uint32_t p;
        std::memcpy(&p, pixels + k * 4, 4);
        const std::uint32_t a = p >> 24;
        const std::uint32_t i = 255u - a;
        const std::uint32_t inverseWord = i | (i << 8) | (i << 16) | (i << 24);
        const std::uint32_t factorWord = a | (a << 8) | (a << 16) | 0xFF000000u;
        std::memcpy(inverse + k * 4, &inverseWord, 4);
        std::memcpy(factor + k * 4, &factorWord, 4);
    }
    for (int i = 0; i < n * 4; ++i) {
        const std::uint16_t t = static_cast<std::uint16_t>(pixels[i] * factor[i] + 128);
        pixels[i] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
    }
}

}  // namespace

void finishForeground(Foreground& foreground) noexcept
{
    foreground.valid = false;
    Surface& surface = foreground.surface;
    const int width = surface.width;
    const int height = surface.height;
    auto* pixels = static_cast<std::uint8_t*>(surface.pixels);
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (pixels == nullptr || foreground.inverseAlpha.size() != bytes || foreground.mask.size() != bytes / 4) {
        return;
    }
    ::GdiFlush();
    SpanRows& covered = foreground.coveredSpans;
    SpanRows& masked = foreground.backdropSpans;
    std::vector<std::uint8_t> factor;
    try {
        covered.clear();
        masked.clear();
        covered.rowStart.reserve(static_cast<std::size_t>(height) + 1);
        masked.rowStart.reserve(static_cast<std::size_t>(height) + 1);
        factor.resize(static_cast<std::size_t>(width) * 4);
        for (int y = 0; y < height; ++y) {
            covered.rowStart.push_back(static_cast<int>(covered.spans.size()));
            masked.rowStart.push_back(static_cast<int>(masked.spans.size()));
            const std::size_t rowOffset = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
            std::uint8_t* row = pixels + rowOffset;
            for (int x = skipTransparent(row, 0, width); x < width; x = skipTransparent(row, x, width)) {
                const int start = x;
                x = skipCovered(row, x, width);
                premultiply(row + start * 4, foreground.inverseAlpha.data() + rowOffset + start * 4, factor.data(),
                            x - start);
                covered.spans.push_back(PixelSpan{start, x});
            }
            const std::uint8_t* maskRow = foreground.mask.data() + rowOffset / 4;
            for (int x = skipUnmasked(maskRow, 0, width); x < width; x = skipUnmasked(maskRow, x, width)) {
                const int start = x;
                x = skipMasked(maskRow, x, width);
                masked.spans.push_back(PixelSpan{start, x});
            }
        }
        covered.rowStart.push_back(static_cast<int>(covered.spans.size()));
        masked.rowStart.push_back(static_cast<int>(masked.spans.size()));
    } catch (...) {
        covered.clear();
        masked.clear();
        return;
    }
    foreground.valid = true;
}

void composeWithForeground(FrameCache& cache, const std::array<double, 4>& weights) noexcept
{
    Foreground& foreground = cache.foreground;
    if (!foreground.valid || cache.frame.pixels == nullptr) {
        return;
    }
    ::GdiFlush();
    const LayerBlend sharp = layerBlend(layerPointers(cache.sharpLayers), weights);
    const LayerBlend blurred = layerBlend(layerPointers(cache.blurredLayers), weights);
    auto* frame = static_cast<std::uint8_t*>(cache.frame.pixels);
    const auto* over = static_cast<const std::uint8_t*>(foreground.surface.pixels);
    const std::uint8_t* inverse = foreground.inverseAlpha.data();
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(cache.width) * 4;
    const auto& masked = foreground.backdropSpans;
    const auto& covered = foreground.coveredSpans;
    for (int y = 0; y < cache.height; ++y) {
        const std::ptrdiff_t row = y * stride;
        blendSpan(sharp, frame + row, row, static_cast<int>(stride));
        for (int k = masked.rowStart[static_cast<std::size_t>(y)]; k < masked.rowStart[static_cast<std::size_t>(y) + 1];
             ++k) {
            const PixelSpan span = masked.spans[static_cast<std::size_t>(k)];
            const std::ptrdiff_t at = row + span.x0 * 4;
            blendSpan(blurred, frame + at, at, (span.x1 - span.x0) * 4);
        }
        for (int k = covered.rowStart[static_cast<std::size_t>(y)];
             k < covered.rowStart[static_cast<std::size_t>(y) + 1]; ++k) {
            const PixelSpan span = covered.spans[static_cast<std::size_t>(k)];
            const std::ptrdiff_t at = row + span.x0 * 4;
            compositeOverSpan(frame + at, over + at, inverse + at, (span.x1 - span.x0) * 4);
        }
    }
    cache.frameWeights = weights;
    ++cache.frameComposes;
}

bool ensureSurfaces(FrameCache& cache, int width, int height, int dpi,
                    const std::array<BackgroundSlot, 4>& slots) noexcept
{
    const bool rebuild = width != cache.width || height != cache.height || dpi != cache.dpi;
    if (rebuild) {
        cache.width = width;
        cache.height = height;
        cache.dpi = dpi;
        const bool frameMade = createSurface(cache.frame, width, height);
        const bool blurredMade = createSurface(cache.blurredFrame, width, height);
        cache.valid = frameMade && blurredMade;
        cache.foreground.valid = false;
        cache.contentStale = true;
        cache.frameWeights = {0.0, 0.0, 0.0, 0.0};
        ++cache.rebuilds;
    }
    for (std::size_t i = 0; i < 4 && cache.valid; ++i) {
        if (rebuild) {
            if (!createSurface(cache.sharpLayers[i], width, height) ||
                !createSurface(cache.blurredLayers[i], width, height)) {
                cache.valid = false;
                break;
            }
        } else if (sameSlot(cache.layerKeys[i], slots[i])) {
            continue;
        }
        renderCover(cache.sharpLayers[i], slots[i], width, height);
        renderBlur(cache.sharpLayers[i], cache.blurredLayers[i], width, height, dpi);
        cache.layerKeys[i] = LayerKey{slots[i].image, slots[i].anchorX, false};
        cache.blurredWeights = {0.0, 0.0, 0.0, 0.0};
        cache.frameWeights = {0.0, 0.0, 0.0, 0.0};
        ++cache.layerDraws[i];
    }
    return cache.valid;
}

}  // namespace aw
