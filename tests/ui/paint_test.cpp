// Pixels read back from off-screen surfaces: blending, the cover rule, the
// blur, glass cards and buttons, and what the surface cache redraws.
#include "support/ui_test_support.h"

#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/blend_kernels.h"
#include "ui/control_labels.h"
#include "ui/drawing.h"
#include "ui/frame_cache.h"
#include "ui/layout.h"
#include "ui/painter.h"
#include "ui/picture_preparation.h"
#include "ui/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace aw {
namespace {

using test::blue;
using test::green;
using test::pixelAt;
using test::red;

void fill(Surface& surface, COLORREF colour)
{
    UniqueBrush brush(::CreateSolidBrush(colour));
    RECT all{0, 0, surface.width, surface.height};
    ::FillRect(surface.dc.get(), &all, brush.get());
}

// The frame's background is blended by constant-alpha blits on the direct
// route and by integer shares over raw rows on the cached one.
class ComposeLayersTest : public ::testing::TestWithParam<bool> {};

TEST_P(ComposeLayersTest, WeightedMixOfSolidLayers)
{
    const COLORREF colours[4] = {RGB(200, 0, 0), RGB(0, 180, 0), RGB(0, 0, 255), RGB(90, 60, 30)};
    std::array<Surface, 4> layers;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(createSurface(layers[static_cast<std::size_t>(i)], 64, 32));
        fill(layers[static_cast<std::size_t>(i)], colours[i]);
    }
    Surface target;
    ASSERT_TRUE(createSurface(target, 64, 32));
    const std::array<const Surface*, 4> pointers{&layers[0], &layers[1], &layers[2], &layers[3]};

    const std::array<double, 4> cases[] = {{0.25, 0.25, 0.25, 0.25}, {0, 0.5, 0.5, 0},         {0.1, 0.2, 0.3, 0.4},
                                           {0, 0, 1.0, 0},           {0.84375, 0, 0.15625, 0}, {0, 0.02, 0, 0.98}};
    for (const auto& weights : cases) {
        SCOPED_TRACE(testing::Message() << weights[0] << " " << weights[1] << " " << weights[2] << " " << weights[3]);
        fill(target, RGB(17, 99, 201));  // must be fully covered
        if (GetParam()) {
            const LayerBlend blend = layerBlend(pointers, weights);
            ::GdiFlush();
            const int rowBytes = target.width * 4;
            for (int y = 0; y < target.height; ++y) {
                const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * rowBytes;
                blendSpan(blend, static_cast<std::uint8_t*>(target.pixels) + row, row, rowBytes);
            }
        } else {
            composeLayers(target, pointers, weights);
        }
        double r = 0, g = 0, b = 0;
        for (int i = 0; i < 4; ++i) {
            r += weights[static_cast<std::size_t>(i)] * GetRValue(colours[i]);
            g += weights[static_cast<std::size_t>(i)] * GetGValue(colours[i]);
            b += weights[static_cast<std::size_t>(i)] * GetBValue(colours[i]);
        }
        for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 31}, std::pair{30, 15}}) {
            const std::uint32_t p = pixelAt(target, x, y);
            EXPECT_NEAR(red(p), r, 1.5);
            EXPECT_NEAR(green(p), g, 1.5);
            EXPECT_NEAR(blue(p), b, 1.5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, ComposeLayersTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& route) {
                             return route.param ? std::string("IntegerRows") : std::string("AlphaBlend");
                         });

TEST(RenderCover, KeepsTheAnchoredBandOrTheTop)
{
    constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00;
    const auto picture = test::quadrantPicture(400, 200, kRed, kGreen, kBlue, kYellow);
    ASSERT_TRUE(picture);
    Surface surface;

    // A square window is narrower than the 2:1 picture: the full height, and
    // the band chosen by anchorX.
    ASSERT_TRUE(createSurface(surface, 200, 200));
    struct Band {
        float anchor;
        std::uint32_t topLeft, topRight, bottomLeft;
    };
    for (const Band& band :
         {Band{0.0f, kRed, kRed, kBlue}, Band{1.0f, kGreen, kGreen, kYellow}, Band{0.5f, kRed, kGreen, kBlue}}) {
        SCOPED_TRACE(band.anchor);
        renderCover(surface, BackgroundSlot{picture.get(), band.anchor});
        EXPECT_EQ(pixelAt(surface, 10, 10) & 0xFFFFFF, band.topLeft & 0xFFFFFF);
        EXPECT_EQ(pixelAt(surface, 189, 10) & 0xFFFFFF, band.topRight & 0xFFFFFF);
        EXPECT_EQ(pixelAt(surface, 10, 189) & 0xFFFFFF, band.bottomLeft & 0xFFFFFF);
    }

    // A 4:1 window is wider than the picture: the full width and only the
    // top half, whatever the anchor.
    ASSERT_TRUE(createSurface(surface, 400, 100));
    for (float anchor : {0.0f, 1.0f}) {
        renderCover(surface, BackgroundSlot{picture.get(), anchor});
        EXPECT_EQ(pixelAt(surface, 20, 5) & 0xFFFFFF, kRed & 0xFFFFFF);
        EXPECT_EQ(pixelAt(surface, 20, 94) & 0xFFFFFF, kRed & 0xFFFFFF);
        EXPECT_EQ(pixelAt(surface, 380, 94) & 0xFFFFFF, kGreen & 0xFFFFFF);
    }

    // No picture: the layer's clear colour.
    renderCover(surface, BackgroundSlot{nullptr, 0.5f});
    EXPECT_EQ(pixelAt(surface, 200, 50) & 0xFFFFFF, 0xEAF0F2u);
}

TEST(RenderBlur, SoftensEdgesWithoutDarkeningBorders)
{
    Surface sharp;
    Surface blurred;
    ASSERT_TRUE(createSurface(sharp, 400, 200));
    ASSERT_TRUE(createSurface(blurred, 400, 200));
    fill(sharp, RGB(240, 240, 240));
    RECT right{200, 0, 400, 200};
    UniqueBrush dark(::CreateSolidBrush(RGB(20, 20, 20)));
    ::FillRect(sharp.dc.get(), &right, dark.get());

    renderBlur(sharp, blurred, 96);
    // Far from the edge the colours stay, up to the window's border.
    EXPECT_NEAR(green(pixelAt(blurred, 0, 0)), 240, 3);
    EXPECT_NEAR(green(pixelAt(blurred, 60, 199)), 240, 3);
    EXPECT_NEAR(green(pixelAt(blurred, 399, 199)), 20, 3);
    // Across the edge the step is spread over tens of pixels.
    const int at190 = green(pixelAt(blurred, 188, 100));
    const int at210 = green(pixelAt(blurred, 212, 100));
    EXPECT_GT(at190, 40);
    EXPECT_LT(at190, 225);
    EXPECT_GT(at210, 35);
    EXPECT_LT(at210, 220);
    EXPECT_GT(at190, at210);
    EXPECT_NEAR(green(pixelAt(blurred, 200, 100)), 130, 25);
}

// Channel value of a glass card drawn over black without backdrop, at row
// fraction t of the card: a vertical gradient white -> F5F9FB, alpha top -> bottom.
double glassOverBlack(int topAlpha, int bottomAlpha, double t, int topChannel, int bottomChannel)
{
    const double alpha = topAlpha + (bottomAlpha - topAlpha) * t;
    const double channel = topChannel + (bottomChannel - topChannel) * t;
    return channel * alpha / 255.0;
}

// Cards are drawn either through GDI+ on a device context or blended straight
// into a surface's pixels; both must give the same card.
class GlassTest : public ::testing::TestWithParam<bool> {
protected:
    Gfx makeGfx() { return GetParam() ? Gfx(frame) : Gfx(frame.dc.get()); }

    void SetUp() override
    {
        ASSERT_TRUE(createSurface(frame, 200, 120));
        backdrop = test::solidBitmap(200, 120, 0xFFFF0000);
    }
    void clear() { fill(frame, RGB(0, 0, 0)); }

    Surface frame;
    GdipImage backdrop;
};

TEST_P(GlassTest, OpaqueAtLevelZeroSeeThroughAtSixty)
{
    const RectF card{20, 20, 160, 80};
    // Level 0 ignores the backdrop and is opaque white at the top.
    clear();
    {
        Gfx gfx = makeGfx();
        drawGlassPanel(gfx, asBitmap(backdrop), card, 17, 0, 218, false);
        EXPECT_EQ(gfx.lastStatus(), Gdiplus::Ok);
    }
    std::uint32_t p = pixelAt(frame, 100, 24);
    EXPECT_GE(red(p), 250);
    EXPECT_GE(green(p), 250);
    p = pixelAt(frame, 100, 95);  // near the bottom: F5F9FB, still opaque
    EXPECT_NEAR(red(p), 0xF5, 3);
    EXPECT_NEAR(blue(p), 0xFB, 3);

    // Level 60: alpha 103 at the top, 86 at the bottom, red backdrop beneath.
    clear();
    {
        Gfx gfx = makeGfx();
        drawGlassPanel(gfx, asBitmap(backdrop), card, 17, 60, 218, false);
    }
    const double t = (24.5 - 20.0) / 80.0;
    p = pixelAt(frame, 100, 24);
    EXPECT_GE(red(p), 250);  // the red backdrop shows through
    EXPECT_NEAR(green(p), glassOverBlack(103, 86, t, 255, 0xF9), 3);
    // Outside the card nothing was drawn.
    EXPECT_EQ(pixelAt(frame, 5, 5) & 0xFFFFFF, 0u);

    // Without backdrop the same card lets the black frame through.
    clear();
    {
        Gfx gfx = makeGfx();
        drawGlassPanel(gfx, nullptr, card, 17, 60, 218, false);
    }
    p = pixelAt(frame, 100, 90);
    const double tb = (90.5 - 20.0) / 80.0;
    EXPECT_NEAR(red(p), glassOverBlack(103, 86, tb, 255, 0xF5), 3);
    EXPECT_NEAR(blue(p), glassOverBlack(103, 86, tb, 255, 0xFB), 3);
}

TEST_P(GlassTest, ButtonAlphaFollowsPointerAndRole)
{
    WindowState state;
    state.settings.uiTransparency = 15;  // the base alpha itself
    const RectF rect{20, 20, 160, 80};
    struct Case {
        ControlId hover, pressed;
        bool primary, selected;
        int alpha;
    };
    const Case cases[] = {
        {NoControl, NoControl, false, false, 209},       {SpringButton, NoControl, false, false, 226},
        {SpringButton, SpringButton, false, false, 187}, {NoControl, NoControl, true, false, 229},
        {SpringButton, NoControl, true, false, 246},     {SpringButton, NoControl, false, true, 247},
        {SpringButton, SpringButton, false, true, 209},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        state.hoverControl = c.hover;
        state.pressedControl = c.pressed;
        clear();
        {
            Gfx gfx = makeGfx();
            drawButton(gfx, state, state.fontCache, nullptr, rect, SpringButton, L"", NoIcon, c.primary, c.selected);
        }
        const double t = (60.5 - 20.0) / 80.0;
        const std::uint32_t p = pixelAt(frame, 40, 60);
        EXPECT_NEAR(red(p), glassOverBlack(c.alpha, c.alpha - 17, t, 255, 0xF5), 3);
    }
}

TEST_P(GlassTest, FocusRingOnlyForKeyboardFocus)
{
    WindowState state;
    state.focusControl = SettingsButton;
    const RectF rect{20, 20, 160, 80};
    for (bool visible : {false, true}) {
        state.focusVisible = visible;
        clear();
        {
            Gfx gfx = makeGfx();
            drawButton(gfx, state, state.fontCache, nullptr, rect, SettingsButton, L"", NoIcon, false, false);
        }
        // The inset ring's left edge, half-way down.
        const std::uint32_t p = pixelAt(frame, 23, 60);
        if (visible) {
            EXPECT_GT(green(p) - red(p), 30) << std::hex << p;
        } else {
            EXPECT_LT(std::abs(green(p) - red(p)), 12) << std::hex << p;
        }
    }
}

// The refresh button's label while a refresh runs, "刷新中…", shows whole
// in the room its button leaves beside the icon: measured in the style it is
// drawn in, it fits the rectangle it is drawn into, once snapped to pixels.
// The idle "刷新" keeps the small buttons' style.
TEST(IconButtonLabels, TheRefreshingLabelFitsItsRoomAtBothDpis)
{
    for (unsigned dpi : {96u, 144u}) {
        SCOPED_TRACE(testing::Message() << dpi << " DPI");
        WindowState state;
        state.dpi = dpi;
        state.clientWidth = MulDiv(1152, static_cast<int>(dpi), 96);
        state.clientHeight = MulDiv(648, static_cast<int>(dpi), 96);
        const float s = static_cast<float>(dpi) / 96.0f;
        const RectF button = computeLayout(state).control(RefreshButton);
        Surface frame;
        ASSERT_TRUE(createSurface(frame, state.clientWidth, state.clientHeight));
        Gfx gfx(frame.dc.get());

        for (bool refreshing : {true, false}) {
            state.refreshInProgress = refreshing;
            const std::wstring label = controlLabel(state, RefreshButton);
            const IconButtonLabel fitted = fitIconButtonLabel(gfx, state.fontCache, s, button, RefreshButton, label);
            Gdiplus::GpFont* font = getFont(state.fontCache, fitted.font, s);
            ASSERT_NE(font, nullptr);
            Gdiplus::GpStringFormat* typographic = nullptr;
            ASSERT_EQ(gdip::GdipStringFormatGetGenericTypographic(&typographic), Gdiplus::Ok);
            const Gdiplus::GpRectF unbounded{0, 0, 0, 0};
            Gdiplus::GpRectF bounds{};
            ASSERT_EQ(gdip::GdipMeasureString(gfx.get(), label.c_str(), static_cast<INT>(label.size()), font,
                                              &unbounded, typographic, &bounds, nullptr, nullptr),
                      Gdiplus::Ok);
            const PixelRect drawn = snapToPixels(fitted.rect);
            EXPECT_LE(bounds.Width, static_cast<float>(drawn.x1 - drawn.x0)) << (refreshing ? "refreshing" : "idle");
            EXPECT_GE(fitted.rect.x, button.x);
            EXPECT_LE(fitted.rect.x + fitted.rect.w, button.x + button.w);
            if (!refreshing) {
                EXPECT_EQ(fitted.font, Body14);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, GlassTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& route) {
                             return route.param ? std::string("Pixels") : std::string("Gdiplus");
                         });

class PainterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::uint32_t colours[4] = {0xFF3050A0, 0xFF40A040, 0xFFC0A020, 0xFFA04020};
        for (std::size_t i = 0; i < 4; ++i) {
            pictures[i] = test::solidPicture(320, 180, colours[i]);
            state.pictures.builtinPictures[i] = pictures[i];
            state.builtinBackgrounds[i] = BackgroundSlot{pictures[i].get(), 0.5f};
        }
        state.backgrounds = state.builtinBackgrounds;
        state.clientWidth = 400;
        state.clientHeight = 300;
        state.carousel.current = 1;
        ASSERT_TRUE(createSurface(target, 1000, 800));
    }

    void paint(std::uint64_t now) { paintWindowAt(state, state.frameCache, state.fontCache, target.dc.get(), now); }

    std::array<SharedPicture, 4> pictures;
    WindowState state;
    Surface target;
};

TEST_F(PainterTest, AResizeDrawsOnlyTheShownLayerAndPreparationTheRest)
{
    FrameCache& cache = state.frameCache;
    using Counts = std::array<std::uint64_t, 4>;
    paint(1000);
    ASSERT_TRUE(cache.valid);
    EXPECT_EQ(cache.rebuilds, 1u);
    EXPECT_EQ(cache.layerDraws, (Counts{0, 1, 0, 0}));
    // The background shows at rest, outside every card.
    EXPECT_EQ(pixelAt(target, 2, 150) & 0xFFFFFF, 0x40A040u);

    // A crossfade draws the layer it fades to once; switching back draws nothing.
    selectBackground(state, 2, 2000);
    for (std::uint64_t now = 2000; now <= 2500; now += 16) {
        paint(now);
    }
    EXPECT_EQ(pixelAt(target, 2, 150) & 0xFFFFFF, 0xC0A020u);
    selectBackground(state, 1, 3000);
    paint(3100);
    EXPECT_EQ(cache.rebuilds, 1u);
    EXPECT_EQ(cache.layerDraws, (Counts{0, 1, 1, 0}));

    selectBackground(state, 2, 4000);
    paint(4500);
    state.clientWidth = 500;
    paint(5000);
    paint(5016);
    EXPECT_EQ(cache.rebuilds, 2u);
    EXPECT_EQ(cache.layerDraws, (Counts{0, 1, 2, 0}));
    EXPECT_FALSE(picturesComplete(state, cache));

    // The others are drawn by the preparation thread at the new size and
    // taken in; a crossfade to one of them then draws nothing.
    PicturePreparation preparation;
    schedulePicturePreparation(state, cache, preparation);
    preparation.waitIdle();
    schedulePicturePreparation(state, cache, preparation);
    EXPECT_TRUE(picturesComplete(state, cache));
    EXPECT_EQ(cache.layerInstalls, (Counts{1, 1, 0, 1}));
    selectBackground(state, 3, 6000);
    paint(6200);
    paint(6500);
    EXPECT_EQ(pixelAt(target, 2, 150) & 0xFFFFFF, 0xA04020u);
    EXPECT_EQ(cache.layerDraws, (Counts{0, 1, 2, 0}));

    state.dpi = 144;
    paint(7000);
    EXPECT_EQ(cache.rebuilds, 3u);
    EXPECT_EQ(cache.layerDraws, (Counts{0, 1, 2, 1}));
}

TEST_F(PainterTest, RedrawsOnlyWhatChanged)
{
    FrameCache& cache = state.frameCache;
    struct Step {
        const char* what;
        std::function<void()> change;
        std::uint64_t now;
        std::uint64_t foregroundDraws, frameComposes;
    };
    const Step steps[] = {
        {"first paint", [] {}, 1000, 1, 1},
        {"expose at rest", [] {}, 1016, 1, 1},
        {"content changed", [&] { markContentChanged(cache); }, 1032, 2, 2},
        {"crossfade starts", [&] { selectBackground(state, 2, 1100); }, 1100, 2, 2},
        {"crossfade tick", [] {}, 1116, 2, 3},
        {"same tick again", [] {}, 1116, 2, 3},
        {"crossfade tick", [] {}, 1300, 2, 4},
        {"crossfade ends", [] {}, 1600, 2, 5},
        {"rest", [] {}, 1700, 2, 5},
        {"shown picture replaced",
         [&] {
             setCustomBackground(state, state.frameCache, 2, test::solidPicture(40, 40, 0xFF203040));
             selectBackground(state, 2, 1800);
         },
         1800, 2, 6},
        {"resized", [&] { state.clientWidth = 420; }, 1900, 3, 7},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        paint(step.now);
        EXPECT_EQ(cache.foregroundDraws, step.foregroundDraws);
        EXPECT_EQ(cache.frameComposes, step.frameComposes);
    }
    EXPECT_EQ(pixelAt(target, 2, 150) & 0xFFFFFF, 0x203040u);
}

TEST_F(PainterTest, ReplacingOnePictureRedrawsOnlyItsSlot)
{
    FrameCache& cache = state.frameCache;
    state.carousel.current = 3;
    paint(1000);
    setCustomBackground(state, state.frameCache, 3, test::solidPicture(50, 50, 0xFF102030));
    EXPECT_EQ(state.backgrounds[3].anchorX, 0.5f);
    EXPECT_EQ(state.backgrounds[3].image, state.customBackgrounds[3].get());
    selectBackground(state, 3, 1100);
    paint(1100);
    EXPECT_EQ(cache.layerDraws, (std::array<std::uint64_t, 4>{0, 0, 0, 2}));
    EXPECT_EQ(cache.rebuilds, 1u);
    EXPECT_EQ(pixelAt(target, 2, 150) & 0xFFFFFF, 0x102030u);

    // Restoring brings back the built-in picture and its anchor.
    state.builtinBackgrounds[3].anchorX = 0.42f;
    setCustomBackground(state, state.frameCache, 3, nullptr);
    EXPECT_FALSE(state.customBackgrounds[3]);
    EXPECT_EQ(state.backgrounds[3].image, pictures[3].get());
    EXPECT_EQ(state.backgrounds[3].anchorX, 0.42f);
    paint(1200);
    EXPECT_EQ(cache.layerDraws, (std::array<std::uint64_t, 4>{0, 0, 0, 3}));
    EXPECT_EQ(pixelAt(target, 2, 150) & 0xFFFFFF, 0xA04020u);
}

TEST_F(PainterTest, BackdropIsTheShownLayerOrTheBlendAndNoneAtLevelZero)
{
    FrameCache& cache = state.frameCache;
    paint(1000);
    ASSERT_TRUE(ensureSurfaces(cache, 400, 300, 96, state.backgrounds, {0, 0.5, 0.5, 0}));
    EXPECT_EQ(chooseBackdrop(cache, 0, {0, 1.0, 0, 0}), nullptr);
    EXPECT_EQ(chooseBackdrop(cache, 1, {0, 1.0, 0, 0}), cache.blurredLayers[1].gpBitmap());
    // The blend is made on first use.
    Gdiplus::GpBitmap* blend = chooseBackdrop(cache, 60, {0, 0.5, 0.5, 0});
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend, cache.blurredFrame.gpBitmap());
    EXPECT_EQ(cache.blurredWeights, (std::array<double, 4>{0, 0.5, 0.5, 0}));
    // The blend of the blurred layers: half green, half amber.
    const std::uint32_t p = pixelAt(cache.blurredFrame, 200, 150);
    EXPECT_NEAR(red(p), (0x40 + 0xC0) / 2, 2);
    EXPECT_NEAR(green(p), (0xA0 + 0xA0) / 2, 2);
    EXPECT_NEAR(blue(p), (0x40 + 0x20) / 2, 2);
}

TEST_F(PainterTest, SurfacesThatCannotBeMadeFallBackToTheWindowColour)
{
    state.clientWidth = 200000;  // far beyond what a DIB section can hold
    state.clientHeight = 200000;
    fill(target, RGB(1, 2, 3));
    paint(1000);
    EXPECT_FALSE(state.frameCache.valid);
    const COLORREF window = ::GetSysColor(COLOR_WINDOW);
    const std::uint32_t p = pixelAt(target, 500, 400);
    EXPECT_EQ(red(p), GetRValue(window));
    EXPECT_EQ(green(p), GetGValue(window));
    EXPECT_EQ(blue(p), GetBValue(window));
    // It stays invalid at that size, and recovers at a size that fits.
    paint(1016);
    EXPECT_FALSE(state.frameCache.valid);
    state.clientWidth = 300;
    state.clientHeight = 200;
    paint(1032);
    EXPECT_TRUE(state.frameCache.valid);
}

}  // namespace
}  // namespace aw
