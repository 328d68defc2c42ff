#include "ui/frame_cache.h"

#include "ui/background_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace aw {

using namespace Gdiplus;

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

PixelRows surfaceRows(const Surface& surface) noexcept
{
    if (surface.pixels == nullptr) {
        return {};
    }
    ::GdiFlush();
    return PixelRows{static_cast<std::uint8_t*>(surface.pixels), surface.width, surface.height,
                     static_cast<std::ptrdiff_t>(surface.width) * 4};
}

void renderCover(Surface& target, const BackgroundSlot& slot) noexcept
{
    drawCover(surfaceRows(target), slot.image, slot.anchorX);
}

void renderBlur(const Surface& sharp, Surface& blurred, int dpi) noexcept
{
    drawBlur(surfaceRows(sharp), surfaceRows(blurred), dpi);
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

namespace {

bool layerSurfacesFit(const FrameCache& cache, std::size_t i) noexcept
{
    const Surface& sharp = cache.sharpLayers[i];
    const Surface& blurred = cache.blurredLayers[i];
    return sharp.valid() && blurred.valid() && sharp.width == cache.width && sharp.height == cache.height &&
           blurred.width == cache.width && blurred.height == cache.height;
}

bool makeLayerSurfaces(FrameCache& cache, std::size_t i) noexcept
{
    return layerSurfacesFit(cache, i) || (createSurface(cache.sharpLayers[i], cache.width, cache.height) &&
                                          createSurface(cache.blurredLayers[i], cache.width, cache.height));
}

void keyLayer(FrameCache& cache, std::size_t i, const BackgroundSlot& slot) noexcept
{
    cache.layerKeys[i] = LayerKey{slot.image, slot.anchorX, false};
    cache.blurredWeights = {0.0, 0.0, 0.0, 0.0};
    cache.frameWeights = {0.0, 0.0, 0.0, 0.0};
}

}  // namespace

bool layerReady(const FrameCache& cache, int index, const BackgroundSlot& slot) noexcept
{
    if (index < 0 || index > 3 || !cache.valid) {
        return false;
    }
    const auto i = static_cast<std::size_t>(index);
    const LayerKey& key = cache.layerKeys[i];
    return !key.stale && key.image == slot.image && key.anchorX == slot.anchorX && layerSurfacesFit(cache, i);
}

bool ensureSurfaces(FrameCache& cache, int width, int height, int dpi, const std::array<BackgroundSlot, 4>& slots,
                    const std::array<double, 4>& weights) noexcept
{
    if (width != cache.width || height != cache.height || dpi != cache.dpi) {
        cache.width = width;
        cache.height = height;
        cache.dpi = dpi;
        // The blurred blend is made when first used (only frames drawn
        // without the foreground use it); untouched memory costs nothing.
        releaseSurface(cache.blurredFrame);
        cache.valid = createSurface(cache.frame, width, height);
        cache.foreground.valid = false;
        cache.contentStale = true;
        cache.frameWeights = {0.0, 0.0, 0.0, 0.0};
        cache.blurredWeights = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < 4; ++i) {
            // The old size's layers are of no use any more; the memory goes now.
            releaseSurface(cache.sharpLayers[i]);
            releaseSurface(cache.blurredLayers[i]);
            cache.layerKeys[i].stale = true;
        }
        ++cache.rebuilds;
    }
    for (std::size_t i = 0; i < 4 && cache.valid; ++i) {
        if (!(weights[i] > 0.0) || layerReady(cache, static_cast<int>(i), slots[i])) {
            continue;
        }
        if (!makeLayerSurfaces(cache, i)) {
            cache.valid = false;
            break;
        }
        renderCover(cache.sharpLayers[i], slots[i]);
        renderBlur(cache.sharpLayers[i], cache.blurredLayers[i], dpi);
        keyLayer(cache, i, slots[i]);
        ++cache.layerDraws[i];
    }
    return cache.valid;
}

bool installLayer(FrameCache& cache, int index, const BackgroundSlot& slot, int width, int height, int dpi,
                  const std::uint32_t* sharp, const std::uint32_t* blurred) noexcept
{
    if (index < 0 || index > 3 || !cache.valid || width != cache.width || height != cache.height || dpi != cache.dpi ||
        sharp == nullptr || blurred == nullptr || layerReady(cache, index, slot)) {
        return false;
    }
    const auto i = static_cast<std::size_t>(index);
    if (!makeLayerSurfaces(cache, i)) {
        return false;  // the layer is drawn when a frame shows it
    }
    ::GdiFlush();
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::memcpy(cache.sharpLayers[i].pixels, sharp, bytes);
    std::memcpy(cache.blurredLayers[i].pixels, blurred, bytes);
    keyLayer(cache, i, slot);
    ++cache.layerInstalls[i];
    return true;
}

}  // namespace aw
