// The painter's cached surfaces: the four background layers drawn once per
// size, their blurred copies, the blurred blend and the frame.
#pragma once

#include "common/gdiplus_resource.h"

#include <array>
#include <cstdint>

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

    Surface() = default;
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool valid() const noexcept { return dc && bitmap && dib && previousObject != nullptr; }
    Gdiplus::GpBitmap* gpBitmap() const noexcept { return asBitmap(bitmap); }
};

bool createSurface(Surface& surface, int width, int height) noexcept;
void releaseSurface(Surface& surface) noexcept;

struct LayerKey {
    Gdiplus::GpImage* image = nullptr;
    float anchorX = 0.0f;
    bool stale = true;  // drawn from nothing yet, or its picture was replaced
};

struct FrameCache {
    std::array<Surface, 4> sharpLayers;
    std::array<Surface, 4> blurredLayers;
    std::array<LayerKey, 4> layerKeys{};
    Surface frame;
    Surface blurredFrame;
    int width = 0;
    int height = 0;
    int dpi = 0;
    std::array<double, 4> blurredWeights{};  // all zero: blurredFrame not composed
    bool valid = false;

    // How often the costly work ran; read by tests and the benchmark.
    std::uint64_t rebuilds = 0;
    std::array<std::uint64_t, 4> layerDraws{};

    FrameCache() = default;
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;
};

// True when every surface exists and is drawn. Rebuilds everything on a new
// size or DPI; otherwise redraws only slots whose picture changed.
bool ensureSurfaces(FrameCache& cache, int width, int height, int dpi,
                    const std::array<BackgroundSlot, 4>& slots) noexcept;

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

void renderCover(Surface& target, const BackgroundSlot& slot, int width, int height) noexcept;
void renderBlur(const Surface& sharp, Surface& blurred, int width, int height, int dpi) noexcept;

// Weighted average of the layers with constant-alpha blits only.
void composeLayers(Surface& target, const std::array<const Surface*, 4>& layers,
                   const std::array<double, 4>& weights) noexcept;

// The blend alpha of each layer in composeLayers' order: 255 copies, 0 skips.
std::array<int, 4> layerBlendAlphas(const std::array<double, 4>& weights) noexcept;

// Box radii of three passes that together approximate a Gaussian.
std::array<int, 3> gaussianBoxRadii(float sigma) noexcept;

// In place, 32-bit pixels, edges clamped.
void boxBlur3(std::uint8_t* pixels, int width, int height, int stride, const std::array<int, 3>& radii) noexcept;

}  // namespace aw
