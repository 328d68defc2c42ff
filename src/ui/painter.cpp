#include "ui/painter.h"

#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/drawing.h"
#include "ui/home_screen.h"
#include "ui/layout.h"

namespace aw {

using namespace Gdiplus;

namespace {

constexpr Argb kVeil = 0x1718282E;
constexpr Argb kPanelShadow = 0x3E1D2C34;

std::array<const Surface*, 4> layerPointers(const std::array<Surface, 4>& layers) noexcept
{
    return {&layers[0], &layers[1], &layers[2], &layers[3]};
}

void drawPanel(WindowState& state, const WindowLayout& layout, GpBitmap* backdrop)
{
    const float s = static_cast<float>(state.dpi) / 96.0f;
    Gfx gfx(state.frameCache.frame);
    if (!gfx) {
        return;
    }
    GdipBrush veil;
    gfx.note(gdip::GdipCreateSolidFill(static_cast<ARGB>(kVeil), reinterpret_cast<GpSolidFill**>(veil.put())));
    if (veil) {
        gfx.note(gdip::GdipFillRectangleI(gfx.get(), veil.get(), 0, 0, state.clientWidth, state.clientHeight));
    }
    const RectF& P = layout.panelRect;
    fillRoundedRect(gfx, RectF{P.x, P.y + 4 * s, P.w, P.h}, 20 * s, kPanelShadow);
    drawGlassPanel(gfx, backdrop, P, 19 * s, state.settings.uiTransparency, 238, false);
}

}  // namespace

GpBitmap* chooseBackdrop(FrameCache& cache, int level, const std::array<double, 4>& weights) noexcept
{
    if (level < 1) {
        return nullptr;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (weights[i] == 1.0) {
            return cache.blurredLayers[i].gpBitmap();
        }
    }
    if (weights != cache.blurredWeights) {
        composeLayers(cache.blurredFrame, layerPointers(cache.blurredLayers), weights);
        ::GdiFlush();
        cache.blurredWeights = weights;
    }
    return cache.blurredFrame.gpBitmap();
}

void paintWindowAt(WindowState& state, HDC target, std::uint64_t now)
{
    if (state.clientWidth <= 0 || state.clientHeight <= 0) {
        return;
    }
    FrameCache& cache = state.frameCache;
    if (!ensureSurfaces(cache, state.clientWidth, state.clientHeight, static_cast<int>(state.dpi),
                        state.backgrounds)) {
        RECT all{0, 0, state.clientWidth, state.clientHeight};
        ::FillRect(target, &all, ::GetSysColorBrush(COLOR_WINDOW));
        return;
    }

    const std::array<double, 4> weights = blendWeights(state.carousel, now);
    composeLayers(cache.frame, layerPointers(cache.sharpLayers), weights);
    GpBitmap* backdrop = chooseBackdrop(cache, state.settings.uiTransparency, weights);
    const WindowLayout layout = computeLayout(state);
    const float s = static_cast<float>(state.dpi) / 96.0f;

    {
        Gfx gfx(cache.frame);
        if (gfx) {
            drawHomeScreen(gfx, state, layout, backdrop);
        }
    }
    if (state.appIcon != nullptr) {
        const int size = static_cast<int>(56.0f * s);
        ::DrawIconEx(cache.frame.dc.get(), static_cast<int>(layout.footer.x + 12.0f * s),
                     static_cast<int>(layout.footer.y + 7.0f * s), state.appIcon, size, size, 0, nullptr, DI_NORMAL);
    }
    if (state.panel != Home) {
        drawPanel(state, layout, backdrop);
    }
    ::BitBlt(target, 0, 0, cache.width, cache.height, cache.frame.dc.get(), 0, 0, SRCCOPY);
}

void paintWindow(WindowState& state, HDC target)
{
    paintWindowAt(state, target, ::GetTickCount64());
}

}  // namespace aw
