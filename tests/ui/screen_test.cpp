// The window as a person sees it, with the real artwork: the home screen at
// two window sizes and two DPIs for the card's main states, and the settings
// and tutorial panels, rendered off screen and saved as PNG files under
// <build>/screens for review.
#include "support/state_printing.h"
#include "support/ui_test_support.h"

#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/layout.h"
#include "ui/painter.h"
#include "ui/picture_file.h"
#include "ui/settings_panel.h"
#include "ui/transfer_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace aw {
namespace {

using test::pixelAt;

// Paints the whole window off screen with the real artwork and checks chosen pixels of the result.
// The pictures, icon and output folder are loaded once for the suite and shared, while each test
// gets its own window state and target surface. A test changes the state, calls render, which sets
// the DPI and client size, paints through the frame cache and saves a PNG, then runs computeLayout
// on that same state to find where to sample. The frame returned is the fixture's one surface, so
// pixels must be read before the next render. The last test skips render and compares the cached
// painting route with direct drawing, pixel by pixel.
class HomeScreenShots : public ::testing::Test {
protected:
    // Runs once before the first test, since the artwork is only read afterwards and decoding it
    // for each test would be wasted work. A failed ASSERT leaves this function at once, so the
    // steps after it do not run.
    static void SetUpTestSuite()
    {
        const std::filesystem::path source = test::hostPathFromEnvironment("AW_SOURCE_DIR");
        ASSERT_FALSE(source.empty()) << "AW_SOURCE_DIR is not set";
        const std::filesystem::path resources = source / "resources";
        // The order fixes the indices the tests use: 0 winter, 1 spring, 2 summer, 3 autumn.
        const wchar_t* names[4] = {L"background_winter.png", L"background_spring.png", L"background_summer.png",
                                   L"background_autumn.png"};
        for (std::size_t i = 0; i < 4; ++i) {
            pictures()[i] = loadPictureFile((resources / names[i]).wstring());
            ASSERT_TRUE(pictures()[i]) << "cannot load " << (resources / names[i]).string();
        }
        device() = loadPictureFile((resources / L"headset.png").wstring());
        ASSERT_TRUE(device());
        // An icon loaded from a file without LR_SHARED belongs to the caller, so TearDownTestSuite
        // has to destroy it. The check on it is an EXPECT, so the output folder is still set when
        // the icon fails to load.
        icon() = static_cast<HICON>(
            ::LoadImageW(nullptr, (resources / L"app.ico").wstring().c_str(), IMAGE_ICON, 64, 64, LR_LOADFROMFILE));
        EXPECT_NE(icon(), nullptr);
        outputDir() = test::hostPathFromEnvironment("AW_BUILD_DIR") / "screens";
    }
    static void TearDownTestSuite()
    {
        // The holders are function-local statics that live until the process ends, so the suite
        // lets go of its pictures here explicitly.
        for (SharedPicture& picture : pictures()) {
            picture.reset();
        }
        device().reset();
        // The handle stays null when loading failed or setup stopped before reaching it. Clearing
        // it after the destroy keeps a dead handle from being used or destroyed again.
        if (icon() != nullptr) {
            ::DestroyIcon(icon());
            icon() = nullptr;
        }
    }

    // Suite-wide values sit in static locals behind accessors: they are built on first use and
    // need no definition outside the class. Returning a reference lets setup assign through the
    // call, as in device() = ...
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

    // The fixture object is new for every test, so this starts from a default WindowState and no
    // test sees the changes of another.
    void SetUp() override
    {
        const float anchors[4] = {0.6f, 0.5f, 0.64f, 0.42f};
        for (std::size_t i = 0; i < 4; ++i) {
            // The state takes its own reference to the shared picture, while the slot on the next
            // line gets only the raw pointer. The picture must therefore be held somewhere for as
            // long as the slot is used.
            state.pictures.builtinPictures[i] = pictures()[i];
            state.builtinBackgrounds[i] = BackgroundSlot{pictures()[i].get(), anchors[i]};
        }
        // Must follow the loop, which fills the slots being assigned here.
        state.backgrounds = state.builtinBackgrounds;
        applyDevicePicture(state, device());
        state.appIcon = icon();
        // Spring is the picture at rest. The crossfade test starts from this index, and the
        // quiet-button test needs summer not to be the season shown.
        state.carousel.current = 1;
    }

    // Renders at a logical size and DPI, saves the PNG and returns the frame.
    const Surface& render(int logicalWidth, int logicalHeight, unsigned dpi, const std::string& name,
                          std::uint64_t now = 100000)
    {
        state.dpi = dpi;
        // MulDiv rounds to the nearest whole pixel: 1152 by 648 at 144 DPI becomes 1728 by 972.
        // State and surface get the same size, so a layout computed after this call matches the
        // painted pixels.
        state.clientWidth = MulDiv(logicalWidth, static_cast<int>(dpi), 96);
        state.clientHeight = MulDiv(logicalHeight, static_cast<int>(dpi), 96);
        EXPECT_TRUE(createSurface(target, state.clientWidth, state.clientHeight));
        // Tests write to the state's fields directly, so the cache has to be told that its content
        // is out of date; otherwise a frame from an earlier render could be reused.
        markContentChanged(state.frameCache);
        // Painting at a given time instead of the clock's makes animated states repeatable. GDI
        // may batch its drawing calls, so the flush that follows has to come before anything reads
        // the bitmap's memory.
        paintWindowAt(state, state.frameCache, state.fontCache, target.dc.get(), now);
        ::GdiFlush();
        // Gives names such as home-spring-1152x648-96dpi.png. Two renders with the same name, size
        // and DPI write to the same path, which is why most callers put the case or level into the
        // name.
        const std::string file = name + "-" + std::to_string(logicalWidth) + "x" + std::to_string(logicalHeight) + "-" +
                                 std::to_string(dpi) + "dpi.png";
        // A picture that cannot be saved fails the test but does not stop it, so the pixel checks
        // still run on the frame.
        EXPECT_TRUE(test::savePng(target.bitmap.get(), outputDir() / file)) << file;
        return target;
    }

    // Tests may change any field between renders. Nothing is reset within a test, so a loop has to
    // undo what its next pass must not inherit.
    WindowState state;
    // Created anew by each render and handed out by reference, so an earlier frame reference shows
    // the latest picture.
    Surface target;
};

// Width and height are logical, counted at 96 DPI; render turns them into pixels.
struct Size {
    int width, height;
    unsigned dpi;
};
// In pixels the two 144 DPI entries are 1728 by 972 and 2880 by 1620.
constexpr Size kSizes[] = {{1152, 648, 96}, {1920, 1080, 96}, {1152, 648, 144}, {1920, 1080, 144}};

// A complete status in which only the name varies, so shots of two headsets differ by nothing but
// what the name leads to.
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
    // The last two differ only in the device name: one shot shows the headset with sprites and the
    // other with glyphs.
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
            // Layout rectangles are in physical pixels, so each logical offset in the checks is
            // multiplied by this scale.
            const float s = static_cast<float>(size.dpi) / 96.0f;
            // Computed after render, because only then do the DPI and client size in the state
            // belong to this frame.
            const WindowLayout layout = computeLayout(state);
            // The card is there, light glass, and grows for a connected headset.
            const int inside = static_cast<int>(layout.headsetCard.y + layout.headsetCard.h - 8 * s);
            // Samples near the bottom left corner, 10 units in and 8 up, measured from the card's
            // own edges so that the point follows the card when its height changes.
            const std::uint32_t card = pixelAt(frame, static_cast<int>(layout.headsetCard.x + 10 * s), inside);
            EXPECT_GT(test::green(card), 150) << std::hex << card;
            // Exact float equality works here because both scales, 1 and 1.5, are exact in binary:
            // 278 becomes 417 and 128 becomes 192 at 144 DPI.
            EXPECT_EQ(layout.headsetCard.h, (shot.status.kind == Connected ? 278 : 128) * s);
        }
    }
}

// Dark ink (text, glyphs) among the pixels of a rectangle of the frame.
int inkPixels(const Surface& frame, const RectF& area)
{
    // A pixel counts when its three channels add up to less than 300, so 90, 100 and 109 (299) is
    // ink and 100, 100, 100 is not. Edges are truncated to whole pixels and the far ones are left
    // out. A rectangle with no width or height gives 0.
    int ink = 0;
    for (int y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.h); ++y) {
        for (int x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.w); ++x) {
            const std::uint32_t p = pixelAt(frame, x, y);
            ink += test::red(p) + test::green(p) + test::blue(p) < 3 * 100 ? 1 : 0;
        }
    }
    return ink;
}

TEST_F(HomeScreenShots, GlassIsOpaqueAtLevelZeroAndShowsTheBackdropAtSixty)
{
    // Many features are switched on at once so that one picture shows them together. The checks
    // below read only the card's glass and the focus ring; the unusual battery values are merely
    // painted.
    state.headset = connected(L"pico 4 ultra");
    state.headset.leftControllerBattery = -1;
    state.headset.rightControllerBattery = -2;
    state.headset.headsetBattery = 0;
    state.refreshInProgress = true;
    state.updateSnapshot.state = aw::update::UpdateState::UpdateAvailable;
    state.hoverControl = SettingsButton;
    state.focusControl = DesktopLaunchButton;
    state.focusVisible = true;
    const RectF card = computeLayout(state).headsetCard;
    // The same point is read in both renders, so the transparency level is the only setting
    // changed between the two values.
    const int x = static_cast<int>(card.x + 250);
    const int y = static_cast<int>(card.y + 6);

    state.settings.uiTransparency = 60;
    const std::uint32_t clear = pixelAt(render(1152, 648, 96, "home-update-available-level60"), x, y);
    // The smallest channel is the test of whiteness. Below 235 at least one channel has been
    // pulled down by the backdrop, while the minimum of 250 at level 0 means that all three are
    // nearly white.
    EXPECT_LT(std::min({test::red(clear), test::green(clear), test::blue(clear)}), 235) << std::hex << clear;
    // The keyboard focus ring on the desktop launch button is green.
    const RectF desktop = computeLayout(state).control(DesktopLaunchButton);
    // Reads the frame rendered for the check above, so it has to come before the level 0 render.
    // The point is 3 pixels inside the button's left edge and 27 below its top, unscaled because
    // the frame is at 96 DPI.
    const std::uint32_t ring = pixelAt(target, static_cast<int>(desktop.x + 3), static_cast<int>(desktop.y + 27));
    // Green minus red is 0 for any grey, whatever its brightness, so the difference detects the
    // ring's colour and not just a lighter or darker pixel.
    EXPECT_GT(test::green(ring) - test::red(ring), 20) << std::hex << ring;

    state.settings.uiTransparency = 0;
    const std::uint32_t opaque = pixelAt(render(1152, 648, 96, "home-level0"), x, y);
    EXPECT_GE(std::min({test::red(opaque), test::green(opaque), test::blue(opaque)}), 250) << std::hex << opaque;
}

TEST_F(HomeScreenShots, HalfWayThroughACrossfadeBothSeasonsShowInEqualParts)
{
    const int xs[] = {2, 10, 20};
    // Copies the values out of the frame. All three renders share one surface, so keeping
    // references would compare the last picture with itself.
    const auto samples = [&](const Surface& frame) {
        std::array<std::uint32_t, 3> values{};
        for (std::size_t i = 0; i < 3; ++i) {
            values[i] = pixelAt(frame, xs[i], 400);
        }
        return values;
    };
    const auto spring = samples(render(1152, 648, 96, "home-spring", 100000));
    state.carousel.current = 2;
    const auto summer = samples(render(1152, 648, 96, "home-summer", 100000));
    // Back to spring, so that the crossfade starts from the first sampled season and runs to the
    // second. The fade starts at 100000 and is painted 210 ms later.
    state.carousel.current = 1;
    selectBackground(state, 2, 100000);
    const auto mix = samples(render(1152, 648, 96, "home-crossfade", 100210));  // t = 0.5: an even mix
    for (std::size_t i = 0; i < 3; ++i) {
        // Compares the three low bytes, one colour channel each, and leaves the top byte out.
        for (int shift : {0, 8, 16}) {
            const int a = static_cast<int>((spring[i] >> shift) & 0xFF);
            const int b = static_cast<int>((summer[i] >> shift) & 0xFF);
            // The integer average drops a half, 101 and 200 giving 150, and the painter rounds in
            // its own way, hence the tolerance of 2.
            EXPECT_NEAR(static_cast<int>((mix[i] >> shift) & 0xFF), (a + b) / 2, 2)
                << std::hex << spring[i] << " " << summer[i] << " " << mix[i];
        }
    }
}

TEST_F(HomeScreenShots, AnOpenPanelDimsTheHomeScreenBehindItsCard)
{
    // The value is copied before the panel is opened, because the second render overwrites this
    // frame. Both use the same time and place, so the panel is the only change made between them.
    const std::uint32_t home = pixelAt(render(1152, 648, 96, "home-at-rest", 200000), 2, 400);
    state.panel = Panel::Settings;
    const Surface& frame = render(1152, 648, 96, "panel-settings-frame", 200000);
    const std::uint32_t dimmed = pixelAt(frame, 2, 400);
    // The veil 0x1718282E over what was there.
    for (int shift : {0, 8, 16}) {
        const int under = static_cast<int>((home >> shift) & 0xFF);
        const int veil = static_cast<int>((0x18282Eu >> shift) & 0xFF);
        // Ordinary alpha blending with 0x17, or 23, of 255 parts veil. A green channel of 200
        // under the veil's 40 becomes (200 * 232 + 40 * 23) / 255 = 185.
        EXPECT_NEAR(static_cast<int>((dimmed >> shift) & 0xFF), (under * (255 - 0x17) + veil * 0x17) / 255, 2);
    }
    EXPECT_GT(test::red(pixelAt(frame, 576, 200)), 200);  // the panel's glass
}

TEST_F(HomeScreenShots, ANarrowFooterCutsTheTitleAndThenLeavesItOut)
{
    struct Case {
        int width;
        bool title;
    };
    // The two widths lie on either side of the point where the title is dropped. At 640 it still
    // has to leave ink, even if cut short.
    for (const Case& c : {Case{640, true}, Case{520, false}}) {
        const Surface& frame = render(c.width, 450, 96, "home-narrow");
        const WindowLayout layout = computeLayout(state);
        const RectF& footer = layout.footer;
        const float left = footer.x + 82;
        // The strip between 82 pixels from the footer's left and 18 before the desktop launch
        // button. If the button leaves no room, the width is held at 0 and inkPixels returns 0.
        const RectF titleArea{left, footer.y + 10, std::max(layout.control(DesktopLaunchButton).x - left - 18, 0.0f),
                              footer.h - 20};
        // One comparison serves both cases: more than 50 dark pixels must mean a title, and 50 or
        // fewer must mean none.
        EXPECT_EQ(inkPixels(frame, titleArea) > 50, c.title) << c.width;
    }
}

TEST_F(HomeScreenShots, SettingsPanelFollowsTheLevelWithTheSliderFocused)
{
    state.panel = Panel::Settings;
    state.focusControl = TransparencySlider;
    state.focusVisible = true;
    for (unsigned dpi : {96u, 144u}) {
        for (int level : {0, 15, 60}) {
            SCOPED_TRACE(testing::Message() << dpi << " DPI, level " << level);
            state.settings.uiTransparency = level;
            const Surface& frame = render(1152, 648, dpi, "panel-settings-level" + std::to_string(level));
            const float s = static_cast<float>(dpi) / 96.0f;
            const WindowLayout layout = computeLayout(state);
            const RectF slider = layout.control(TransparencySlider);
            const int cy = static_cast<int>(slider.y + slider.h / 2);
            // Uses the same helper and level as the slider's state, so the sample follows the
            // thumb from one end of the range to the other.
            const int thumb = static_cast<int>(sliderThumbX(slider, level));
            // The thumb's white face, and its halo around it.
            const std::uint32_t face = pixelAt(frame, thumb, cy);
            EXPECT_GE(std::min({test::red(face), test::green(face), test::blue(face)}), 240) << std::hex << face;
            // 10.5 units above the centre, which has to be outside the white face but inside the
            // halo.
            const int haloY = static_cast<int>(cy - 10.5f * s);
            const std::uint32_t halo = pixelAt(frame, thumb, haloY);
            // The green fill runs up to the thumb and the grey track after it.
            const std::uint32_t start = pixelAt(frame, static_cast<int>(slider.x + 2 * s), cy);
            // At level 0 there is no fill, so even the track's first units must be neutral. At 15
            // and 60 the same point lies left of the thumb and must be green.
            if (level == 0) {
                EXPECT_LT(test::green(start) - test::red(start), 25) << std::hex << start;
            } else {
                EXPECT_GT(test::green(start) - test::red(start), 40) << std::hex << start;
            }
            // The value in figures.
            const RectF value{layout.panelRect.x + layout.panelRect.w - 110 * s, layout.panelRect.y + 64 * s, 80 * s,
                              32 * s};
            EXPECT_GT(inkPixels(frame, value), 20);

            // Without the focus the same place has no greenish halo.
            state.focusControl = ClosePanelButton;
            // This render reuses the surface behind frame, so face, halo, start and the figures
            // all had to be read before it.
            const std::uint32_t bare = pixelAt(render(1152, 648, dpi, "panel-settings-unfocused"), thumb, haloY);
            // Put back for the next level, which expects the slider to have the focus again.
            state.focusControl = TransparencySlider;
            // Compares how much greener than red each pixel is, so a tint already in the card
            // cancels out. A halo with an excess of 30 over a bare card with 2 gives 28 and
            // passes.
            EXPECT_GE((test::green(halo) - test::red(halo)) - (test::green(bare) - test::red(bare)), 10)
                << std::hex << halo << " " << bare;
        }
    }
}

// A button that is neither primary nor selected keeps a visible edge on the
// settings card at every level, also at 0 where both are opaque white.
TEST_F(HomeScreenShots, QuietButtonsKeepAVisibleEdgeAtEveryLevel)
{
    state.panel = Panel::Settings;
    for (unsigned dpi : {96u, 144u}) {
        for (int level : {0, 15, 60}) {
            state.settings.uiTransparency = level;
            const Surface& frame = render(1152, 648, dpi, "panel-settings-edges-level" + std::to_string(level));
            const float s = static_cast<float>(dpi) / 96.0f;
            const WindowLayout layout = computeLayout(state);
            // SetUp leaves spring current, so summer stands for a season button that is not
            // selected.
            for (ControlId button : {SummerButton, ImportPictureButton, RestorePictureButton}) {
                SCOPED_TRACE(testing::Message() << dpi << " DPI, level " << level << ", control " << button);
                const RectF rect = layout.control(button);
                // Half-way down the left edge, where it runs straight, against
                // the card just outside the button.
                const int y = static_cast<int>(rect.y + rect.h / 2);
                // At 144 DPI an edge can fall between two pixels, so the line may land in the
                // column on either side of the rounded position. The loop below looks at both and
                // keeps the stronger contrast.
                const int edgeX = static_cast<int>(std::lround(rect.x));
                const std::uint32_t card = pixelAt(frame, static_cast<int>(rect.x - 4 * s), y);
                int strongest = 0;
                for (int x = edgeX - 1; x <= edgeX; ++x) {
                    const std::uint32_t p = pixelAt(frame, x, y);
                    // The differences of the three channels are added up, so the required 30 is
                    // about 10 levels in each: an edge of 245, 245, 245 on a pure white card just
                    // passes.
                    strongest = std::max(strongest, std::abs(test::red(card) - test::red(p)) +
                                                        std::abs(test::green(card) - test::green(p)) +
                                                        std::abs(test::blue(card) - test::blue(p)));
                }
                // Today's white hairline differs by a few levels at most.
                EXPECT_GE(strongest, 30) << std::hex << card;
            }
        }
    }
}

TEST_F(HomeScreenShots, TutorialPanelAtTwoDpis)
{
    state.panel = Panel::Tutorial;
    state.focusControl = ClosePanelButton;
    for (unsigned dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        const Surface& frame = render(1152, 648, dpi, "panel-tutorial");
        const float s = static_cast<float>(dpi) / 96.0f;
        const RectF P = computeLayout(state).panelRect;
        // Two equal columns between margins of 30 with a gap of 14. For a panel 700 wide at 96 DPI
        // each is 313; the second starts at 30 + 327 = 357 and ends at 670, 30 short of the edge.
        const float cw = (P.w - 60 * s - 14 * s) / 2;
        for (int column = 0; column < 2; ++column) {
            const float kx = P.x + 30 * s + static_cast<float>(column) * (cw + 14 * s);
            const float ky = P.y + 125 * s;
            // The heading and the two steps are measured in bands that do not overlap (13 to 42,
            // 48 to 91 and 96 to 139 below the card's top), so ink from one cannot stand in for
            // another that is absent.
            EXPECT_GT(inkPixels(frame, RectF{kx + 17 * s, ky + 13 * s, cw - 34 * s, 29 * s}), 30) << "heading";
            EXPECT_GT(inkPixels(frame, RectF{kx + 17 * s, ky + 48 * s, cw - 34 * s, 43 * s}), 60) << "first step";
            EXPECT_GT(inkPixels(frame, RectF{kx + 17 * s, ky + 96 * s, cw - 34 * s, 43 * s}), 60) << "second step";
            // Between the steps the card's glass is light.
            const std::uint32_t glass =
                pixelAt(frame, static_cast<int>(kx + cw - 12 * s), static_cast<int>(ky + 8 * s));
            EXPECT_GT(test::red(glass), 215) << std::hex << glass;
        }
        EXPECT_GT(inkPixels(frame, RectF{P.x + 30 * s, P.y + 320 * s, P.w - 206 * s, 49 * s}), 100) << "closing note";
    }
}

TEST_F(HomeScreenShots, UpdatePanelInItsStatesAtTwoDpis)
{
    using namespace aw::update;
    state.panel = Panel::Update;
    state.focusControl = ClosePanelButton;
    // The game has a newer release and the launcher does not; the checks on green ink below depend
    // on this difference. The loop changes only the state and verifyingFiles, so all other values
    // here are the same in every shot.
    state.updateSnapshot.installedVersion = L"1.2.0";
    state.updateSnapshot.latestVersion = L"1.3.0";
    state.updateSnapshot.launcherVersion = L"1.0.1";
    state.updateSnapshot.latestLauncherVersion = L"1.0.1";
    state.updateSnapshot.fileCount = 12;
    state.updateSnapshot.bytesTotal = 3145728;
    state.updateSnapshot.bytesDone = 1572864;
    state.updateSnapshot.launcherUpdateIncluded = true;
    state.updateSnapshot.failure = aw::update::Failure{aw::update::FailureKind::FeedUnreachable, 12029};
    // The download's half came in 12 s: "128.0 KB/s · 约 10 秒".
    state.downloadRate.add(0, 0);
    // 1572864 bytes in 12000 ms is 131072 a second, which is 128 KB. The remaining half would take
    // another 12 s, which the quoted text gives as about 10.
    state.downloadRate.add(12000, 1572864);
    for (unsigned dpi : {96u, 144u}) {
        const float s = static_cast<float>(dpi) / 96.0f;
        struct Shown {
            UpdateState state;
            bool verifyingFiles;
            const char* name;
        };
        const Shown states[] = {{UpdateState::UpdateAvailable, false, "available"},
                                {UpdateState::Downloading, false, "downloading"},
                                {UpdateState::Failed, false, "failed"},
                                {UpdateState::LauncherRestartPending, false, "restart-pending"},
                                {UpdateState::Installing, false, "installing"},
                                {UpdateState::Checking, true, "verifying"}};
        // The first member is bound as shown, so that state still means the fixture's window state
        // inside the loop.
        for (const auto& [shown, verifyingFiles, name] : states) {
            SCOPED_TRACE(testing::Message() << dpi << " DPI, " << name);
            state.updateSnapshot.state = shown;
            state.updateSnapshot.verifyingFiles = verifyingFiles;
            const Surface& frame = render(1152, 648, dpi, std::string("panel-update-") + name);
            const WindowLayout layout = computeLayout(state);
            const RectF P = layout.panelRect;
            const float ix = P.x + 30 * s;
            const float iw = P.w - 60 * s;
            EXPECT_GT(inkPixels(frame, RectF{ix, P.y + 16 * s, iw, 40 * s}), 60) << "title";
            EXPECT_GT(inkPixels(frame, RectF{ix, P.y + 63 * s, iw / 2, 22 * s}), 20) << "game row";
            EXPECT_GT(inkPixels(frame, RectF{ix, P.y + 85 * s, iw / 2, 22 * s}), 20) << "launcher row";
            EXPECT_GT(inkPixels(frame, RectF{ix, P.y + 116 * s, iw, 30 * s}), 40) << "heading";
            EXPECT_GT(inkPixels(frame, RectF{ix, P.y + 154 * s, iw, 40 * s}), 20) << "body";

            // The game's newer release in green at the right; the launcher's
            // equal one leaves its right half bare.
            const auto greenInk = [&](const RectF& area) {
                int green = 0;
                for (int y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.h); ++y) {
                    for (int x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.w); ++x) {
                        const std::uint32_t p = pixelAt(frame, x, y);
                        // Needs a clear lead of green over red and a green below 160, which keeps
                        // pale greenish glass out: 220, 255, 230 leads by 35 but is too bright to
                        // be text.
                        green += test::green(p) - test::red(p) > 30 && test::green(p) < 160 ? 1 : 0;
                    }
                }
                return green;
            };
            EXPECT_GT(greenInk(RectF{ix + iw / 2, P.y + 63 * s, iw / 2, 22 * s}), 20) << "newest game release";
            EXPECT_EQ(greenInk(RectF{ix + iw / 2, P.y + 85 * s, iw / 2, 22 * s}), 0) << "launcher up to date";

            // The bar exists only while downloading: half of it green.
            const int barY = static_cast<int>(P.y + 202.5f * s);
            // With 1572864 of 3145728 bytes done the fill ends at the middle, so one quarter lies
            // inside it and three quarters lies beyond it.
            const std::uint32_t filled = pixelAt(frame, static_cast<int>(ix + iw * 0.25f), barY);
            const std::uint32_t rest = pixelAt(frame, static_cast<int>(ix + iw * 0.75f), barY);
            if (shown == UpdateState::Downloading) {
                EXPECT_GT(test::green(filled) - test::red(filled), 40) << std::hex << filled;
                EXPECT_LT(test::green(rest) - test::red(rest), 25) << std::hex << rest;
                // The rate at the right of the bytes' line: inside the text
                // column, and clear of the bar below.
                EXPECT_GT(inkPixels(frame, RectF{ix + iw / 2, P.y + 154 * s, iw / 2, 22 * s}), 40) << "rate";
                // Covers the panel's right margin from 2 pixels past the text column to 2 units
                // before the panel's edge, where text running over the column would show.
                EXPECT_EQ(inkPixels(frame, RectF{ix + iw + 2, P.y + 150 * s, 28 * s - 2, 30 * s}), 0)
                    << "right of the text column";
                EXPECT_EQ(inkPixels(frame, RectF{ix, P.y + 178 * s, iw, 22 * s}), 0) << "between the text and the bar";
            } else {
                EXPECT_LT(test::green(filled) - test::red(filled), 25) << std::hex << filled;
            }

            // The buttons the state offers, and only those.
            const RectF action = layout.control(UpdateActionButton);
            const RectF close = layout.control(ClosePanelButton);
            const bool jobRuns = isBusy(shown);
            EXPECT_EQ(action.w > 0, !jobRuns);
            // Closing stays possible during a download or a check, although the action button must
            // be gone then if the state counts as busy. Only installing takes the close button
            // away.
            EXPECT_EQ(close.w > 0, shown != UpdateState::Installing);
            if (action.w > 0) {
                EXPECT_GT(inkPixels(frame, action), 0) << "action label";
            }
            // "校验文件" at the row's left whenever no job runs and no restart
            // waits, its label whole with room to spare on both sides.
            const RectF verify = layout.control(VerifyFilesButton);
            EXPECT_EQ(verify.w > 0, !jobRuns && shown != UpdateState::LauncherRestartPending);
            if (verify.w > 0) {
                EXPECT_GT(inkPixels(frame, verify), 40) << "verify label";
                // The outer 14 units on each side must be free of ink. A label grown too wide for
                // the button would reach into them.
                const float margin = 14 * s;
                EXPECT_EQ(inkPixels(frame, RectF{verify.x, verify.y, margin, verify.h}), 0) << "left of the label";
                EXPECT_EQ(inkPixels(frame, RectF{verify.x + verify.w - margin, verify.y, margin, verify.h}), 0)
                    << "right of the label";
            }
        }
    }
}

// A download mostly built from the old files: under the bytes, how much
// really comes from the feed, in full on the body's second line, and the
// rate at the right of the bytes is that of the fetched bytes alone (none
// when nothing is fetched).
TEST_F(HomeScreenShots, UpdatePanelDownloadBuiltFromTheOldFilesAtTwoDpis)
{
    using namespace aw::update;
    state.panel = Panel::Update;
    state.focusControl = ClosePanelButton;
    state.updateSnapshot.installedVersion = L"1.2.0";
    state.updateSnapshot.latestVersion = L"1.3.0";
    state.updateSnapshot.launcherVersion = L"1.0.1";
    state.updateSnapshot.latestLauncherVersion = L"1.0.1";
    state.updateSnapshot.state = UpdateState::Downloading;
    state.updateSnapshot.bytesTotal = 64ull << 20;
    state.updateSnapshot.fetchKnown = true;
    struct Shown {
        std::uint64_t bytesToFetch;
        const char* name;
    };
    // The first case fetches 3355443 of the 67108864 bytes and builds the rest from old files; the
    // second fetches nothing at all.
    for (const auto& [bytesToFetch, name] : {Shown{3355443, "fetching-part"}, Shown{0, "fetching-none"}}) {
        // A third of what is to fetch came in 12 s: "91.0 KB/s · 约 25 秒".
        state.updateSnapshot.bytesToFetch = bytesToFetch;
        state.updateSnapshot.bytesDone = 0;
        state.updateSnapshot.bytesFetched = 0;
        // A sample at time 0 with no bytes gives the rate its starting point. The second case goes
        // back to 0 after the first ended at 12000, so for its check to hold nothing of the
        // earlier rate may remain.
        followDownload(state.downloadRate, state.updateSnapshot, 0);
        state.updateSnapshot.bytesDone = 12ull << 20;
        // A third of 3355443 is 1118481 bytes, or about 93207 a second over 12 s, which is 91.0
        // KB/s. The other two thirds need 24 s at that rate. In the second case this stays 0.
        state.updateSnapshot.bytesFetched = bytesToFetch / 3;
        followDownload(state.downloadRate, state.updateSnapshot, 12000);
        for (unsigned dpi : {96u, 144u}) {
            SCOPED_TRACE(testing::Message() << dpi << " DPI, " << name);
            const float s = static_cast<float>(dpi) / 96.0f;
            const Surface& frame = render(1152, 648, dpi, std::string("panel-update-") + name);
            const RectF P = computeLayout(state).panelRect;
            const float ix = P.x + 30 * s;
            const float iw = P.w - 60 * s;
            // Only 20 units high, where the other update tests use 22, because here a second line
            // starts 21 units below this one and its ink must not be counted.
            EXPECT_GT(inkPixels(frame, RectF{ix, P.y + 154 * s, iw / 2, 20 * s}), 40) << "bytes";
            const int rate = inkPixels(frame, RectF{ix + iw / 2, P.y + 154 * s, iw / 2, 20 * s});
            if (bytesToFetch != 0) {
                EXPECT_GT(rate, 40) << "rate";
            } else {
                EXPECT_EQ(rate, 0) << "a rate with nothing to fetch";
            }
            // The second line whole: begun at the left, ended well before
            // the column's edge where a cut line would put its ellipsis, and
            // nothing below it down to the bar.
            EXPECT_GT(inkPixels(frame, RectF{ix, P.y + 175 * s, iw / 2, 19 * s}), 60) << "second line";
            // Starts at 70 percent of the column and runs on 28 units past its right edge, so it
            // catches both a line that is too long and one that spills over.
            EXPECT_EQ(inkPixels(frame, RectF{ix + iw * 0.7f, P.y + 175 * s, iw * 0.3f + 28 * s, 19 * s}), 0)
                << "end of the second line";
            EXPECT_EQ(inkPixels(frame, RectF{ix, P.y + 195 * s, iw, 5 * s}), 0) << "between the text and the bar";
            const int barY = static_cast<int>(P.y + 202.5f * s);
            // 12 of 64 MiB are done, so the fill ends at 18.75 percent and a tenth lies inside it.
            // This holds with nothing fetched too, so the bar has to follow the bytes done and not
            // the bytes fetched.
            const std::uint32_t filled = pixelAt(frame, static_cast<int>(ix + iw * 0.1f), barY);
            EXPECT_GT(test::green(filled) - test::red(filled), 40) << std::hex << filled;
        }
    }
}

// The two things a glance at the panel must get right: a failure's heading
// in amber whatever its text, and a bar filled exactly as far as the bytes.
TEST_F(HomeScreenShots, UpdatePanelFailureHeadingAndProgressFill)
{
    using namespace aw::update;
    state.panel = Panel::Update;
    state.updateSnapshot.installedVersion = L"1.2.0";
    state.updateSnapshot.latestVersion = L"1.3.0";
    state.updateSnapshot.launcherVersion = L"1.0.1";
    state.updateSnapshot.latestLauncherVersion = L"1.0.1";
    state.updateSnapshot.failure = aw::update::Failure{aw::update::FailureKind::FeedUnreachable, 12029};
    // Every render in this test is at 96 DPI. The factor keeps the offsets in the form the other
    // panel tests use.
    const float s = 1.0f;
    const auto amberInk = [&](const Surface& frame, const RectF& area) {
        int amber = 0;
        for (int y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.h); ++y) {
            for (int x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.w); ++x) {
                const std::uint32_t p = pixelAt(frame, x, y);
                // Amber has far more red than blue, while greys have equal amounts and the dark
                // heading ink stays close to that. A lead of more than 50 separates them.
                amber += test::red(p) > test::blue(p) + 50 ? 1 : 0;
            }
        }
        return amber;
    };
    struct HeadingCase {
        UpdateState shown;
        bool cancelRequested;
        bool amber;
    };
    // A cancel request must change the colour in neither direction: a failure stays amber with
    // one, and a download being cancelled does not turn amber.
    const HeadingCase headings[] = {{UpdateState::Failed, false, true},
                                    {UpdateState::Failed, true, true},
                                    {UpdateState::Downloading, true, false},
                                    {UpdateState::UpdateAvailable, false, false}};
    for (const HeadingCase& c : headings) {
        SCOPED_TRACE(testing::Message() << c.shown << (c.cancelRequested ? " cancel requested" : ""));
        state.updateSnapshot.state = c.shown;
        state.cancelRequested = c.cancelRequested;
        const Surface& frame = render(1152, 648, 96, "panel-update-heading");
        const RectF P = computeLayout(state).panelRect;
        const RectF heading{P.x + 30 * s, P.y + 116 * s, P.w - 60 * s, 30 * s};
        // Checked in every case, since the zero amber expected of the last two would also be found
        // where no heading was painted.
        EXPECT_GT(inkPixels(frame, heading), 40);
        if (c.amber) {
            EXPECT_GT(amberInk(frame, heading), 20);
        } else {
            EXPECT_EQ(amberInk(frame, heading), 0);
        }
    }
    // The last row above already leaves this false. Setting it here keeps the fill checks
    // independent of the order of that table.
    state.cancelRequested = false;

    state.updateSnapshot.state = UpdateState::Downloading;
    state.updateSnapshot.bytesTotal = 1000000;
    struct FillCase {
        std::uint64_t done;
        float greenUpTo;  // fraction of the bar that must be green
        float bareFrom;   // fraction from which it must not be
    };
    // 370000 of 1000000 is 0.37, so the bar must be green at 0.35 and bare at 0.39. With no bytes
    // the green checks are skipped because greenUpTo is 0, and with all of them the bare checks
    // are skipped because 2.0 lies beyond the bar.
    const FillCase fills[] = {{0, 0.0f, 0.01f}, {370000, 0.35f, 0.39f}, {1000000, 0.99f, 2.0f}};
    for (const FillCase& c : fills) {
        SCOPED_TRACE(c.done);
        state.updateSnapshot.bytesDone = c.done;
        const Surface& frame = render(1152, 648, 96, "panel-update-fill");
        const RectF P = computeLayout(state).panelRect;
        const float ix = P.x + 30 * s;
        const float iw = P.w - 60 * s;
        const int barY = static_cast<int>(P.y + 202.5f * s);
        const auto greenAt = [&](float fraction) {
            const std::uint32_t p = pixelAt(frame, static_cast<int>(ix + iw * fraction), barY);
            return test::green(p) - test::red(p) > 40;
        };
        if (c.greenUpTo > 0) {
            EXPECT_TRUE(greenAt(0.01f));
            EXPECT_TRUE(greenAt(c.greenUpTo));
        }
        if (c.bareFrom <= 1.0f) {
            EXPECT_FALSE(greenAt(c.bareFrom));
            // Also looks near the far end, so a bar with a gap at bareFrom but green after it does
            // not pass.
            EXPECT_FALSE(greenAt(0.99f));
        }
        // No rate is known here: the bytes' line ends with the bytes.
        EXPECT_EQ(inkPixels(frame, RectF{ix + iw / 2, P.y + 154 * s, iw / 2, 22 * s}), 0) << "a rate";
    }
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
        // Applied to the fixture's one state without any reset, so each case builds on those
        // before it: the hover and focus set in the second remain for all later ones, and
        // reordering the list changes what is compared.
        std::function<void(WindowState&)> change;
        std::uint64_t now;
    };
    const Case cases[] = {
        {"connected, sprites", [](WindowState& s) { s.headset = connected(L"PICO 4 Ultra"); }, 100000},
        {"level 60, hover, focus, update known",
         [](WindowState& s) {
             s.settings.uiTransparency = 60;
             s.hoverControl = SettingsButton;
             s.focusControl = DesktopLaunchButton;
             s.focusVisible = true;
             s.updateSnapshot.state = aw::update::UpdateState::UpdateAvailable;
         },
         100000},
        {"level 0", [](WindowState& s) { s.settings.uiTransparency = 0; }, 100000},
        {"mid-crossfade",
         [](WindowState& s) {
             s.settings.uiTransparency = 30;
             // The fade starts at 100000 and is still in use in the next case, which opens the
             // panel and paints at 100300.
             selectBackground(s, 2, 100000);
         },
         100210},
        {"panel during the crossfade", [](WindowState& s) { s.panel = Panel::Settings; }, 100300},
        {"144 DPI, glyphs",
         [](WindowState& s) {
             // Closes the panel the case before had opened. The time of 200000 is long after the
             // fade began.
             s.panel = Panel::Home;
             s.dpi = 144;
             // 1152 by 648 times 1.5, written out because this test does not go through render,
             // which would do the conversion.
             s.clientWidth = 1728;
             s.clientHeight = 972;
             s.headset = connected(L"Vendor Headset X");
         },
         200000},
    };
    state.clientWidth = 1152;
    state.clientHeight = 648;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(state);
        // An ASSERT, because the comparison below reads the surface's memory directly and cannot
        // go on without it.
        ASSERT_TRUE(createSurface(target, state.clientWidth, state.clientHeight));
        markContentChanged(state.frameCache);
        paintWindowAt(state, state.frameCache, state.fontCache, target.dc.get(), c.now);
        ::GdiFlush();
        const FrameCache& cache = state.frameCache;
        // Without a valid foreground layer the painted frame would not stand for the cached route,
        // and the comparison would prove nothing about it.
        ASSERT_TRUE(cache.foreground.valid);
        // Draws into the cache's own frame. The cached result was painted to target, a separate
        // surface, so it is still there to compare with. The time and state must be the same as in
        // the paint above.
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
            // Pixels are four bytes with no padding between rows. Only the three colour bytes are
            // compared; the fourth is left out.
            for (std::size_t k = 0; k < 3; ++k) {
                pixelWorst = std::max(pixelWorst, std::abs(cached[i * 4 + k] - direct[i * 4 + k]));
            }
            // Counts pixels, not channels: one that is off in all three still adds only 1.
            beyondTwo += pixelWorst > 2 ? 1 : 0;
            if (pixelWorst > worst) {
                worst = pixelWorst;
                worstAt = i;
            }
        }
        // Turns the index back into a position for the message. At a width of 1152, index 11525 is
        // column 5 of row 10.
        const auto x = static_cast<int>(worstAt % static_cast<std::size_t>(state.clientWidth));
        const auto y = static_cast<int>(worstAt / static_cast<std::size_t>(state.clientWidth));
        EXPECT_LE(worst, 3) << "at " << x << "," << y << std::hex << " cached " << pixelAt(target, x, y) << " direct "
                            << pixelAt(cache.frame, x, y);
        // Up to three roundings stack where a veil and a card lie over a
        // blend; a card, glyph or mask out of place would be far off.
        EXPECT_LT(beyondTwo, count / 10000) << "pixels off by more than two";
    }
}

}  // namespace
}  // namespace aw
