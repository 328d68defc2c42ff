/*
 * Paints the window from two cached parts: the blended background layers, and a foreground of
 * cards, icon and panel. A paint redraws the foreground when the content is stale, recomposes the
 * frame when the blend weights differ from the remembered ones, and then copies it to the target.
 * If no foreground can be made, the same content is drawn straight into the frame. Both ways share
 * drawContent, which takes the icon drawing as a callable because the foreground has straight
 * alpha and the frame does not. Zeroed weights stand for a frame or blend that must be composed
 * again.
 */
#include "ui/painter.h"

#include "ui/background_carousel.h"
#include "ui/control_labels.h"
#include "ui/drawing.h"
#include "ui/frame_cache.h"
#include "ui/home_screen.h"
#include "ui/interface_state.h"
#include "ui/layout.h"
#include "ui/settings_panel.h"
#include "ui/tutorial_panel.h"
#include "ui/update_panel.h"

#include <algorithm>
#include <cstring>

namespace aw {

using namespace Gdiplus;

namespace {

// The top byte is the alpha: 0x17 is 23 of 255, so the veil covers about 9 percent.
constexpr Argb kVeil = 0x1718282E;
constexpr Argb kPanelShadow = 0x3E1D2C34;

// Whole pixels, as DrawIconEx takes them; both ways of painting use the same place.
struct IconPlace {
    int x = 0;
    int y = 0;
    int size = 0;
};

IconPlace appIconPlace(const InterfaceState& state, const WindowLayout& layout) noexcept
{
    const float s = static_cast<float>(state.dpi) / 96.0f;
    // The casts drop fractions: at 120 dpi the footer starts at 37.5, 15 more makes 52.5, and x
    // becomes 52.
    return IconPlace{static_cast<int>(layout.footer.x + 12.0f * s), static_cast<int>(layout.footer.y + 7.0f * s),
                     static_cast<int>(56.0f * s)};
}

// The order matters: the veil dims the home screen already on the surface, then come the shadow,
// the glass and the panel's own controls. The panel gets a Gfx of its own, since drawContent has
// closed the one for the home screen.
void drawPanel(const InterfaceState& state, FontCache& fonts, const Surface& on, const WindowLayout& layout,
               GpBitmap* backdrop)
{
    const float s = static_cast<float>(state.dpi) / 96.0f;
    Gfx gfx(on);
    if (!gfx) {
        return;
    }
    // If the brush cannot be made, only the veil is left out.
    GdipBrush veil;
    gfx.note(gdip::GdipCreateSolidFill(static_cast<ARGB>(kVeil), reinterpret_cast<GpSolidFill**>(veil.put())));
    if (veil) {
        gfx.note(gdip::GdipFillRectangleI(gfx.get(), veil.get(), 0, 0, state.clientWidth, state.clientHeight));
    }
    const RectF& P = layout.panelRect;
    // Four units lower than the panel, so that the shadow shows along its bottom edge.
    fillRoundedRect(gfx, RectF{P.x, P.y + 4 * s, P.w, P.h}, 20 * s, kPanelShadow);
    drawGlassPanel(gfx, backdrop, P, 19 * s, state.settings.uiTransparency, 238, false);
    switch (state.panel) {
    case Panel::Settings:
        drawSettingsPanel(gfx, state, fonts, layout, backdrop);
        break;
    case Panel::Tutorial:
        drawTutorialPanel(gfx, fonts, s, P, backdrop, state.settings.uiTransparency);
        drawButton(gfx, state, fonts, backdrop, layout.control(ClosePanelButton), ClosePanelButton,
                   controlLabel(state, ClosePanelButton), NoIcon, true, false);
        break;
    case Panel::Update:
        drawUpdatePanel(gfx, state, fonts, layout, backdrop);
        break;
    case Panel::Home:
        break;
    }
}

// The icon on a surface with straight alpha. DrawIconEx blends onto opaque
// pixels only, so the icon is drawn once on black and once on white: the
// difference is its transparency, the black copy its premultiplied colour.
void drawIconStraight(const Surface& on, HICON icon, const IconPlace& place) noexcept
{
    Surface black;
    Surface white;
    // Without both scratch surfaces the icon is left out and the rest of the foreground is still
    // drawn.
    if (place.size <= 0 || !createSurface(black, place.size, place.size) ||
        !createSurface(white, place.size, place.size)) {
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(place.size) * static_cast<std::size_t>(place.size) * 4;
    std::memset(black.pixels, 0x00, bytes);
    std::memset(white.pixels, 0xFF, bytes);
    ::DrawIconEx(black.dc.get(), 0, 0, icon, place.size, place.size, 0, nullptr, DI_NORMAL);
    ::DrawIconEx(white.dc.get(), 0, 0, icon, place.size, place.size, 0, nullptr, DI_NORMAL);
    ::GdiFlush();
    // GDI may batch its drawing, so these pixels can be read only after the flush above.
    const auto* onBlack = static_cast<const std::uint8_t*>(black.pixels);
    const auto* onWhite = static_cast<const std::uint8_t*>(white.pixels);
    auto* target = static_cast<std::uint8_t*>(on.pixels);
    // Both loops start inside the surface: with place.y at -5 the first row copied is the icon's
    // row 5.
    for (int y = std::max(0, -place.y); y < place.size && place.y + y < on.height; ++y) {
        for (int x = std::max(0, -place.x); x < place.size && place.x + x < on.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * place.size + x) * 4;
            int spread = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                // White shows through a pixel by 255 times its transparency, so this difference
                // measures it. The clamp catches channels where the copy on white comes out
                // darker.
                spread += std::clamp(onWhite[i + c] - onBlack[i + c], 0, 255);
            }
            // The mean over three channels: differences of 51 each add up to 153, and 1 - 153 /
            // 765 gives an alpha of 0.8.
            const float alpha = 1.0f - static_cast<float>(spread) / (3.0f * 255.0f);
            // A fully transparent pixel leaves the target alone, and skipping it keeps the
            // division by total away from zero.
            if (alpha <= 0.0f) {
                continue;
            }
            std::uint8_t* p = target + (static_cast<std::size_t>(place.y + y) * on.width + place.x + x) * 4;
            // The target's share under the icon: an icon alpha of 0.5 over an opaque pixel gives
            // under 0.5 and total 1, over an empty pixel under 0 and total 0.5.
            const float under = static_cast<float>(p[3]) / 255.0f * (1.0f - alpha);
            const float total = alpha + under;
            for (std::size_t c = 0; c < 3; ++c) {
                const float premultiplied = static_cast<float>(onBlack[i + c]);
                // Dividing by total returns to straight alpha: 100 on black at alpha 0.5 over an
                // empty pixel is stored as 200.
                const float value = (premultiplied + static_cast<float>(p[c]) * under) / total;
                p[c] = static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
            }
            p[3] = static_cast<std::uint8_t>(std::clamp(total * 255.0f + 0.5f, 0.0f, 255.0f));
        }
    }
}

// Everything over the backgrounds, on `on`, in painting order.
template <typename DrawIcon>
void drawContent(const InterfaceState& state, FontCache& fonts, const Surface& on, GpBitmap* backdrop,
                 const WindowLayout& layout, DrawIcon drawIcon)
{
    {
        // The inner block ends this Gfx before the icon is put on the same surface by other means,
        // GDI or direct pixel writes.
        Gfx gfx(on);
        if (gfx) {
            drawHomeScreen(gfx, state, fonts, layout, backdrop);
        }
    }
    // After the home screen but before the panel, so the veil and the panel cover the icon too.
    if (state.appIcon != nullptr) {
        drawIcon(appIconPlace(state, layout));
    }
    if (state.panel != Panel::Home) {
        drawPanel(state, fonts, on, layout, backdrop);
    }
}

// Makes the foreground surface match the frame's size and empties it for a new drawing. A surface
// of the right size is kept and cleared, any other is replaced.
bool makeForeground(FrameCache& cache) noexcept
{
    Foreground& foreground = cache.foreground;
    Surface& surface = foreground.surface;
    const std::size_t pixels = static_cast<std::size_t>(cache.width) * static_cast<std::size_t>(cache.height);
    bool fresh = false;
    if (!surface.valid() || surface.width != cache.width || surface.height != cache.height) {
        if (!createSurface(surface, cache.width, cache.height, true)) {
            return false;
        }
        fresh = true;  // a new DIB section is all zero already
    }
    try {
        // assign clears the marks of the last drawing; resize leaves old values in inverseAlpha
        // when the size is unchanged.
        foreground.mask.assign(pixels, 0);
        foreground.inverseAlpha.resize(pixels * 4);
    } catch (...) {
        // The surface is of no use without its two arrays, so all three are given up together.
        releaseSurface(surface);
        foreground.mask = {};
        foreground.inverseAlpha = {};
        return false;
    }
    // Set again each time, because assign may have moved the mask to new memory.
    surface.backdropMask = foreground.mask.data();
    // Pending GDI drawing has to land before the clearing, or it could reappear in the emptied
    // surface.
    if (!fresh) {
        ::GdiFlush();
        std::memset(surface.pixels, 0, pixels * 4);
    }
    return true;
}

// Redraws the foreground from the window's state; false leaves it invalid.
bool drawForeground(const InterfaceState& state, FrameCache& cache, FontCache& fonts)
{
    Foreground& foreground = cache.foreground;
    foreground.valid = false;
    // A new foreground needs a new frame even if the blend stands still; zeroed weights make
    // paintWindowAt compose it.
    cache.frameWeights = {0.0, 0.0, 0.0, 0.0};
    if (!makeForeground(cache)) {
        return false;
    }
    // Only whether glass shows the backdrop matters here, so any blurred
    // layer stands for it; which blend shows is decided per frame.
    GpBitmap* backdrop = nullptr;
    for (std::size_t i = 0; i < 4 && state.settings.uiTransparency >= 1 && backdrop == nullptr; ++i) {
        backdrop = cache.blurredLayers[i].gpBitmap();
    }
    const Surface& on = foreground.surface;
    drawContent(state, fonts, on, backdrop, computeLayout(state),
                [&](const IconPlace& place) { drawIconStraight(on, state.appIcon, place); });
    finishForeground(foreground);
    ++cache.foregroundDraws;
    return foreground.valid;
}

}  // namespace

GpBitmap* chooseBackdrop(FrameCache& cache, int level, const std::array<double, 4>& weights) noexcept
{
    if (level < 1) {
        return nullptr;
    }
    // At rest one weight is exactly 1, so {0, 1, 0, 0} returns blurred layer 1 itself and costs no
    // blending.
    for (std::size_t i = 0; i < 4; ++i) {
        if (weights[i] == 1.0) {
            return cache.blurredLayers[i].gpBitmap();
        }
    }
    Surface& blend = cache.blurredFrame;
    if (!blend.valid() || blend.width != cache.width || blend.height != cache.height) {
        // A new surface holds no blend yet. With the old weights kept, an unchanged set would
        // compare equal below and the empty surface would be used.
        cache.blurredWeights = {0.0, 0.0, 0.0, 0.0};
        if (!createSurface(blend, cache.width, cache.height)) {
            return nullptr;
        }
    }
    if (weights != cache.blurredWeights) {
        composeLayers(blend, layerPointers(cache.blurredLayers), weights);
        ::GdiFlush();
        // Recorded after composing, so that further calls with the same weights reuse this blend.
        cache.blurredWeights = weights;
    }
    return blend.gpBitmap();
}

void composeFrameDirect(const InterfaceState& state, FrameCache& cache, FontCache& fonts, std::uint64_t now)
{
    const std::array<double, 4> weights = blendWeights(state.carousel, now);
    composeLayers(cache.frame, layerPointers(cache.sharpLayers), weights);
    GpBitmap* backdrop = chooseBackdrop(cache, state.settings.uiTransparency, weights);
    HDC frameDc = cache.frame.dc.get();
    drawContent(state, fonts, cache.frame, backdrop, computeLayout(state), [&](const IconPlace& place) {
        ::DrawIconEx(frameDc, place.x, place.y, state.appIcon, place.size, place.size, 0, nullptr, DI_NORMAL);
    });
    // The frame now has the content drawn into it, so it no longer counts as a composition of any
    // weights.
    cache.frameWeights = {0.0, 0.0, 0.0, 0.0};
}

void paintWindowAt(const InterfaceState& state, FrameCache& cache, FontCache& fonts, HDC target, std::uint64_t now)
{
    if (state.clientWidth <= 0 || state.clientHeight <= 0) {
        return;
    }
    const std::array<double, 4> weights = blendWeights(state.carousel, now);
    if (!ensureSurfaces(cache, state.clientWidth, state.clientHeight, static_cast<int>(state.dpi), state.backgrounds,
                        weights)) {
        // contentStale is not cleared on this way out, so a foreground still due is drawn by a
        // later paint.
        RECT all{0, 0, state.clientWidth, state.clientHeight};
        ::FillRect(target, &all, ::GetSysColorBrush(COLOR_WINDOW));
        return;
    }

    // Cleared even if the foreground could not be made: the attempt is not repeated at every
    // paint, only once the content is stale again.
    if (cache.contentStale) {
        drawForeground(state, cache, fonts);
        cache.contentStale = false;
    }
    if (cache.foreground.valid) {
        // With equal weights the frame is already right and is only copied.
        if (weights != cache.frameWeights) {
            composeWithForeground(cache, weights);
        }
    } else {
        composeFrameDirect(state, cache, fonts, now);  // no memory for the foreground: draw everything every time
    }
    ::BitBlt(target, 0, 0, cache.width, cache.height, cache.frame.dc.get(), 0, 0, SRCCOPY);
}

}  // namespace aw
