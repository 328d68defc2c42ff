// What a frame costs, next to the blits no frame can avoid, measured in the
// same run: a steady frame, a crossfade frame and a rebuild after a resize,
// at 1152 x 648 and 2560 x 1440. Prints medians and ratios.
#include "common/gdiplus_resource.h"
#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/frame_cache.h"
#include "ui/painter.h"
#include "ui/picture_file.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace aw;

double nowMs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double median(int runs, const std::function<void()>& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        ::GdiFlush();
        const double start = nowMs();
        body();
        ::GdiFlush();
        times.push_back(nowMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
    std::printf("  %-22s %8.2f ms   floor %8.2f ms (%s)   ratio %5.2f\n", what, value, floor, floorWhat,
                value / floor);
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
    std::array<GdipImage, 4> pictures;
    for (std::size_t i = 0; i < 4; ++i) {
        pictures[i] = loadPictureFile(resources + names[i]);
        if (!pictures[i]) {
            std::fprintf(stderr, "cannot load the background pictures from %s\n", AW_RESOURCE_DIR);
            return 1;
        }
    }
    GdipImage device = loadPictureFile(resources + L"\\headset.png");
    const float anchors[4] = {0.6f, 0.5f, 0.64f, 0.42f};

    const std::pair<int, int> sizes[] = {{1152, 648}, {2560, 1440}};
    for (auto [width, height] : sizes) {
        WindowState state;
        for (std::size_t i = 0; i < 4; ++i) {
            state.builtinBackgrounds[i] = BackgroundSlot{pictures[i].get(), anchors[i]};
        }
        state.backgrounds = state.builtinBackgrounds;
        state.deviceImage = device.get();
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
        paintWindowAt(state, target.dc.get(), tick);  // builds the cache
        FrameCache& cache = state.frameCache;

        const int runs = width > 2000 ? 15 : 31;
        const double bitBlt = median(runs, [&] {
            ::BitBlt(target.dc.get(), 0, 0, width, height, cache.frame.dc.get(), 0, 0, SRCCOPY);
        });
        // Nothing changed since the last paint (an expose, an uncovered window).
        const double steady = median(runs, [&] { paintWindowAt(state, target.dc.get(), tick += 16); });
        row("steady frame", steady, bitBlt, "BitBlt");

        const double crossfadeFloor = median(runs, [&] {
            BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, 0};
            ::AlphaBlend(scratchA.dc.get(), 0, 0, width, height, scratchB.dc.get(), 0, 0, width, height, blend);
            ::AlphaBlend(scratchB.dc.get(), 0, 0, width, height, scratchA.dc.get(), 0, 0, width, height, blend);
            ::BitBlt(target.dc.get(), 0, 0, width, height, cache.frame.dc.get(), 0, 0, SRCCOPY);
        });
        // Every frame at another point of the fade, so the blurred blend is recomposed each time.
        int next = 2;
        const double crossfade = median(runs, [&] {
            tick += 16;
            selectBackground(state, next, tick - 150);
            next = next == 2 ? 3 : 2;
            paintWindowAt(state, target.dc.get(), tick);
        });
        row("crossfade frame", crossfade, crossfadeFloor, "2 AlphaBlend + BitBlt");

        // What the window shows changed (hover, a status): the foreground is
        // redrawn. Shown next to drawing everything straight into the frame.
        const double changed = median(runs, [&] {
            markContentChanged(cache);
            paintWindowAt(state, target.dc.get(), tick += 16);
        });
        const double direct = median(runs, [&] {
            composeFrameDirect(state, tick += 16);
            ::BitBlt(target.dc.get(), 0, 0, width, height, cache.frame.dc.get(), 0, 0, SRCCOPY);
        });
        // Not a floor: the route every paint took before the foreground was kept.
        std::printf("  %-22s %8.2f ms   (everything drawn straight into the frame %.2f ms)\n", "changed content",
                    changed, direct);

        const int rebuildRuns = width > 2000 ? 3 : 5;
        const double layers = median(rebuildRuns, [&] {
            for (std::size_t i = 0; i < 4; ++i) {
                renderCover(cache.sharpLayers[i], state.backgrounds[i], width, height);
                renderBlur(cache.sharpLayers[i], cache.blurredLayers[i], width, height, 96);
            }
        });
        // The whole first paint at a new size: surfaces, layers, foreground, frame.
        const double rebuild = median(rebuildRuns, [&] {
            cache.width = 0;  // as after a resize
            paintWindowAt(state, target.dc.get(), tick += 16);
        });
        row("rebuild after resize", rebuild, layers, "4 cover draws + 4 blurs");
        const double cover = median(rebuildRuns, [&] {
            renderCover(scratchA, state.backgrounds[0], width, height);
        });
        const double blur = median(rebuildRuns, [&] { renderBlur(scratchA, scratchB, width, height, 96); });
        std::printf("  (one cover draw %.2f ms, one blur %.2f ms)\n", cover, blur);
    }
    return 0;
}
