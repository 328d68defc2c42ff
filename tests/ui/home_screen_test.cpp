// The home screen as a person sees it, with the real artwork: rendered off
// screen at two window sizes and two DPIs for the card's main states, and
// saved as PNG files under <build>/screens for review.
#include "ui_test_support.h"

#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/layout.h"
#include "ui/painter.h"
#include "ui/picture_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace aw {
namespace {

using test::pixelAt;

// The artwork is loaded once for the suite and shared; each test gets its own WindowState and
// target surface, so changes to the state, its caches and the carousel do not carry over from one
// test to the next.
class HomeScreenShots : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::filesystem::path source = test::hostPathFromEnvironment("AW_SOURCE_DIR");
        ASSERT_FALSE(source.empty()) << "AW_SOURCE_DIR is not set";
        const std::filesystem::path resources = source / "resources";
        // This order fixes the slot numbers used further down: 0 winter, 1 spring, 2 summer, 3
        // autumn.
        const wchar_t* names[4] = {L"background_winter.png", L"background_spring.png", L"background_summer.png",
                                   L"background_autumn.png"};
        for (std::size_t i = 0; i < 4; ++i) {
            pictures()[i] = loadPictureFile((resources / names[i]).wstring());
            ASSERT_TRUE(pictures()[i]) << "cannot load " << (resources / names[i]).string();
        }
        device() = loadPictureFile((resources / L"headset.png").wstring());
        ASSERT_TRUE(device());
        // Loaded without LR_SHARED, so the suite owns the icon and TearDownTestSuite has to
        // destroy it.
        icon() = static_cast<HICON>(::LoadImageW(nullptr, (resources / L"app.ico").wstring().c_str(), IMAGE_ICON,
                                                 64, 64, LR_LOADFROMFILE));
        EXPECT_NE(icon(), nullptr);
        // With AW_BUILD_DIR unset the helper returns an empty path, and the pictures go to
        // "screens" under the working directory. savePng creates the folder.
        outputDir() = test::hostPathFromEnvironment("AW_BUILD_DIR") / "screens";
    }
    static void TearDownTestSuite()
    {
        // Left alone, the function-local statics would hold the pictures until the program exits,
        // after the GDI+ environment has been torn down.
        for (SharedPicture& picture : pictures()) {
            picture.reset();
        }
        device().reset();
        if (icon() != nullptr) {
            ::DestroyIcon(icon());
            icon() = nullptr;
        }
    }

    static std::array<SharedPicture, 4>& pictures()
    {
        static std::array<SharedPicture, 4> value;
        return value;
    }
    static SharedPicture& device()
    {
        static SharedPicture value;
        return value;
    }
    static HICON& icon()
    {
        static HICON value = nullptr;
        return value;
    }
    static std::filesystem::path& outputDir()
    {
        static std::filesystem::path value;
        return value;
    }

    void SetUp() override
    {
        // One anchor per slot, used when the window is narrower than the picture: 0 keeps the
        // picture's left end, 1 its right end, and values between them a band in between.
        const float anchors[4] = {0.6f, 0.5f, 0.64f, 0.42f};
        for (std::size_t i = 0; i < 4; ++i) {
            state.pictures.builtinPictures[i] = pictures()[i];
            // The slot holds a bare pointer. The shared pointer stored beside it, and the one in
            // pictures(), keep the picture alive.
            state.builtinBackgrounds[i] = BackgroundSlot{pictures()[i].get(), anchors[i]};
        }
        state.backgrounds = state.builtinBackgrounds;
        applyDevicePicture(state, device());
        state.appIcon = icon();
        state.carousel.current = 1;
    }

    // Renders at a logical size and DPI, saves the PNG and returns the frame.
    const Surface& render(int logicalWidth, int logicalHeight, unsigned dpi, const std::string& name,
                          std::uint64_t now = 100000)
    {
        state.dpi = dpi;
        // Layout and painting work in physical pixels: 1152 x 648 at 144 DPI becomes 1728 x 972.
        state.clientWidth = MulDiv(logicalWidth, static_cast<int>(dpi), 96);
        state.clientHeight = MulDiv(logicalHeight, static_cast<int>(dpi), 96);
        EXPECT_TRUE(createSurface(target, state.clientWidth, state.clientHeight));
        // The frame cache lives on between calls. Without this mark, a change of hover, focus or
        // headset at the same size would be painted from the old foreground.
        markContentChanged(state.frameCache);
        paintWindowAt(state, state.frameCache, state.fontCache, target.dc.get(), now);
        ::GdiFlush();
        const std::string file = name + "-" + std::to_string(logicalWidth) + "x" + std::to_string(logicalHeight) +
                                 "-" + std::to_string(dpi) + "dpi.png";
        EXPECT_TRUE(test::savePng(target.bitmap.get(), outputDir() / file)) << file;
        // This refers to the fixture's single target, so the next call to render replaces what the
        // caller is looking at.
        return target;
    }

    WindowState state;
    Surface target;
};

struct Size {
    int width, height;
    unsigned dpi;
};
// 144 DPI is a scale of 1.5, so the last entry renders 2880 x 1620 pixels.
constexpr Size kSizes[] = {{1152, 648, 96}, {1920, 1080, 96}, {1152, 648, 144}, {1920, 1080, 144}};

HeadsetStatus connected(const wchar_t* name)
{
    HeadsetStatus status;
    status.kind = Connected;
    status.deviceName = name;
    status.connection = UsbLink;
    status.leftControllerBattery = 15;
    status.headsetBattery = 80;
    status.rightControllerBattery = 64;
    return status;
}

TEST_F(HomeScreenShots, CardStatesAtTwoSizesAndTwoDpis)
{
    struct Shot {
        const char* name;
        HeadsetStatus status;
    };
    const Shot shots[] = {
        {"home-detecting", HeadsetStatus{}},
        {"home-runtime-unavailable", emptyHeadsetStatus(RuntimeUnavailable)},
        {"home-connected-sprites", connected(L"PICO 4 Ultra")},
        {"home-connected-glyphs", connected(L"Vendor Headset X")},
    };
    for (const Size& size : kSizes) {
        for (const Shot& shot : shots) {
            SCOPED_TRACE(shot.name);
            state.headset = shot.status;
            const Surface& frame = render(size.width, size.height, size.dpi, shot.name);
            const float s = static_cast<float>(size.dpi) / 96.0f;
            const WindowLayout layout = computeLayout(state);
            // The card is there, light glass, and grows for a connected headset.
            const int inside = static_cast<int>(layout.headsetCard.y + layout.headsetCard.h - 8 * s);
            const std::uint32_t card = pixelAt(frame, static_cast<int>(layout.headsetCard.x + 10 * s), inside);
            EXPECT_GT(test::green(card), 150) << std::hex << card;
            // The scaled heights, 417 and 192 at 144 DPI, are exact in float, so plain equality
            // holds.
            EXPECT_EQ(layout.headsetCard.h, (shot.status.kind == Connected ? 278 : 128) * s);
        }
    }
}

TEST_F(HomeScreenShots, ButtonsUpdateLookAndPanelVeil)
{
    state.headset = connected(L"pico 4 ultra");
    // The levels cover the special values: -1 for a controller that gets no battery element, -2
    // for an unknown charge, and 0, which is a real level.
    state.headset.leftControllerBattery = -1;
    state.headset.rightControllerBattery = -2;
    state.headset.headsetBattery = 0;
    state.refreshInProgress = true;
    state.updateSnapshot.state = LauncherUpdate::UpdateAvailable;
    state.hoverControl = SettingsButton;
    state.focusControl = DesktopLaunchButton;
    state.focusVisible = true;
    state.settings.uiTransparency = 60;
    // Nothing is asserted about this frame beyond render's own checks; its use is the saved
    // picture.
    render(1152, 648, 96, "home-update-available-level60");

    state.settings.uiTransparency = 0;
    render(1152, 648, 96, "home-level0");

    // Mid-crossfade from spring to summer.
    state.settings.uiTransparency = 15;
    state.updateSnapshot.state = LauncherUpdate::NotChecked;
    state.refreshInProgress = false;
    state.focusVisible = false;
    state.hoverControl = NoControl;
    // Time is passed in rather than read from a clock: the fade starts at 100000 and is painted at
    // 100210, so the saved frame shows the same 210 ms of progress on every run.
    selectBackground(state, 2, 100000);
    render(1152, 648, 96, "home-crossfade", 100210);

    // An open panel: veil, shadow and the empty card over the dimmed home screen.
    state.panel = Settings;
    // At 200000 the crossfade is long over, so the panel lies over a background at rest.
    const Surface& frame = render(1152, 648, 96, "panel-settings-frame", 200000);
    const std::uint32_t centre = pixelAt(frame, 576, 200);
    EXPECT_GT(test::red(centre), 200);  // the panel's glass

    // A narrow window: the footer title is cut, then gone.
    state.panel = Home;
    render(800, 450, 96, "home-narrow", 200000);
}

}  // namespace
}  // namespace aw

namespace aw {
namespace {

// The cached route (foreground composited over the blends) against every
// card drawn straight into the frame, over whole screens in the states that
// exercise each part: glass levels, hover, focus ring, sprites, icon, veil,
// panel and the crossfade. Both round to whole levels at every step, in
// different places, so they may differ by a level or two.
TEST_F(HomeScreenShots, CachedFrameMatchesDirectDrawing)
{
    struct Case {
        const char* what;
        std::function<void(WindowState&)> change;
        std::uint64_t now;
    };
    // The cases build on each other, since each one edits the state the previous one left. The
    // panel case, for example, relies on the crossfade started at 100000 in the case before it and
    // paints 300 ms into it. Reordering them, or letting the times run backwards, changes what is
    // tested.
    const Case cases[] = {
        {"connected, sprites", [](WindowState& s) { s.headset = connected(L"PICO 4 Ultra"); }, 100000},
        {"level 60, hover, focus, update known",
         [](WindowState& s) {
             s.settings.uiTransparency = 60;
             s.hoverControl = SettingsButton;
             s.focusControl = DesktopLaunchButton;
             s.focusVisible = true;
             s.updateSnapshot.state = LauncherUpdate::UpdateAvailable;
         },
         100000},
        {"level 0", [](WindowState& s) { s.settings.uiTransparency = 0; }, 100000},
        {"mid-crossfade",
         [](WindowState& s) {
             s.settings.uiTransparency = 30;
             selectBackground(s, 2, 100000);
         },
         100210},
        {"panel during the crossfade", [](WindowState& s) { s.panel = Settings; }, 100300},
        {"144 DPI, glyphs",
         [](WindowState& s) {
             // Closes the panel the previous case opened; the size below is 1152 x 648 at a scale
             // of 1.5.
             s.panel = Home;
             s.dpi = 144;
             s.clientWidth = 1728;
             s.clientHeight = 972;
             s.headset = connected(L"Vendor Headset X");
         },
         200000},
    };
    // This test paints without render, so it has to set the client size itself.
    state.clientWidth = 1152;
    state.clientHeight = 648;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(state);
        ASSERT_TRUE(createSurface(target, state.clientWidth, state.clientHeight));
        markContentChanged(state.frameCache);
        paintWindowAt(state, state.frameCache, state.fontCache, target.dc.get(), c.now);
        ::GdiFlush();
        const FrameCache& cache = state.frameCache;
        // Without a valid foreground there would be no cached route to compare.
        ASSERT_TRUE(cache.foreground.valid);
        // Draws into cache.frame, while target keeps the cached route's result, so both frames can
        // be read side by side below.
        composeFrameDirect(state, state.frameCache, state.fontCache, c.now);
        ::GdiFlush();

        const auto* cached = static_cast<const std::uint8_t*>(target.pixels);
        const auto* direct = static_cast<const std::uint8_t*>(cache.frame.pixels);
        const std::size_t count = static_cast<std::size_t>(state.clientWidth) * state.clientHeight;
        int worst = 0;
        std::size_t worstAt = 0;
        std::size_t beyondTwo = 0;
        for (std::size_t i = 0; i < count; ++i) {
            int pixelWorst = 0;
            // Bytes 0 to 2 are blue, green and red; the fourth byte, alpha, is not compared.
            for (std::size_t k = 0; k < 3; ++k) {
                pixelWorst = std::max(pixelWorst, std::abs(cached[i * 4 + k] - direct[i * 4 + k]));
            }
            beyondTwo += pixelWorst > 2 ? 1 : 0;
            if (pixelWorst > worst) {
                worst = pixelWorst;
                worstAt = i;
            }
        }
        // Undoes index = y * width + x: at width 1152, index 1153 is pixel (1, 1).
        const auto x = static_cast<int>(worstAt % static_cast<std::size_t>(state.clientWidth));
        const auto y = static_cast<int>(worstAt / static_cast<std::size_t>(state.clientWidth));
        EXPECT_LE(worst, 3) << "at " << x << "," << y << std::hex << " cached " << pixelAt(target, x, y)
                            << " direct " << pixelAt(cache.frame, x, y);
        // Up to three roundings stack where a veil and a card lie over a
        // blend; a card, glyph or mask out of place would be far off.
        EXPECT_LT(beyondTwo, count / 10000) << "pixels off by more than two";
    }
}

}  // namespace
}  // namespace aw
