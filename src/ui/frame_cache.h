// The painter's cached surfaces: the four background layers drawn once per
// size, their blurred copies, the blurred blend, the foreground and the frame.
#pragma once

#include "ui/blend_kernels.h"
#include "ui/surface.h"

#include <array>
#include <cstdint>
#include <vector>

namespace aw {

struct BackgroundSlot;
struct Picture;

struct LayerKey {
    const Picture* image = nullptr;
    float anchorX = 0.0f;
    bool stale = true;  // not drawn at this size yet, or its picture was replaced
};

// Runs of pixels [x0, x1) of one row.
struct PixelSpan {
    int x0 = 0;
    int x1 = 0;
};

// Per row, the spans where something is set; rowStart has height + 1 entries.
struct SpanRows {
    std::vector<PixelSpan> spans;
    std::vector<int> rowStart;

    void clear() noexcept
    {
        spans.clear();
        rowStart.clear();
    }
};

// Everything drawn over the backgrounds (veil, shadows, glass, text, icons,
// pictures), kept premultiplied so that a frame is the background blend, the
// blurred blend where glass shows it, and this layer composited over both.
struct Foreground {
    Surface surface;
    std::vector<std::uint8_t> mask;          // 1 where glass shows the blurred backdrop
    std::vector<std::uint8_t> inverseAlpha;  // 255 - alpha, repeated for each byte of a pixel
    SpanRows backdropSpans;                  // rows of mask
    SpanRows coveredSpans;                   // rows of pixels with alpha above 0
    bool valid = false;
};

struct FrameCache {
    std::array<Surface, 4> sharpLayers;
    std::array<Surface, 4> blurredLayers;
    std::array<LayerKey, 4> layerKeys{};
    Surface frame;
    Surface blurredFrame;  // made on first use
    Foreground foreground;
    int width = 0;
    int height = 0;
    int dpi = 0;
    std::array<double, 4> blurredWeights{};  // all zero: blurredFrame not composed
    std::array<double, 4> frameWeights{};    // all zero: frame not composed from the foreground
    bool contentStale = true;                // the foreground no longer shows the window's state
    bool valid = false;

    // How often the costly work ran; read by tests and the benchmark.
    std::uint64_t rebuilds = 0;
    std::array<std::uint64_t, 4> layerDraws{};     // drawn here, on the UI thread
    std::array<std::uint64_t, 4> layerInstalls{};  // prepared elsewhere and taken in
    std::uint64_t foregroundDraws = 0;
    std::uint64_t frameComposes = 0;

    FrameCache() = default;
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;
};

// Whoever changes what the window shows marks it (the window's repaint does);
// a paint with nothing marked, the same size and the same blend weights only
// copies the finished frame to the window.
inline void markContentChanged(FrameCache& cache) noexcept
{
    cache.contentStale = true;
}

// True when the frame's surfaces exist and every layer with a share in
// `weights` is drawn for this size and DPI and the slot's picture. A new size
// or DPI makes every layer stale; only those the frame shows are drawn at
// once, the others wait for installLayer or a later frame that shows them.
bool ensureSurfaces(FrameCache& cache, int width, int height, int dpi, const std::array<BackgroundSlot, 4>& slots,
                    const std::array<double, 4>& weights) noexcept;

// Layer i is drawn for the cache's size and DPI from this slot.
bool layerReady(const FrameCache& cache, int index, const BackgroundSlot& slot) noexcept;

// Takes in layer i drawn elsewhere (rows of width x height pixels) when the
// cache still wants it: same size and DPI, and not drawn already.
bool installLayer(FrameCache& cache, int index, const BackgroundSlot& slot, int width, int height, int dpi,
                  const std::uint32_t* sharp, const std::uint32_t* blurred) noexcept;

// The cover rule and the blur on the cache's surfaces.
void renderCover(Surface& target, const BackgroundSlot& slot) noexcept;
void renderBlur(const Surface& sharp, Surface& blurred, int dpi) noexcept;

inline std::array<const Surface*, 4> layerPointers(const std::array<Surface, 4>& layers) noexcept
{
    return {&layers[0], &layers[1], &layers[2], &layers[3]};
}

// Weighted average of the layers with constant-alpha blits only.
void composeLayers(Surface& target, const std::array<const Surface*, 4>& layers,
                   const std::array<double, 4>& weights) noexcept;

// The same blend for blendSpan: the layers' pixels and integer weights.
LayerBlend layerBlend(const std::array<const Surface*, 4>& layers, const std::array<double, 4>& weights) noexcept;

// Turns the drawn foreground (straight alpha) into premultiplied pixels and
// collects its masks' spans.
void finishForeground(Foreground& foreground) noexcept;

// The frame from the layers and the foreground: the sharp blend, the blurred
// blend inside the glass, then the foreground over both.
void composeWithForeground(FrameCache& cache, const std::array<double, 4>& weights) noexcept;

}  // namespace aw
