/*
 * Builds the window's frame from up to four weighted background layers and a foreground, and keeps
 * drawn layers for later frames. ensureSurfaces comes first: it fits the surfaces to the size and
 * DPI and draws the layers that have weight, while installLayer can supply pixels prepared
 * elsewhere. finishForeground then reduces the painted foreground to spans, and
 * composeWithForeground works through the frame row by row with them. The state they share is the
 * FrameCache, where a layer's key says what it was drawn from and all-zero weights say that a
 * blend is out of date.
 */
#include "ui/frame_cache.h"

#include "ui/background_pictures.h"
#include "ui/layer_drawing.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace aw {

void renderCover(Surface& target, const BackgroundSlot& slot) noexcept
{
    drawCover(surfaceRows(target), slot.image, slot.anchorX);
}

void renderBlur(const Surface& sharp, Surface& blurred, int dpi) noexcept
{
    drawBlur(surfaceRows(sharp), surfaceRows(blurred), dpi);
}

// Layers go down in index order, each over the result of those before it, so an alpha depends on
// the whole set of weights and not on its own weight alone.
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
        // At 255 the layer would hide what is below it completely, so a plain copy gives the same
        // pixels. In the other branch the last blend field is 0, which makes GDI use the constant
        // alpha and ignore the layer's alpha bytes.
        if (alphas[i] == 255) {
            ::BitBlt(target.dc.get(), 0, 0, target.width, target.height, layer->dc.get(), 0, 0, SRCCOPY);
        } else {
            // gdi32's own name for AlphaBlend, which msimg32.dll (not a
            // known DLL, so never linked) only forwards to.
            BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(alphas[i]), 0};
            ::GdiAlphaBlend(target.dc.get(), 0, 0, target.width, target.height, layer->dc.get(), 0, 0, layer->width,
                            layer->height, blend);
        }
    }
}

// The sum takes in only layers that have both a weight and pixels, so the share of a missing layer
// is spread over the others in proportion. The result points into the surfaces and must not
// outlive their pixels.
LayerBlend layerBlend(const std::array<const Surface*, 4>& layers, const std::array<double, 4>& weights) noexcept
{
    LayerBlend blend;
    double sum = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (weights[i] > 0.0 && layers[i] != nullptr && layers[i]->pixels != nullptr) {
            sum += weights[i];
        }
    }
    // With no usable layer the default blend is returned, which also keeps the division below away
    // from zero.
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
        // Three equal weights reach 85, 171 and 256, so the shares are 85, 86 and 85. Rounding
        // each share by itself would give 85 three times and lose one part.
        running += weights[i];
        const long long upTo = std::llround(running * 256.0 / sum);
        const long long share = upTo - given;
        given = upTo;
        // A very small weight can round to nothing: 0.001 beside 0.999 gives 0 and 256. The layer
        // is left out and its part goes to a later one.
        if (share <= 0) {
            continue;
        }
        blend.pixels[static_cast<std::size_t>(blend.count)] = static_cast<const std::uint8_t*>(layers[i]->pixels);
        blend.shares[static_cast<std::size_t>(blend.count)] = static_cast<std::uint16_t>(share);
        ++blend.count;
    }
    return blend;
}

// Works in place, so it must run once for each drawing of the foreground; a second run would
// multiply the colours by alpha again. valid is cleared first and set only at the very end, so an
// early return leaves a foreground that composeWithForeground refuses. The flush lets batched GDI
// drawing reach the bitmap before its memory is read.
void finishForeground(Foreground& foreground) noexcept
{
    foreground.valid = false;
    Surface& surface = foreground.surface;
    const int width = surface.width;
    const int height = surface.height;
    auto* pixels = static_cast<std::uint8_t*>(surface.pixels);
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // The caller sizes both arrays beforehand: a 100 by 50 surface needs 20000 bytes of inverse
    // alpha and 5000 of mask.
    if (pixels == nullptr || foreground.inverseAlpha.size() != bytes || foreground.mask.size() != bytes / 4) {
        return;
    }
    ::GdiFlush();
    SpanRows& covered = foreground.coveredSpans;
    SpanRows& masked = foreground.backdropSpans;
    std::vector<std::uint8_t> factor;
    // Growing the vectors can throw, and this function is noexcept. The handler drops the
    // half-built spans, but rows already handled stay premultiplied, so the foreground has to be
    // drawn again before another try.
    try {
        covered.clear();
        masked.clear();
        covered.rowStart.reserve(static_cast<std::size_t>(height) + 1);
        masked.rowStart.reserve(static_cast<std::size_t>(height) + 1);
        factor.resize(static_cast<std::size_t>(width) * 4);
        for (int y = 0; y < height; ++y) {
            // Stored before the row's own spans are added, so it is the index of the first one. An
            // empty row simply gets the same start as the row after it.
            covered.rowStart.push_back(static_cast<int>(covered.spans.size()));
            masked.rowStart.push_back(static_cast<int>(masked.spans.size()));
            const std::size_t rowOffset = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
            std::uint8_t* row = pixels + rowOffset;
            // A row of four pixels with alpha 0, 9, 9, 0 gives the one span {1, 3}; the end is
            // exclusive.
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
        // The closing entry lets the last row find its end at rowStart[y + 1] like the others.
        covered.rowStart.push_back(static_cast<int>(covered.spans.size()));
        masked.rowStart.push_back(static_cast<int>(masked.spans.size()));
    } catch (...) {
        covered.clear();
        masked.clear();
        return;
    }
    foreground.valid = true;
}

// One byte offset serves the frame, the layers and the foreground alike, so they must share the
// cache's width and height and have rows of width * 4 bytes without padding.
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
        // The order within a row matters: the sharp blend fills all of it, the blurred blend
        // replaces the glass parts, and the foreground goes on last because it mixes with what is
        // already there.
        blendSpan(sharp, frame + row, row, static_cast<int>(stride));
        for (int k = masked.rowStart[static_cast<std::size_t>(y)]; k < masked.rowStart[static_cast<std::size_t>(y) + 1];
             ++k) {
            // Spans count pixels but the kernels take bytes: {10, 30} starts 40 bytes into the row
            // and covers 80.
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
    // Records what the frame now shows, so that a later paint can tell whether the weights have
    // moved.
    cache.frameWeights = weights;
    ++cache.frameComposes;
}

namespace {

// The copies in installLayer and the shared offsets in composeWithForeground rely on this exact
// match of size.
bool layerSurfacesFit(const FrameCache& cache, std::size_t i) noexcept
{
    const Surface& sharp = cache.sharpLayers[i];
    const Surface& blurred = cache.blurredLayers[i];
    return sharp.valid() && blurred.valid() && sharp.width == cache.width && sharp.height == cache.height &&
           blurred.width == cache.width && blurred.height == cache.height;
}

// A layer that is merely stale keeps its surfaces and is drawn over, so new memory is requested
// only when the pair doesn't fit.
bool makeLayerSurfaces(FrameCache& cache, std::size_t i) noexcept
{
    return layerSurfacesFit(cache, i) || (createSurface(cache.sharpLayers[i], cache.width, cache.height) &&
                                          createSurface(cache.blurredLayers[i], cache.width, cache.height));
}

// Call it only once both surfaces hold the new pixels, since it declares them current. Both blends
// may contain the layer's old pixels, so their weights go back to zero.
void keyLayer(FrameCache& cache, std::size_t i, const BackgroundSlot& slot) noexcept
{
    cache.layerKeys[i] = LayerKey{slot.image, slot.anchorX, false};
    cache.blurredWeights = {0.0, 0.0, 0.0, 0.0};
    cache.frameWeights = {0.0, 0.0, 0.0, 0.0};
}

}  // namespace

// The picture is compared by address, not by content. A picture replaced at the same address is
// noticed only through the stale flag.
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
            // The key may still match the slot's picture and anchor, so the flag is what says that
            // the pixels are gone.
            cache.layerKeys[i].stale = true;
        }
        ++cache.rebuilds;
    }
    for (std::size_t i = 0; i < 4 && cache.valid; ++i) {
        // Layers without weight are passed over even when stale, which keeps a resize from drawing
        // all four at once.
        if (!(weights[i] > 0.0) || layerReady(cache, static_cast<int>(i), slots[i])) {
            continue;
        }
        if (!makeLayerSurfaces(cache, i)) {
            // With valid false, layerReady and installLayer refuse as well.
            cache.valid = false;
            break;
        }
        // The blur reads the sharp surface, so the cover must be drawn before it, and the key is
        // written last.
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
    // A layer prepared elsewhere can arrive after the window has changed size or DPI, or after the
    // same layer was drawn here. Both cases are turned away before any surface is touched.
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
    // Both sources must hold width * height pixels with no gap between rows, as each is copied in
    // one block.
    std::memcpy(cache.sharpLayers[i].pixels, sharp, bytes);
    std::memcpy(cache.blurredLayers[i].pixels, blurred, bytes);
    keyLayer(cache, i, slot);
    ++cache.layerInstalls[i];
    return true;
}

}  // namespace aw
