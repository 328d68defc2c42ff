#include "shell/input.h"

// The input rules that need no window: where the slider puts a value, which
// controls each panel offers to the pointer and the keyboard, and that
// NoControl reaches nothing.
#include "shell/control_commands.h"
#include "shell/window_state.h"
#include "support/state_printing.h"
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace aw {
namespace {

using namespace aw::update;

TEST(TransparencyAtX, NearestLevelClampedToTheSlider)
{
    struct Case {
        float left, width;
        int x;
        int level;
    };
    const Case cases[] = {
        {100, 200, 200, 30},  // the exact middle of a 200-pixel slider
        {0, 120, 1, 1},       // 0.5 / 60 of the width rounds up
        {0, 120, 0, 0},      {0, 120, 119, 60},    {0, 120, 120, 60},
        {100, 200, 50, 0},   {100, 200, 5000, 60}, {338, 476, 457, 15},  // a quarter of the settings panel's slider
        {0, 0, 10, 0},                                                   // no slider
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transparencyAtX(c.left, c.width, c.x), c.level) << c.left << " " << c.width << " " << c.x;
    }
}

std::vector<ControlId> candidates(const InterfaceState& state)
{
    ControlId out[kControlCount];
    const int count = focusCandidates(state, out);
    return std::vector<ControlId>(out, out + count);
}

TEST(FocusCandidates, EachPanelOffersItsShownControlsInOrder)
{
    WindowState state;
    state.clientWidth = 1152;
    state.clientHeight = 648;
    using List = std::vector<ControlId>;
    EXPECT_EQ(candidates(state),
              (List{RefreshButton, TutorialButton, SettingsButton, UpdateButton, DesktopLaunchButton, VrLaunchButton}));
    state.panel = Panel::Settings;
    EXPECT_EQ(candidates(state), (List{TransparencySlider, SpringButton, SummerButton, AutumnButton, WinterButton,
                                       ImportPictureButton, RestorePictureButton, ClosePanelButton}));
    state.panel = Panel::Tutorial;
    EXPECT_EQ(candidates(state), (List{ClosePanelButton}));

    state.panel = Panel::Update;
    struct Row {
        UpdateState update;
        bool cancel;
        List controls;
    };
    // Left to right as the row shows them.
    const Row rows[] = {
        {UpdateState::NotChecked, false, {VerifyFilesButton, ClosePanelButton, UpdateActionButton}},
        {UpdateState::UpdateAvailable, false, {VerifyFilesButton, ClosePanelButton, UpdateActionButton}},
        {UpdateState::FeedNotConfigured, false, {VerifyFilesButton, ClosePanelButton, UpdateActionButton}},
        {UpdateState::LauncherRestartPending, false, {ClosePanelButton, UpdateActionButton}},
        {UpdateState::Checking, false, {ClosePanelButton}},
        {UpdateState::Downloading, false, {ClosePanelButton}},
        {UpdateState::Checking, true, {}},
        {UpdateState::Installing, false, {}},
        {UpdateState::Recovering, false, {}},
    };
    for (const Row& row : rows) {
        state.updateSnapshot.state = row.update;
        state.cancelRequested = row.cancel;
        EXPECT_EQ(candidates(state), row.controls) << row.update;
        // The pointer reaches each of them at its centre.
        const WindowLayout layout = computeLayout(state);
        for (ControlId id : row.controls) {
            const RectF& r = layout.control(id);
            EXPECT_EQ(hitTest(state, static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2)), id)
                << row.update << " control " << id;
        }
    }
}

TEST(HitTest, TheOpenPanelsControlsOnlyWithHalfOpenEdges)
{
    WindowState state;
    state.clientWidth = 1152;
    state.clientHeight = 648;
    // SettingsButton is {1030, 30, 92, 41}.
    EXPECT_EQ(hitTest(state, 1030, 30), SettingsButton);
    EXPECT_EQ(hitTest(state, 1121, 70), SettingsButton);
    EXPECT_EQ(hitTest(state, 1122, 50), NoControl);
    EXPECT_EQ(hitTest(state, 1100, 71), NoControl);
    EXPECT_EQ(hitTest(state, -5, -5), NoControl);
    state.panel = Panel::Tutorial;
    EXPECT_EQ(hitTest(state, 1050, 50), NoControl) << "the home screen is not hit behind a panel";
    EXPECT_EQ(hitTest(state, 800, 470), ClosePanelButton);
}

TEST(NoControl, ReachesNothing)
{
    WindowState state;
    state.clientWidth = 1152;
    state.clientHeight = 648;
    const WindowLayout layout = computeLayout(state);
    EXPECT_EQ(layout.control(NoControl), RectF{});
    EXPECT_EQ(layout.control(static_cast<ControlId>(17)), RectF{});
    EXPECT_EQ(layout.control(static_cast<ControlId>(-1)), RectF{});

    // Enter with nothing focused only shows that the keyboard is in use.
    state.focusControl = NoControl;
    EXPECT_TRUE(handleKeyDown(state, VK_RETURN));
    EXPECT_TRUE(state.focusVisible);
    EXPECT_EQ(state.panel, Panel::Home);
    activateControl(state, NoControl);
    EXPECT_EQ(state.panel, Panel::Home);
    // Tab from nothing goes to the first control.
    EXPECT_TRUE(handleKeyDown(state, VK_TAB));
    EXPECT_EQ(state.focusControl, RefreshButton);
}

}  // namespace
}  // namespace aw
