// The painter's pure rules: alpha tables, layout, blend weights, carousel,
// texts of the headset card and the update panel, text and icon placement.
#include "shell/window_state.h"
#include "support/state_printing.h"
#include "ui/background_carousel.h"
#include "ui/blend_kernels.h"
#include "ui/drawing.h"
#include "ui/home_screen.h"
#include "ui/layer_drawing.h"
#include "ui/layout.h"
#include "ui/update_panel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace aw {
namespace {

using aw::update::UpdateState;

// Up to 15 the alpha slides in a straight line from 255 to the base; above 15 it loses 255/100 for
// each further step. Base 238 at 30 loses 15 * 2.55 = 38.25, so 200, and at 60 loses 114.75, so
// 123.
TEST(PanelAlpha, FollowsTheTransparencyTable)
{
    struct Row {
        int base;
        int at0, at15, at30, at60;
    };
    const Row rows[] = {
        {238, 255, 238, 200, 123}, {221, 255, 221, 183, 106}, {218, 255, 218, 180, 103}, {209, 255, 209, 171, 94}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.base);
        EXPECT_EQ(panelAlpha(row.base, 0), row.at0);
        EXPECT_EQ(panelAlpha(row.base, 15), row.at15);
        EXPECT_EQ(panelAlpha(row.base, 30), row.at30);
        EXPECT_EQ(panelAlpha(row.base, 60), row.at60);
    }
    // The headset card's gradient at the most transparent level.
    EXPECT_EQ(panelAlpha(218 - 17, 60), 86);
    EXPECT_EQ(panelAlpha(209, 1), 252);        // 46 / 15 = 3.07 -> 3
    EXPECT_EQ(panelAlpha(209, 8), 255 - 25);   // 46 * 8 / 15 = 24.53 -> 25
    EXPECT_EQ(panelAlpha(238, 25), 238 - 26);  // 10 * 255 / 100 = 25.5: halves away from zero
    EXPECT_EQ(panelAlpha(20, 60), 0);          // clamped, never negative
}

// A press takes 22 off the resting alpha and wins over a hover: the row with both set expects 187,
// the same as the press alone. A hover adds 17 to a plain or primary button (209 to 226, 229 to
// 246) and 16 to a selected one (231 to 247).
TEST(ButtonAlpha, HoverPressAndSelectionRules)
{
    struct Row {
        bool primary, selected, pressed, hovered;
        int alpha;
    };
    const Row rows[] = {
        {false, false, false, false, 209}, {false, false, false, true, 226}, {false, false, true, false, 187},
        {false, false, true, true, 187},   {true, false, false, false, 229}, {true, false, false, true, 246},
        {true, false, true, false, 207},   {false, true, false, false, 231}, {false, true, false, true, 247},
        {false, true, true, false, 209},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(buttonAlpha(row.primary, row.selected, row.pressed, row.hovered), row.alpha)
            << row.primary << row.selected << row.pressed << row.hovered;
    }
}

// Builds the input of a layout, with defaults for whatever a test does not vary. The client size
// is in physical pixels, not scaled by the DPI: the design size 1152 x 648 has to be passed as
// 1728 x 972 at 144 DPI.
LayoutInputs inputs(unsigned dpi, int w, int h, Panel panel = Panel::Home,
                    UpdateState state = aw::update::UpdateState::NotChecked, bool cancel = false,
                    HeadsetStatusKind kind = Detecting)
{
    LayoutInputs in;
    in.dpi = dpi;
    in.clientWidth = w;
    in.clientHeight = h;
    in.panel = panel;
    in.updateState = state;
    in.cancelRequested = cancel;
    in.headsetKind = kind;
    return in;
}

// An absent control or panel is laid out as this empty rectangle, so equality with it, or a width
// of 0, means not shown.
const RectF kZero{0, 0, 0, 0};

// Worked from the window's edges: the footer leaves 30 on both sides (1152 - 60 = 1092), the
// settings button ends at the same right edge (1030 + 92 = 1122), and the update and VR launch
// buttons end 12 further in, at 1110.
TEST(Layout, HomeScreenAt96Dpi)
{
    const WindowLayout l = computeLayout(inputs(96, 1152, 648));
    EXPECT_EQ(l.headsetCard, (RectF{30, 30, 434, 128}));
    EXPECT_EQ(l.footer, (RectF{30, 552, 1092, 70}));
    EXPECT_EQ(l.panelRect, kZero);
    EXPECT_EQ(l.control(RefreshButton), (RectF{354, 42, 91, 30}));
    EXPECT_EQ(l.control(TutorialButton), (RectF{847, 30, 173, 41}));
    EXPECT_EQ(l.control(SettingsButton), (RectF{1030, 30, 92, 41}));
    EXPECT_EQ(l.control(DesktopLaunchButton), (RectF{750, 560, 177, 54}));
    EXPECT_EQ(l.control(VrLaunchButton), (RectF{939, 560, 171, 54}));
    EXPECT_EQ(l.control(UpdateButton), (RectF{962, 503, 148, 39}));
    for (ControlId id : {UpdateActionButton, TransparencySlider, SpringButton, WinterButton, ImportPictureButton,
                         RestorePictureButton, ClosePanelButton, VerifyFilesButton}) {
        EXPECT_EQ(l.control(id), kZero) << id;
    }
    EXPECT_EQ(computeLayout(inputs(96, 1152, 648, Panel::Home, aw::update::UpdateState::NotChecked, false, Connected))
                  .headsetCard,
              (RectF{30, 30, 434, 278}));
    // A footer never collapses below one pixel.
    EXPECT_EQ(computeLayout(inputs(96, 40, 300)).footer.w, 1.0f);
}

// Panels are centred in the client area: the settings panel at (1152 - 552) / 2 = 300 and (648 -
// 318) / 2 = 165. The close button keeps 30 from the panel's right side, so it ends at 822 in a
// panel that ends at 852.
TEST(Layout, PanelsAt96Dpi)
{
    using namespace aw::update;
    const WindowLayout settings = computeLayout(inputs(96, 1152, 648, Panel::Settings));
    EXPECT_EQ(settings.panelRect, (RectF{300, 165, 552, 318}));
    EXPECT_EQ(settings.control(ClosePanelButton), (RectF{704, 423, 118, 37}));
    EXPECT_EQ(settings.control(TransparencySlider), (RectF{338, 268, 476, 36}));
    // Four season buttons share the 492 between 330 and 822 with three gaps of 10: (492 - 30) / 4
    // = 115.5. The half pixels are kept, not rounded.
    EXPECT_EQ(settings.control(SpringButton), (RectF{330, 372, 115.5f, 37}));
    EXPECT_EQ(settings.control(SummerButton), (RectF{455.5f, 372, 115.5f, 37}));
    EXPECT_EQ(settings.control(AutumnButton), (RectF{581, 372, 115.5f, 37}));
    EXPECT_EQ(settings.control(WinterButton), (RectF{706.5f, 372, 115.5f, 37}));
    EXPECT_EQ(settings.control(ImportPictureButton), (RectF{330, 423, 146, 37}));
    EXPECT_EQ(settings.control(RestorePictureButton), (RectF{486, 423, 108, 37}));
    EXPECT_EQ(settings.control(UpdateActionButton), kZero);
    EXPECT_EQ(settings.control(VerifyFilesButton), kZero);

    const WindowLayout tutorial = computeLayout(inputs(96, 1152, 648, Panel::Tutorial));
    EXPECT_EQ(tutorial.panelRect, (RectF{239, 131, 674, 386}));
    EXPECT_EQ(tutorial.control(ClosePanelButton), (RectF{765, 457, 118, 37}));
    EXPECT_EQ(tutorial.control(TransparencySlider), kZero);
    // Narrower than the panel: 22 px stay free on each side; the height is not limited.
    EXPECT_EQ(computeLayout(inputs(96, 700, 300, Panel::Tutorial)).panelRect, (RectF{22, -43, 656, 386}));

    // Where the three buttons of the update panel go for a state and a cancel flag; kZero means
    // that the button is absent.
    struct Row {
        UpdateState state;
        bool cancel;
        RectF action;
        RectF close;
        RectF verify;
    };
    // The rightmost place. It goes to the action button when there is one and otherwise to the
    // close button, which beside an action button stands 129 further left (118 wide plus a gap of
    // 11).
    const RectF usual{704, 408, 118, 37};
    const RectF moved{575, 408, 118, 37};
    // Bottom left in the close button's row, as the settings panel's import
    // and restore buttons sit.
    const RectF verify{330, 408, 108, 37};
    // A running check or download has no action, and its close button, which then reads as a
    // cancel, goes too once the cancel is asked for. Installing and recovering show none of the
    // three. A cancel flag left set while nothing runs changes nothing, as the second NotChecked
    // row shows.
    const Row rows[] = {
        {UpdateState::NotChecked, false, usual, moved, verify},
        {UpdateState::UpdateAvailable, false, usual, moved, verify},
        {UpdateState::UpToDate, false, usual, moved, verify},
        {UpdateState::GameUpdated, false, usual, moved, verify},
        {UpdateState::Cancelled, false, usual, moved, verify},
        {UpdateState::Failed, false, usual, moved, verify},
        {UpdateState::FeedNotConfigured, false, usual, moved, verify},
        // The one thing left to do is the restart, which a check would take away.
        {UpdateState::LauncherRestartPending, false, usual, moved, kZero},
        {UpdateState::NotChecked, true, usual, moved, verify},
        {UpdateState::Checking, false, kZero, usual, kZero},
        {UpdateState::Downloading, false, kZero, usual, kZero},
        {UpdateState::Checking, true, kZero, kZero, kZero},
        {UpdateState::Downloading, true, kZero, kZero, kZero},
        {UpdateState::Installing, false, kZero, kZero, kZero},
        {UpdateState::Recovering, false, kZero, kZero, kZero},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "state " << row.state << " cancel " << row.cancel);
        const WindowLayout l = computeLayout(inputs(96, 1152, 648, Panel::Update, row.state, row.cancel));
        EXPECT_EQ(l.panelRect, (RectF{300, 180, 552, 288}));
        EXPECT_EQ(l.control(UpdateActionButton), row.action);
        EXPECT_EQ(l.control(ClosePanelButton), row.close);
        EXPECT_EQ(l.control(VerifyFilesButton), row.verify);
        // The panel's buttons share no pixel, at the design size and in the
        // smallest window.
        for (const WindowLayout& at : {l, computeLayout(inputs(96, 800, 450, Panel::Update, row.state, row.cancel))}) {
            const RectF buttons[] = {at.control(VerifyFilesButton), at.control(ClosePanelButton),
                                     at.control(UpdateActionButton)};
            for (const RectF& p : buttons) {
                for (const RectF& q : buttons) {
                    // A pair passes when it is one and the same button, compared by address, when
                    // either is absent, or when one ends at or before the start of the other on
                    // one axis. Touching edges therefore count as apart.
                    const bool apart = &p == &q || p.w == 0 || q.w == 0 || p.x + p.w <= q.x || q.x + q.w <= p.x ||
                                       p.y + p.h <= q.y || q.y + q.h <= p.y;
                    EXPECT_TRUE(apart) << p.x << " and " << q.x;
                }
            }
        }
    }
}

// Lays out the same window at 96 and at 144 DPI, with the client size scaled alike, and compares
// the rectangles. A length left out of the scaling, or rounded to whole pixels on the way, shows
// as a difference.
TEST(Layout, At144DpiEveryLengthIsOneAndAHalfTimes)
{
    using namespace aw::update;
    // Exact comparison works because 1.5 times a whole or half number of this size fits a float
    // without rounding: the season button's 115.5 becomes 173.25.
    const auto scaled = [](const RectF& r) { return RectF{r.x * 1.5f, r.y * 1.5f, r.w * 1.5f, r.h * 1.5f}; };
    struct Case {
        Panel panel;
        UpdateState state;
        bool cancel;
        HeadsetStatusKind kind;
    };
    // Chosen so that what comes and goes is covered in its different forms: the card short and
    // tall, and the update panel with three buttons, with the close button alone, with none, and
    // without the verify button.
    const Case cases[] = {{Panel::Home, UpdateState::NotChecked, false, Detecting},
                          {Panel::Home, UpdateState::NotChecked, false, Connected},
                          {Panel::Settings, UpdateState::NotChecked, false, Detecting},
                          {Panel::Tutorial, UpdateState::NotChecked, false, Detecting},
                          {Panel::Update, UpdateState::UpToDate, false, Detecting},
                          {Panel::Update, UpdateState::Downloading, false, Detecting},
                          {Panel::Update, UpdateState::Downloading, true, Detecting},
                          {Panel::Update, UpdateState::Installing, false, Detecting},
                          {Panel::Update, UpdateState::LauncherRestartPending, false, Detecting}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "panel " << static_cast<int>(c.panel) << " state " << c.state);
        const WindowLayout at96 = computeLayout(inputs(96, 1152, 648, c.panel, c.state, c.cancel, c.kind));
        const WindowLayout at144 = computeLayout(inputs(144, 1728, 972, c.panel, c.state, c.cancel, c.kind));
        EXPECT_EQ(at144.headsetCard, scaled(at96.headsetCard));
        EXPECT_EQ(at144.footer, scaled(at96.footer));
        EXPECT_EQ(at144.panelRect, scaled(at96.panelRect));
        // Goes by number through the whole array, so a control added to the enumeration is
        // compared without a change here. It relies on the ids running from 0 to kControlCount -
        // 1.
        for (int id = 0; id < kControlCount; ++id) {
            EXPECT_EQ(at144.controls[static_cast<std::size_t>(id)], scaled(at96.controls[static_cast<std::size_t>(id)]))
                << "control " << id;
        }
    }
    const WindowLayout update = computeLayout(inputs(144, 1728, 972, Panel::Update, UpdateState::UpToDate));
    EXPECT_EQ(update.control(ClosePanelButton).x, update.control(UpdateActionButton).x - 129 * 1.5f);
    EXPECT_EQ(update.control(VerifyFilesButton), (RectF{update.panelRect.x + 45, update.control(ClosePanelButton).y,
                                                        162, update.control(ClosePanelButton).h}));
}

// A fade lasts 420 ms and moves weight along the smoothstep t * t * (3 - 2t), from the weights at
// its start to the chosen slot. The four weights add up to 1 at each moment checked, which keeps
// the blended picture at full strength.
TEST(BlendWeights, RestFadeAndInterruptedFade)
{
    BackgroundCarousel carousel;
    carousel.current = 1;
    // At rest the shown slot is exactly 1.0, which lets the painter use its
    // blurred layer directly.
    EXPECT_EQ(blendWeights(carousel, 5000), (std::array<double, 4>{0, 1.0, 0, 0}));

    WindowState state;
    state.carousel.current = 1;
    selectBackground(state, 2, 10000);
    EXPECT_TRUE(state.carousel.animating);
    EXPECT_EQ(blendWeights(state.carousel, 10000), (std::array<double, 4>{0, 1.0, 0, 0}));
    // Half of 420 ms: smoothstep gives 0.25 * 2 = 0.5, exact in binary, so plain equality will do.
    EXPECT_EQ(blendWeights(state.carousel, 10210), (std::array<double, 4>{0, 0.5, 0.5, 0}));
    const auto quarter = blendWeights(state.carousel, 10105);  // t = 0.25, smoothstep 0.15625
    EXPECT_DOUBLE_EQ(quarter[1], 0.84375);
    EXPECT_DOUBLE_EQ(quarter[2], 0.15625);
    EXPECT_EQ(blendWeights(state.carousel, 10420), (std::array<double, 4>{0, 0, 1.0, 0}));
    // Long past the end the weights hold still. Nothing has cleared the animating flag by then, as
    // onCrossfadeTick was not called, so blendWeights has to limit the time itself.
    EXPECT_EQ(blendWeights(state.carousel, 99999), (std::array<double, 4>{0, 0, 1.0, 0}));

    // Interrupted 105 ms in: the new fade starts from what is on screen.
    selectBackground(state, 3, 10105);
    EXPECT_EQ(state.carousel.current, 3);
    const auto start = blendWeights(state.carousel, 10105);
    EXPECT_DOUBLE_EQ(start[1], 0.84375);
    EXPECT_DOUBLE_EQ(start[2], 0.15625);
    EXPECT_EQ(start[3], 0.0);
    const auto middle = blendWeights(state.carousel, 10105 + 210);
    // Half-way through the second fade the old weights are halved (0.84375 / 2 = 0.421875) and
    // slot 3 has gained the other half. The second fade takes its full 420 ms, counted from 10105.
    EXPECT_DOUBLE_EQ(middle[1], 0.421875);
    EXPECT_DOUBLE_EQ(middle[2], 0.078125);
    EXPECT_DOUBLE_EQ(middle[3], 0.5);
    EXPECT_EQ(blendWeights(state.carousel, 10105 + 420), (std::array<double, 4>{0, 0, 0, 1.0}));
}

// Plays the timers by hand: each call passes the tick at which its timer fired. That tick is
// measured against nextRotationTick or the fade's start, so a rotation timer that fires early
// changes no picture.
TEST(Carousel, TimersRotationAndTheSavedChoice)
{
    WindowState state;
    state.settings.backgroundIndex = 2;
    state.carousel.current = 2;
    state.nextRotationTick = 30000;

    // A selection of the shown slot fades nothing but postpones the rotation.
    selectBackground(state, 2, 12000);
    EXPECT_FALSE(state.carousel.animating);
    // 12000 plus the rotation time of 30000, counted from the choice and not from the old due
    // tick.
    EXPECT_EQ(state.nextRotationTick, 42000u);

    onRotationTick(state, 30000);  // the old time: only re-armed
    EXPECT_EQ(state.carousel.current, 2);
    onRotationTick(state, 42000);
    EXPECT_EQ(state.carousel.current, 3);
    EXPECT_TRUE(state.carousel.animating);
    EXPECT_EQ(state.nextRotationTick, 72000u);

    onCrossfadeTick(state, 42000 + 419);
    EXPECT_TRUE(state.carousel.animating);
    onCrossfadeTick(state, 42000 + 420);
    EXPECT_FALSE(state.carousel.animating);

    std::uint64_t now = 72000;
    // From slot 3 the rotation wraps to 0 and goes on to 1 and 2. No crossfade tick is played in
    // between, so a rotation must also work while the animating flag is still set.
    for (int expected : {0, 1, 2}) {
        onRotationTick(state, now);
        EXPECT_EQ(state.carousel.current, expected);
        now += 30000;
    }
    EXPECT_EQ(state.settings.backgroundIndex, 2);  // rotation never touches the saved choice
    selectBackground(state, 7, now);               // out of range is clamped
    EXPECT_EQ(state.carousel.current, 3);
}

// The carousel functions report back in a CarouselRequest which timers to start or stop and
// whether to repaint. Those answers are checked on the home screen first, then with the settings
// panel open, where a change of season also changes the content.
TEST(Carousel, AsksForItsTimersAndRepaints)
{
    InterfaceState state;
    state.carousel.current = 1;
    state.nextRotationTick = 30000;

    CarouselRequest early = onRotationTick(state, 20000);
    EXPECT_EQ(early.rotationTimerMs, 10000u) << "re-armed for the time that is left";
    EXPECT_FALSE(early.repaint);
    EXPECT_FALSE(early.startCrossfadeTimer);

    // Choosing the slot on show starts no fade, yet the rotation timer is asked for anew with its
    // full 30000 ms, because the due tick moves to 55000.
    CarouselRequest same = selectBackground(state, 1, 25000);
    EXPECT_FALSE(same.startCrossfadeTimer);
    EXPECT_EQ(same.rotationTimerMs, 30000u);
    EXPECT_TRUE(same.repaint);
    EXPECT_FALSE(same.contentChanged);

    CarouselRequest fade = selectBackground(state, 2, 26000);
    EXPECT_TRUE(fade.startCrossfadeTimer);
    EXPECT_TRUE(fade.repaint);
    EXPECT_FALSE(fade.contentChanged) << "the home screen does not show which season is current";
    EXPECT_FALSE(onCrossfadeTick(state, 26000 + 419).stopCrossfadeTimer);
    // The crossfade timer has to run until this request to stop it, which comes with a last
    // repaint so that the final weights reach the screen.
    const CarouselRequest end = onCrossfadeTick(state, 26000 + 420);
    EXPECT_TRUE(end.stopCrossfadeTimer);
    EXPECT_TRUE(end.repaint);

    // The settings panel shows the season's button selected: its content changes.
    state.panel = Panel::Settings;
    EXPECT_TRUE(selectBackground(state, 3, 27000).contentChanged);
    // The choice at 27000 set the next rotation to 57000, so this call is on time and wraps from
    // slot 3 to 0.
    EXPECT_TRUE(onRotationTick(state, 27000 + 30000).contentChanged);
    EXPECT_EQ(state.carousel.current, 0);
}

// For a connected headset the device name gives the headline and the connection the line; the
// other kinds have fixed texts. The colour is green when connected, the secondary text colour
// while detecting and amber otherwise. A kind outside the enumeration (42) falls back to the
// unknown headline with an empty line.
TEST(HomeScreenTexts, HeadsetCard)
{
    struct Row {
        HeadsetStatusKind kind;
        ConnectionKind connection;
        const wchar_t* headline;
        const wchar_t* line;
        Argb colour;
    };
    const Row rows[] = {
        {Connected, UsbLink, L"PICO 4 Ultra", L"有线（USB） · 已连接", AccentGreen},
        {Connected, WifiLink, L"PICO 4 Ultra", L"无线（Wi-Fi） · 已连接", AccentGreen},
        {Connected, UnknownLink, L"PICO 4 Ultra", L"已连接 · 方式未知", AccentGreen},
        {NotConnected, UnknownLink, L"未知", L"未连接", WarningAmber},
        {RuntimeUnavailable, UnknownLink, L"打开串流软件后刷新", L"运行时不可用", WarningAmber},
        {Undetectable, UnknownLink, L"未知", L"无法检测", WarningAmber},
        {Unconfirmed, UnknownLink, L"未知", L"未确认连接", WarningAmber},
        {TimedOut, UnknownLink, L"未知", L"检测超时", WarningAmber},
        {Detecting, UnknownLink, L"正在查询头显", L"检测中", SecondaryText},
        {static_cast<HeadsetStatusKind>(42), UnknownLink, L"未知", L"", WarningAmber},
    };
    for (const Row& row : rows) {
        HeadsetStatus status;
        status.kind = row.kind;
        status.connection = row.connection;
        status.deviceName = row.kind == Connected ? L"PICO 4 Ultra" : L"";
        const HeadsetCardText text = headsetCardText(status);
        EXPECT_EQ(text.headline, row.headline) << row.kind;
        EXPECT_EQ(text.statusLine, row.line) << row.kind;
        EXPECT_EQ(text.statusColour, row.colour) << row.kind;
    }
    // The name has to carry the full model name, whatever its case and whatever follows it: the
    // shorter PICO 4 and another headset ending in Ultra are refused. The second argument must be
    // true as well.
    EXPECT_TRUE(useDeviceSprites(L"PICO 4 Ultra", true));
    EXPECT_TRUE(useDeviceSprites(L"pico 4 ultra Enterprise", true));
    EXPECT_FALSE(useDeviceSprites(L"PICO 4", true));
    EXPECT_FALSE(useDeviceSprites(L"PICO 4 Ultra", false));
    EXPECT_FALSE(useDeviceSprites(L"Other Headset Ultra", true));
    EXPECT_EQ(batteryText(80), L"80%");
    EXPECT_EQ(batteryText(0), L"0%");
    // Negative values stand for no reading and give a dash, while 0 is a real reading and gives
    // 0%.
    EXPECT_EQ(batteryText(-1), L"—");
    EXPECT_EQ(batteryText(-2), L"—");
}

TEST(TextAndIcons, SnappingAndGroupPlacement)
{
    // The edges are rounded, not the size, so that rectangles sharing an edge meet without a gap.
    // The bottom is 2.49 + 9.01 = 11.5, so 12; the top's 2 plus a rounded height of 9 would give
    // 11.
    const PixelRect snapped = snapToPixels(RectF{10.5f, 2.49f, 20.0f, 9.01f});
    EXPECT_EQ(snapped.x0, 11);
    EXPECT_EQ(snapped.y0, 2);
    EXPECT_EQ(snapped.x1, 31);  // 30.5 rounds away from zero
    EXPECT_EQ(snapped.y1, 12);  // 11.5

    // A label that fits: icon 18, gap 8, label 60 (+2) centred as one group in 200.
    IconButtonPlacement fits = placeIconAndLabel(RectF{100, 10, 200, 54}, 1.0f, 1.0f, 60.0f);
    EXPECT_EQ(fits.labelWidth, 62.0f);
    EXPECT_EQ(fits.iconX, 156.0f);  // 100 + (200 - 62 - 18 - 8) / 2
    EXPECT_EQ(fits.iconY, 28.0f);
    // Too long: cut to the room left (200 - 18 - 8 - 14 = 160), still centred.
    IconButtonPlacement cut = placeIconAndLabel(RectF{100, 10, 200, 54}, 1.0f, 1.0f, 500.0f);
    EXPECT_EQ(cut.labelWidth, 160.0f);
    EXPECT_EQ(cut.iconX, 107.0f);
    // No room at all: the icon alone, centred together with the gap.
    IconButtonPlacement none = placeIconAndLabel(RectF{0, 0, 30, 30}, 1.0f, 1.0f, 40.0f);
    // The room would be 30 - 18 - 8 - 14 = -10; a negative width is held at 0.
    EXPECT_EQ(none.labelWidth, 0.0f);
    EXPECT_EQ(none.iconX, 2.0f);  // round((30 - 18 - 8) / 2)
    // At 1.5x the box, gap and margin grow with the scale.
    IconButtonPlacement big = placeIconAndLabel(RectF{0, 0, 300, 81}, 1.5f, 1.5f, 1000.0f);
    // 1.5 times 18, 8 and 14: icon 27, gap 12 and margin 21 leave 240 of the 300.
    EXPECT_EQ(big.labelWidth, 300.0f - 27.0f - 12.0f - 21.0f);
}

TEST(Blending, LayerAlphasAndBlurBoxes)
{
    // The layers are painted one over the other, and each covers part of those below, so a layer's
    // alpha is its weight over the sum of the weights up to it: 0.25 / 0.25 gives 255, 0.25 / 0.5
    // gives 127.5, so 128, then 0.25 / 0.75 gives 85 and 0.25 / 1 gives 64.
    EXPECT_EQ(layerBlendAlphas({0.25, 0.25, 0.25, 0.25}), (std::array<int, 4>{255, 128, 85, 64}));
    EXPECT_EQ(layerBlendAlphas({0, 1.0, 0, 0}), (std::array<int, 4>{0, 255, 0, 0}));
    // The first layer with any weight is opaque, here slot 1, as nothing under it should show
    // through. Slot 2 gets 0.75 / 1 * 255 = 191.25, so 191.
    EXPECT_EQ(layerBlendAlphas({0, 0.25, 0.75, 0}), (std::array<int, 4>{0, 255, 191, 0}));
    EXPECT_EQ(layerBlendAlphas({0.5, 0, 0, 0.5}), (std::array<int, 4>{255, 0, 0, 128}));  // 127.5 rounds up
    // Radius 6 at 96 DPI and 9 at 144 DPI: boxes widen with the radius.
    EXPECT_EQ(gaussianBoxRadii(3.0f), (std::array<int, 3>{2, 2, 3}));
    const auto wide = gaussianBoxRadii(4.5f);
    EXPECT_GE(wide[0], 3);
    // No blur: three boxes of radius 0 cover one pixel each and leave the picture as it is.
    EXPECT_EQ(gaussianBoxRadii(0.0f), (std::array<int, 3>{0, 0, 0}));
}

// Sizes count in steps of 1024, with one decimal above plain bytes. The unit is chosen from the
// unrounded value, which is why one byte short of 1 MiB still reads in KB; the largest 64-bit
// count gives 2^64 / 2^30 = 17179869184 GB.
TEST(UpdatePanelTexts, ByteSizes)
{
    struct Row {
        std::uint64_t bytes;
        const wchar_t* text;
    };
    const Row rows[] = {
        {0, L"0 B"},
        {1, L"1 B"},
        {1023, L"1023 B"},
        {1024, L"1.0 KB"},
        {1536, L"1.5 KB"},
        {1048575, L"1024.0 KB"},  // below 1 MiB, rounded up by the formatting
        {1048576, L"1.0 MB"},
        {52428800, L"50.0 MB"},
        {1610612736, L"1.5 GB"},
        {2199023255552ull, L"2048.0 GB"},  // no unit above GB
        {UINT64_MAX, L"17179869184.0 GB"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(formatByteSize(row.bytes), row.text) << row.bytes;
    }
}

// The rate is written like a byte size with /s added, and the time follows it if known: 12.9e6 /
// 1048576 = 12.302 gives 12.3 MB/s.
TEST(UpdatePanelTexts, TransferRateAndTimeLeft)
{
    struct Row {
        double bytesPerSecond;
        std::optional<std::uint64_t> secondsLeft;
        const wchar_t* text;
    };
    // Below 10 s, taken unrounded, the text says that it is nearly done. From there the rounded
    // value picks the unit: 58 s rounds to 60 and reads as a minute, while 3570 s is 59.5 minutes,
    // rounds to 60 and reads as an hour. 4800 s is 80 minutes, written as 1 hour and 20 minutes.
    const Row rows[] = {
        {0, 120, L""},    // no rate known: no time either
        {0.4, 120, L""},  // a rate that rounds to no byte is none
        {1, std::nullopt, L"1 B/s"},
        {512, std::nullopt, L"512 B/s"},
        {12.9e6, 120, L"12.3 MB/s · 约 2 分钟"},
        {2.5e9, 60, L"2.3 GB/s · 约 1 分钟"},
        {1048576, 0, L"1.0 MB/s · 即将完成"},
        {1048576, 9, L"1.0 MB/s · 即将完成"},
        {1048576, 10, L"1.0 MB/s · 约 10 秒"},
        {1048576, 12, L"1.0 MB/s · 约 10 秒"},  // seconds in fives, to the nearest
        {1048576, 13, L"1.0 MB/s · 约 15 秒"},
        {1048576, 45, L"1.0 MB/s · 约 45 秒"},
        {1048576, 57, L"1.0 MB/s · 约 55 秒"},
        {1048576, 58, L"1.0 MB/s · 约 1 分钟"},
        {1048576, 89, L"1.0 MB/s · 约 1 分钟"},  // minutes to the nearest
        {1048576, 90, L"1.0 MB/s · 约 2 分钟"},
        {1048576, 3569, L"1.0 MB/s · 约 59 分钟"},
        {1048576, 3570, L"1.0 MB/s · 约 1 小时"},
        {1048576, 4800, L"1.0 MB/s · 约 1 小时 20 分钟"},
        {1048576, 356400, L"1.0 MB/s · 约 99 小时"},
    };
    for (const Row& row : rows) {
        TransferEstimate estimate;
        estimate.bytesPerSecond = row.bytesPerSecond;
        estimate.secondsLeft = row.secondsLeft;
        EXPECT_EQ(transferText(estimate), row.text)
            << row.bytesPerSecond << " B/s, " << (row.secondsLeft ? std::to_string(*row.secondsLeft) : "no time");
    }
}

// Checks the panel's texts state by state, with the cancel request and the pending close laid over
// them. The snapshot carries the same figures in each row, so a text that shows up in the wrong
// state is caught.
TEST(UpdatePanelTexts, EveryStateWithTheOverrides)
{
    using namespace aw::update;
    struct Row {
        UpdateState state;
        bool cancelRequested;
        bool closePending;
        const wchar_t* heading;
        const wchar_t* body;
        const wchar_t* closeLabel;
        const wchar_t* actionLabel;
        bool verifyingFiles = false;
        const wchar_t* rate = L"";
    };
    // Every row is given the same known rate: only a download shows it.
    const wchar_t* const rate = L"12.3 MB/s · 约 2 分钟";
    const wchar_t* const verifyingBody = L"正在重新读取并核对每个游戏文件，游戏较大时需要几分钟。";
    const Row rows[] = {
        {UpdateState::NotChecked, false, false, L"检查可用版本", L"", L"返回启动器", L"重新检查"},
        {static_cast<UpdateState>(42), false, false, L"检查可用版本", L"", L"返回启动器", L"重新检查"},
        {UpdateState::Recovering, false, false, L"正在整理更新文件", L"请稍候，启动器正在检查本地更新记录。",
         L"返回启动器", L"重新检查"},
        {UpdateState::Checking, false, false, L"正在检查更新", L"正在获取版本并核对本机文件。", L"取消检查",
         L"重新检查"},
        {UpdateState::UpdateAvailable, false, false, L"发现可用更新", L"12 个文件待更新 · 下载最多 1.5 GB",
         L"返回启动器", L"开始更新"},
        {UpdateState::Downloading, false, false, L"正在下载并校验", L"768.0 MB / 1.5 GB", L"取消下载", L"重新检查",
         false, rate},
        {UpdateState::Installing, false, false, L"正在安装更新", L"正在替换游戏文件，请稍候。", L"返回启动器",
         L"重新检查"},
        {UpdateState::UpToDate, false, false, L"已是最新版本", L"本机文件已和发布版本核对。", L"返回启动器",
         L"重新检查"},
        {UpdateState::GameUpdated, false, false, L"游戏更新完成", L"返回启动器后即可进入游戏。", L"返回启动器",
         L"重新检查"},
        {UpdateState::Cancelled, false, false, L"更新已取消", L"重新检查后可继续下载。", L"返回启动器", L"重新检查"},
        {UpdateState::Failed, false, false, L"更新未完成", L"下载文件校验失败。请重新下载更新。", L"返回启动器",
         L"重新检查"},
        {UpdateState::FeedNotConfigured, false, false, L"更新源尚未配置", L"连接发布服务器后，即可在这里下载新版本。",
         L"返回启动器", L"重新检查"},
        {UpdateState::LauncherRestartPending, false, false, L"等待重启启动器",
         L"下载和校验已完成。重启后启用新版启动器。", L"返回启动器", L"重启更新"},
        // A cancel replaces only the heading (and takes the rate away); a
        // pending close replaces the body except while the figures of a
        // check or download are shown.
        {UpdateState::Downloading, true, false, L"正在取消更新", L"768.0 MB / 1.5 GB", L"取消下载", L"重新检查"},
        {UpdateState::Downloading, true, true, L"正在取消更新", L"768.0 MB / 1.5 GB", L"取消下载", L"重新检查"},
        {UpdateState::Checking, false, true, L"正在检查更新", L"正在获取版本并核对本机文件。", L"取消检查",
         L"重新检查"},
        {UpdateState::Installing, false, true, L"正在安装更新", L"当前操作完成后，启动器将关闭。", L"返回启动器",
         L"重新检查"},
        {UpdateState::Recovering, false, true, L"正在整理更新文件", L"当前操作完成后，启动器将关闭。", L"返回启动器",
         L"重新检查"},
        // A check that reads every file says so, under the same overrides;
        // once it has ended the flag changes nothing.
        {UpdateState::Checking, false, false, L"正在校验游戏文件", verifyingBody, L"取消校验", L"重新检查", true},
        {UpdateState::Checking, true, false, L"正在取消更新", verifyingBody, L"取消校验", L"重新检查", true},
        {UpdateState::Checking, false, true, L"正在校验游戏文件", verifyingBody, L"取消校验", L"重新检查", true},
        {UpdateState::UpToDate, false, false, L"已是最新版本", L"本机文件已和发布版本核对。", L"返回启动器",
         L"重新检查", true},
        {UpdateState::FeedNotConfigured, false, false, L"更新源尚未配置", L"连接发布服务器后，即可在这里下载新版本。",
         L"返回启动器", L"重新检查", true},
        {UpdateState::Failed, false, true, L"更新未完成", L"当前操作完成后，启动器将关闭。", L"返回启动器", L"重新检查",
         true},
    };
    for (const Row& row : rows) {
        UpdateSnapshot snapshot;
        snapshot.state = row.state;
        snapshot.fileCount = 12;
        // The download's figures: 1610612736 is 1.5 GB and 805306368 half of it, shown as 768.0 MB
        // because it is under 1 GB.
        snapshot.bytesTotal = 1610612736;
        snapshot.bytesDone = 805306368;
        // Set in each row, not just for Failed, so the rows also show that the failure's text
        // appears in no other state.
        snapshot.failure = aw::update::Failure{aw::update::FailureKind::DownloadDidNotVerify};
        snapshot.verifyingFiles = row.verifyingFiles;
        TransferEstimate estimate;
        estimate.bytesPerSecond = 12.9e6;
        estimate.secondsLeft = 120;
        const UpdatePanelText text = updatePanelText(snapshot, row.cancelRequested, row.closePending, estimate);
        const std::string where = std::string(updateStateName(row.state)) + (row.cancelRequested ? " cancel" : "") +
                                  (row.closePending ? " close" : "") + (row.verifyingFiles ? " verifying" : "");
        EXPECT_EQ(text.heading, row.heading) << where;
        EXPECT_EQ(text.body, row.body) << where;
        EXPECT_EQ(text.closeLabel, row.closeLabel) << where;
        EXPECT_EQ(text.actionLabel, row.actionLabel) << where;
        EXPECT_EQ(text.headingColour, row.state == UpdateState::Failed ? WarningAmber : PrimaryText) << where;
        EXPECT_EQ(text.showProgress, row.state == UpdateState::Downloading) << where;
        EXPECT_EQ(text.rate, row.rate) << where;
    }

    UpdateSnapshot available;
    available.state = UpdateState::UpdateAvailable;
    available.fileCount = 3;
    available.bytesTotal = 1536;
    available.launcherUpdateIncluded = true;
    EXPECT_EQ(updatePanelText(available, false, false).body,
              L"3 个文件待更新 · 下载最多 1.5 KB\n启动器准备完成后会提示重启。");
    // A failure keeps its amber heading colour under the cancel override too.
    UpdateSnapshot failed;
    failed.state = UpdateState::Failed;
    EXPECT_EQ(updatePanelText(failed, true, false).headingColour, WarningAmber);
}

// The label on the button and the command it gives come from one lookup, updateAction. The test
// ties the panel's text, the button's place in the layout and the verify button to it, so that
// changing one of them alone fails.
TEST(UpdatePanelTexts, TheActionButtonsLabelAndCommandAreOneChoice)
{
    using namespace aw::update;
    struct Row {
        UpdateState state;
        UpdateActionKind kind;
        const wchar_t* label;
    };
    // States with a running job give None but still have a label, which stays off screen because
    // the layout leaves the button out. An unknown state, 42, is treated like NotChecked.
    const Row rows[] = {
        {UpdateState::NotChecked, UpdateActionKind::Check, L"重新检查"},
        {UpdateState::Recovering, UpdateActionKind::None, L"重新检查"},
        {UpdateState::Checking, UpdateActionKind::None, L"重新检查"},
        {UpdateState::UpdateAvailable, UpdateActionKind::Install, L"开始更新"},
        {UpdateState::Downloading, UpdateActionKind::None, L"重新检查"},
        {UpdateState::Installing, UpdateActionKind::None, L"重新检查"},
        {UpdateState::UpToDate, UpdateActionKind::Check, L"重新检查"},
        {UpdateState::GameUpdated, UpdateActionKind::Check, L"重新检查"},
        {UpdateState::Cancelled, UpdateActionKind::Check, L"重新检查"},
        {UpdateState::Failed, UpdateActionKind::Check, L"重新检查"},
        {UpdateState::FeedNotConfigured, UpdateActionKind::Check, L"重新检查"},
        {UpdateState::LauncherRestartPending, UpdateActionKind::RestartLauncher, L"重启更新"},
        {static_cast<UpdateState>(42), UpdateActionKind::Check, L"重新检查"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "state " << row.state);
        const UpdateAction action = updateAction(row.state);
        EXPECT_EQ(action.kind, row.kind);
        EXPECT_STREQ(action.label, row.label);
        // The panel shows those words under every override, and the button
        // only when it does something.
        UpdateSnapshot snapshot;
        snapshot.state = row.state;
        for (const bool cancelRequested : {false, true}) {
            for (const bool closePending : {false, true}) {
                EXPECT_EQ(updatePanelText(snapshot, cancelRequested, closePending).actionLabel, row.label);
            }
        }
        const WindowLayout layout = computeLayout(inputs(96, 1152, 648, Panel::Update, row.state));
        EXPECT_EQ(layout.control(UpdateActionButton).w > 0, row.kind != UpdateActionKind::None);
        // The verify button, whose command asks the same question, comes
        // with the check and install actions, never with a job or a restart.
        const bool verifies = row.kind == UpdateActionKind::Check || row.kind == UpdateActionKind::Install;
        EXPECT_EQ(offersFileVerification(row.state), verifies);
        EXPECT_EQ(layout.control(VerifyFilesButton).w > 0, verifies);
    }
}

// The ratio is done / total, limited to 1, and a total of 0 gives no bar, as there is nothing to
// divide by. 1572864 of 3145728 gives 0.5.
TEST(UpdatePanelTexts, ProgressBar)
{
    using namespace aw::update;
    struct Row {
        std::uint64_t done;
        std::uint64_t total;
        bool shown;
        float ratio;
    };
    const Row rows[] = {
        {0, 0, false, 0.0f},  // nothing known yet: no bar at all
        {0, 3145728, true, 0.0f},
        {1572864, 3145728, true, 0.5f},
        {3145728, 3145728, true, 1.0f},
        {9000000, 3145728, true, 1.0f},  // more than announced: a full bar, not beyond
    };
    for (const Row& row : rows) {
        UpdateSnapshot snapshot;
        snapshot.state = UpdateState::Downloading;
        snapshot.bytesDone = row.done;
        snapshot.bytesTotal = row.total;
        const UpdatePanelText text = updatePanelText(snapshot, false, false);
        EXPECT_EQ(text.showProgress, row.shown) << row.done << "/" << row.total;
        EXPECT_FLOAT_EQ(text.progress, row.ratio) << row.done << "/" << row.total;
    }
    UpdateSnapshot half;
    half.state = UpdateState::Downloading;
    half.bytesDone = 1572864;
    half.bytesTotal = 3145728;
    EXPECT_EQ(updatePanelText(half, false, false).body, L"1.5 MB / 3.0 MB");
    // A download whose rate is not known yet shows its bytes alone.
    EXPECT_EQ(updatePanelText(half, false, false, TransferEstimate{}).rate, L"");
    // With a rate but no time left, the text stops after the rate, with no separator.
    EXPECT_EQ(updatePanelText(half, false, false, TransferEstimate{1048576, std::nullopt}).rate, L"1.0 MB/s");
}

// Once the engine knows which bytes the old files already hold, the body
// says how little really comes from the feed; the bytes and the bar go on
// counting everything built.
TEST(UpdatePanelTexts, WhatReallyComesFromTheFeed)
{
    using namespace aw::update;
    struct Row {
        const char* what;
        bool fetchKnown;
        std::uint64_t bytesToFetch;
        const wchar_t* body;
    };
    // The second line appears when the fetched share is known and differs from the total: 3355443
    // / 1048576 = 3.2 MB. The first row carries the same number with fetchKnown false, so the
    // number must be ignored until the flag is set; a known 0 has words of its own.
    const Row rows[] = {
        {"not known yet", false, 3355443, L"12.0 MB / 64.0 MB"},
        {"known, a part", true, 3355443, L"12.0 MB / 64.0 MB\n需下载 3.2 MB，其余由本机已有文件生成"},
        {"known, every byte", true, 67108864, L"12.0 MB / 64.0 MB"},
        {"known, nothing", true, 0, L"12.0 MB / 64.0 MB\n无需下载，全部由本机已有文件生成"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UpdateSnapshot snapshot;
        snapshot.state = UpdateState::Downloading;
        snapshot.bytesDone = 12582912;
        snapshot.bytesTotal = 67108864;
        snapshot.fetchKnown = row.fetchKnown;
        snapshot.bytesToFetch = row.bytesToFetch;
        // Differs from bytesDone in each row, so a bar or body that counted the fetched bytes
        // instead of the built ones would show.
        snapshot.bytesFetched = row.bytesToFetch / 2;
        const UpdatePanelText text = updatePanelText(snapshot, false, false, TransferEstimate{1048576, 2});
        EXPECT_EQ(text.body, row.body);
        EXPECT_FLOAT_EQ(text.progress, 0.1875f);
        EXPECT_EQ(text.rate, L"1.0 MB/s · 即将完成");
    }
}

// The left side shows the installed version, or words for none recorded. The right side shows the
// newest one and stays empty when that is unknown or equal to the installed one.
TEST(UpdatePanelTexts, VersionRows)
{
    struct Row {
        const wchar_t* installed;
        const wchar_t* newest;
        const wchar_t* left;
        const wchar_t* right;
    };
    const Row rows[] = {
        {L"1.2.0", L"1.3.0", L"游戏本体  1.2.0", L"发布版本  1.3.0"},
        {L"1.3.0", L"1.3.0", L"游戏本体  1.3.0", L""},
        {L"", L"1.3.0", L"游戏本体  未记录", L"发布版本  1.3.0"},
        {L"1.3.0", L"", L"游戏本体  1.3.0", L""},
        {L"", L"", L"游戏本体  未记录", L""},
        {L"1.3.0", L"1.3.0 ", L"游戏本体  1.3.0", L"发布版本  1.3.0 "},  // compared character by character
    };
    for (const Row& row : rows) {
        const VersionRowText text = versionRowText(L"游戏本体", row.installed, row.newest);
        EXPECT_EQ(text.left, row.left);
        EXPECT_EQ(text.right, row.right);
    }
}

}  // namespace
}  // namespace aw
