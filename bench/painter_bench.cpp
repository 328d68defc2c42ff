// What a frame costs, next to references measured in the same run, at
// 1152 x 648 and 2560 x 1440: a steady frame, a crossfade frame, a frame
// whose content changed, the rebuild after a resize against drawing all four
// layers the way the launcher did before (GDI+ cover draw and blur for every
// slot), and the slowest frame of a full crossfade to each season once the
// preparation thread has made every layer ready. Prints medians and ratios.
#include "bench_timing.h"
#include "common/gdiplus_resource.h"
#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/drawing.h"
#include "ui/frame_cache.h"
#include "ui/layer_drawing.h"
#include "ui/painter.h"
#include "ui/picture_file.h"
#include "ui/picture_preparation.h"
#include "ui/surface.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace aw;
using namespace Gdiplus;

using bench::nowMs;

double timeOnce(const std::function<void()>& body)
{
    ::GdiFlush();
    const double start = nowMs();
    body();
    ::GdiFlush();
    return nowMs() - start;
}

double median(int runs, const std::function<void()>& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(timeOnce(body));
    }
    return bench::median(std::move(times));
}

std::wstring windowsPath(std::string host)
{
    for (char& c : host) {
        if (c == '/') {
            c = '\\';
        }
    }
    const std::string full = host.front() == '\\' ? "Z:" + host : host;
    return std::wstring(full.begin(), full.end());
}

void row(const char* what, double value, double floor, const char* floorWhat)
{
    std::printf("  %-24s %8.2f ms   against %8.2f ms (%s)   ratio %5.2f\n", what, value, floor, floorWhat,
                value / floor);
}

// The layer pair as the launcher drew it before: GDI+'s bicubic cover draw,
// then a GDI+ downscale, three box passes and a GDI+ upscale with mirrored
// edges. Kept here only as the reference the rebuild is measured against.
void referenceLayerPair(GpImage* picture, float anchorX, Surface& sharp, Surface& blurred, int width, int height)
{
    {
        Gfx gfx(sharp.bitmap.get());
        gfx.note(gdip::GdipGraphicsClear(gfx.get(), kEmptyLayer));
        UINT w = 0;
        UINT h = 0;
        gdip::GdipGetImageWidth(picture, &w);
        gdip::GdipGetImageHeight(picture, &h);
        const CoverSource source = coverSource(static_cast<float>(w), static_cast<float>(h), static_cast<float>(width),
                                               static_cast<float>(height), anchorX);
        gfx.note(gdip::GdipSetInterpolationMode(gfx.get(), InterpolationModeHighQualityBicubic));
        gfx.note(gdip::GdipDrawImageRectRect(gfx.get(), picture, 0.0f, 0.0f, static_cast<float>(width),
                                             static_cast<float>(height), source.x, source.y, source.w, source.h,
                                             UnitPixel, nullptr, nullptr, nullptr));
    }
    const int smallWidth = std::max(width / 4, 1);
    const int smallHeight = std::max(height / 4, 1);
    GpBitmap* created = nullptr;
    gdip::GdipCreateBitmapFromScan0(smallWidth, smallHeight, 0, PixelFormat32bppARGB, nullptr, &created);
    GdipImage small(created);
    ::GdiFlush();
    {
        Gfx down(small.get());
        down.note(gdip::GdipSetInterpolationMode(down.get(), InterpolationModeHighQualityBilinear));
        down.note(gdip::GdipDrawImageRectRect(
            down.get(), sharp.bitmap.get(), 0.0f, 0.0f, static_cast<float>(smallWidth), static_cast<float>(smallHeight),
            0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), UnitPixel, nullptr, nullptr, nullptr));
    }
    const GpRect all{0, 0, smallWidth, smallHeight};
    BitmapData data{};
    if (gdip::GdipBitmapLockBits(created, &all, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data) ==
        Ok) {
        const auto unlock = scopeExit([&] { gdip::GdipBitmapUnlockBits(created, &data); });
        boxBlur3(static_cast<std::uint8_t*>(data.Scan0), smallWidth, smallHeight, data.Stride, gaussianBoxRadii(3.0f));
    }
    Gfx up(blurred.bitmap.get());
    GdipImageAttributes attributes;
    up.note(gdip::GdipCreateImageAttributes(attributes.put()));
    up.note(gdip::GdipSetImageAttributesWrapMode(attributes.get(), WrapModeTileFlipXY, 0xFF000000, FALSE));
    up.note(gdip::GdipSetInterpolationMode(up.get(), InterpolationModeHighQualityBilinear));
    up.note(gdip::GdipDrawImageRectRect(up.get(), small.get(), 0.0f, 0.0f, static_cast<float>(width),
                                        static_cast<float>(height), 0.0f, 0.0f, static_cast<float>(smallWidth),
                                        static_cast<float>(smallHeight), UnitPixel, attributes.get(), nullptr,
                                        nullptr));
    up.note(gdip::GdipFlush(up.get(), FlushIntentionSync));
}

// GDI+'s view of a picture's pixels, for the reference drawing.
GdipImage gdiplusView(const Picture& picture)
{
    GpBitmap* view = nullptr;
    gdip::GdipCreateBitmapFromScan0(picture.width, picture.height, 4 * picture.width, PixelFormat32bppPARGB,
                                    reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(picture.pixels.data())), &view);
    return GdipImage(view);
}

// What the window does for one paint at tick now.
void paintAt(WindowState& state, HDC target, std::uint64_t now)
{
    preparePicturesForFrame(state, state.frameCache, state.preparation, blendWeights(state.carousel, now));
    paintWindowAt(state, state.frameCache, state.fontCache, target, now);
}

}  // namespace

int main()
{
    GdiplusSession session;
    if (!session.started()) {
        std::fprintf(stderr, "GDI+ did not start\n");
        return 1;
    }
    const std::wstring resources = windowsPath(AW_RESOURCE_DIR);
    const wchar_t* names[4] = {L"\\background_winter.png", L"\\background_spring.png", L"\\background_summer.png",
                               L"\\background_autumn.png"};
    std::array<SharedPicture, 4> pictures;
    std::array<GdipImage, 4> views;
    for (std::size_t i = 0; i < 4; ++i) {
        pictures[i] = loadPictureFile(resources + names[i]);
        if (!pictures[i]) {
            std::fprintf(stderr, "cannot load the background pictures from %s\n", AW_RESOURCE_DIR);
            return 1;
        }
        views[i] = gdiplusView(*pictures[i]);
    }
    const SharedPicture device = loadPictureFile(resources + L"\\headset.png");
    const float anchors[4] = {0.6f, 0.5f, 0.64f, 0.42f};

    const std::pair<int, int> sizes[] = {{1152, 648}, {2560, 1440}};
    for (auto [width, height] : sizes) {
        WindowState state;
        for (std::size_t i = 0; i < 4; ++i) {
            state.pictures.builtinPictures[i] = pictures[i];
            state.builtinBackgrounds[i] = BackgroundSlot{pictures[i].get(), anchors[i]};
        }
        state.backgrounds = state.builtinBackgrounds;
        applyDevicePicture(state, device);
        state.headset.kind = Connected;
        state.headset.deviceName = L"PICO 4 Ultra";
        state.headset.connection = UsbLink;
        state.headset.leftControllerBattery = 15;
        state.headset.headsetBattery = 80;
        state.headset.rightControllerBattery = 64;
        state.clientWidth = width;
        state.clientHeight = height;
        state.carousel.current = 1;

        Surface target;
        Surface scratchA;
        Surface scratchB;
        if (!createSurface(target, width, height) || !createSurface(scratchA, width, height) ||
            !createSurface(scratchB, width, height)) {
            std::fprintf(stderr, "cannot make %dx%d surfaces\n", width, height);
            return 1;
        }
        std::printf("%d x %d at 96 DPI\n", width, height);

        std::uint64_t tick = 1000000;
        paintAt(state, target.dc.get(), tick);  // builds the shown layer
        FrameCache& cache = state.frameCache;

        const int runs = width > 2000 ? 15 : 31;
        const double bitBlt =
            median(runs, [&] { ::BitBlt(target.dc.get(), 0, 0, width, height, cache.frame.dc.get(), 0, 0, SRCCOPY); });
        // Nothing changed since the last paint (an expose, an uncovered window).
        const double steady = median(runs, [&] { paintAt(state, target.dc.get(), tick += 16); });
        row("steady frame", steady, bitBlt, "BitBlt");

        // The rebuild after a resize: the shown layer, the foreground and
        // the frame, against the four layer pairs the launcher drew before.
        const int rebuildRuns = width > 2000 ? 3 : 5;
        const double rebuild = median(rebuildRuns, [&] {
            cache.width = 0;  // as after a resize
            paintAt(state, target.dc.get(), tick += 16);
        });
        const double before = median(rebuildRuns, [&] {
            for (std::size_t i = 0; i < 4; ++i) {
                referenceLayerPair(views[i].get(), anchors[i], scratchA, scratchB, width, height);
            }
        });
        row("rebuild after resize", rebuild, before, "4 GDI+ layer pairs, as before");
        const double pair = median(rebuildRuns, [&] {
            renderCover(scratchA, state.backgrounds[0]);
            renderBlur(scratchA, scratchB, 96);
        });
        std::printf("  (one layer pair now %.2f ms)\n", pair);

        // The preparation thread makes the other three ready; then every
        // frame of a crossfade to each season is timed.
        const double prepared = timeOnce([&] {
            schedulePicturePreparation(state, cache, state.preparation);
            state.preparation.waitIdle();
            schedulePicturePreparation(state, cache, state.preparation);
        });
        if (!picturesComplete(state, cache)) {
            std::fprintf(stderr, "the preparation left layers missing\n");
            return 1;
        }
        std::printf("  %-24s %8.2f ms   (three layer pairs off the UI thread, waited for)\n", "idle preparation",
                    prepared);

        const double crossfadeFloor = median(runs, [&] {
            BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, 0};
            ::GdiAlphaBlend(scratchA.dc.get(), 0, 0, width, height, scratchB.dc.get(), 0, 0, width, height, blend);
            ::GdiAlphaBlend(scratchB.dc.get(), 0, 0, width, height, scratchA.dc.get(), 0, 0, width, height, blend);
            ::BitBlt(target.dc.get(), 0, 0, width, height, cache.frame.dc.get(), 0, 0, SRCCOPY);
        });
        // Every frame at another point of the fade, so the blurred blend is recomposed each time.
        int next = 2;
        const double crossfade = median(runs, [&] {
            tick += 16;
            selectBackground(state, next, tick - 150);
            next = next == 2 ? 3 : 2;
            paintAt(state, target.dc.get(), tick);
        });
        row("crossfade frame", crossfade, crossfadeFloor, "2 AlphaBlend + BitBlt");

        double slowest = 0.0;
        const std::uint64_t layersBefore =
            cache.layerDraws[0] + cache.layerDraws[1] + cache.layerDraws[2] + cache.layerDraws[3];
        for (int step = 0; step < 4; ++step) {  // to each season in turn, as the rotation goes
            tick += 1000;
            const std::uint64_t start = tick;
            selectBackground(state, (state.carousel.current + 1) % 4, start);
            for (std::uint64_t now = start; now <= start + kCrossfadeMs + kCrossfadeTickMs; now += kCrossfadeTickMs) {
                slowest = std::max(slowest, timeOnce([&] { paintAt(state, target.dc.get(), now); }));
            }
            tick = start + kCrossfadeMs + kCrossfadeTickMs;
        }
        const std::uint64_t layersAfter =
            cache.layerDraws[0] + cache.layerDraws[1] + cache.layerDraws[2] + cache.layerDraws[3];
        std::printf("  %-24s %8.2f ms   (target under 16 ms; layers drawn meanwhile: %llu)\n",
                    "slowest crossfade frame", slowest, static_cast<unsigned long long>(layersAfter - layersBefore));

        // What the window shows changed (hover, a status): the foreground is
        // redrawn. Shown next to drawing everything straight into the frame.
        const double changed = median(runs, [&] {
            markContentChanged(cache);
            paintAt(state, target.dc.get(), tick += 16);
        });
        const double direct = median(runs, [&] {
            composeFrameDirect(state, cache, state.fontCache, tick += 16);
            ::BitBlt(target.dc.get(), 0, 0, width, height, cache.frame.dc.get(), 0, 0, SRCCOPY);
        });
        // Not a floor: the route every paint took before the foreground was kept.
        std::printf("  %-24s %8.2f ms   (everything drawn straight into the frame %.2f ms)\n", "changed content",
                    changed, direct);
    }
    return 0;
}
