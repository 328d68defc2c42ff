// The painter's cached surfaces: the four background layers drawn once per
// size, their blurred copies, the blurred blend, the foreground and the frame.
#pragma once

#include "common/gdiplus_resource.h"
#include "ui/layer_drawing.h"

#include <array>
#include <cstdint>
#include <vector>

namespace aw {

struct BackgroundSlot;

// One off-screen 32-bit picture that GDI and GDI+ both draw on: a top-down
// DIB section selected into a memory DC, and a GDI+ bitmap over its pixels.
struct Surface {
    UniqueMemoryDc dc;
    GdipImage bitmap;  // wraps the DIB's pixels, no copy
    UniqueBitmap dib;
    HGDIOBJ previousObject = nullptr;
    void* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Set only on the foreground: its pixels carry straight alpha over
    // transparency, and a glass card marks here (one byte per pixel) where
    // the blurred backdrop shows instead of copying it in.
    std::uint8_t* backdropMask = nullptr;

    Surface() = default;
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool valid() const noexcept { return dc && bitmap && dib && previousObject != nullptr; }
    Gdiplus::GpBitmap* gpBitmap() const noexcept { return asBitmap(bitmap); }
};

// withAlpha makes GDI+ keep and blend the alpha byte (straight alpha).
bool createSurface(Surface& surface, int width, int height, bool withAlpha = false) noexcept;
void releaseSurface(Surface& surface) noexcept;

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

// A surface's pixels as plain rows, after GDI's pending work on them is done.
PixelRows surfaceRows(const Surface& surface) noexcept;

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

// The blend alpha of each layer in composeLayers' order: 255 copies, 0 skips.
std::array<int, 4> layerBlendAlphas(const std::array<double, 4>& weights) noexcept;

// The blend of composeLayers over raw rows of 32-bit pixels, with integer
// weights, for one row span; weights at rest (one exactly 1.0) copy.
struct LayerBlend {
    std::array<const std::uint8_t*, 4> pixels{};  // base of each layer with a share
    std::array<std::uint16_t, 4> shares{};         // out of 256
    int count = 0;
};
LayerBlend layerBlend(const std::array<const Surface*, 4>& layers, const std::array<double, 4>& weights) noexcept;
void blendSpan(const LayerBlend& blend, std::uint8_t* out, std::ptrdiff_t offset, int bytes) noexcept;

// out = over + under * (255 - alpha) / 255 per byte, over premultiplied.
void compositeOverSpan(std::uint8_t* out, const std::uint8_t* over, const std::uint8_t* inverseAlpha,
                       int bytes) noexcept;

// Turns the drawn foreground (straight alpha) into premultiplied pixels and
// collects its masks' spans.
void finishForeground(Foreground& foreground) noexcept;

// The frame from the layers and the foreground: the sharp blend, the blurred
// blend inside the glass, then the foreground over both.
void composeWithForeground(FrameCache& cache, const std::array<double, 4>& weights) noexcept;

}  // namespace aw
