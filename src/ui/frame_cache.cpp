#include "ui/frame_cache.h"

#include "common/gdiplus_effect.h"
#include "shell/window_state.h"
#include "ui/drawing.h"

#include <algorithm>
#include <cmath>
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
    surface.width = 0;
    surface.height = 0;
}

bool createSurface(Surface& surface, int width, int height) noexcept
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
    if (gdip::GdipCreateBitmapFromScan0(width, height, 4 * width, PixelFormat32bppRGB, static_cast<BYTE*>(pixels),
                                        &bitmap) != Ok ||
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
        ++cache.layerDraws[i];
    }
    return cache.valid;
}

}  // namespace aw
