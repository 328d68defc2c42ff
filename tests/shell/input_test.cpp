// The window driven by its own messages, with the keyboard alone and with
// the mouse: focus order, the slider, the panels, the busy-update rules, the
// settings saved to the real registry, and the exception barrier.
#include "window_fixture.h"

#include "common/unique_resource.h"
#include "shell/control_commands.h"
#include "shell/input.h"
#include "shell/message_box.h"
#include "shell/settings_store.h"
#include "support/job_outcome.h"
#include "support/settings_registry.h"
#include "support/temp_dir.h"
#include "ui/picture_dialog.h"
#include "update/core/failure.h"

#include <optional>
#include <stdexcept>
#include <vector>

namespace aw {
namespace {

using namespace aw::update;
using test::pumpUntil;

class InputTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        test::deleteSettingsKey();
        WindowTest::SetUp();
        setMessageBoxObserver([this](const MessageBoxCall& call) {
            boxes_.push_back(call);
            return IDOK;
        });
    }
    void TearDown() override
    {
        setMessageBoxObserver({});
        setPictureDialogObserver({});
        WindowTest::TearDown();
        test::deleteSettingsKey();
    }

    // Waits until the preparation thread has nothing left to hand over, so
    // that only the test's own messages invalidate the window.
    void settle()
    {
        ASSERT_TRUE(pumpUntil([&] { return picturesComplete(*state_, state_->frameCache); }, 10000));
        ::UpdateWindow(hwnd_);
    }

    bool invalidated() const { return ::GetUpdateRect(hwnd_, nullptr, FALSE) != FALSE; }

    std::vector<MessageBoxCall> boxes_;
};

TEST_F(InputTest, TheKeyboardAloneWalksTheHomeScreenAndTheSettingsPanel)
{
    EXPECT_EQ(state_->focusControl, DesktopLaunchButton);
    EXPECT_FALSE(state_->focusVisible);

    // Shift+Tab from the first focus goes back to the update button, then
    // Tab runs the home order and wraps.
    holdShift(true);
    key(VK_TAB);
    holdShift(false);
    EXPECT_EQ(state_->focusControl, UpdateButton);
    EXPECT_TRUE(state_->focusVisible);
    for (ControlId expected : {DesktopLaunchButton, VrLaunchButton, RefreshButton, TutorialButton, SettingsButton}) {
        key(VK_TAB);
        EXPECT_EQ(state_->focusControl, expected);
    }

    key(VK_RETURN);
    ASSERT_EQ(state_->panel, Panel::Settings);
    EXPECT_EQ(state_->focusControl, TransparencySlider);
    EXPECT_EQ(state_->settingsAtOpen, state_->settings);

    struct Step {
        WPARAM key;
        int level;
    };
    const Step steps[] = {{VK_RIGHT, 16}, {VK_UP, 17},    {VK_LEFT, 16}, {VK_DOWN, 15},  {VK_PRIOR, 20}, {VK_NEXT, 15},
                          {VK_END, 60},   {VK_PRIOR, 60}, {VK_HOME, 0},  {VK_NEXT, 0},   {VK_END, 60},   {VK_NEXT, 55},
                          {VK_UP, 56},    {VK_UP, 57},    {VK_UP, 58},   {VK_PRIOR, 60}, {VK_DOWN, 59}};
    for (const Step& step : steps) {
        key(step.key);
        EXPECT_EQ(state_->settings.uiTransparency, step.level) << "key " << step.key;
    }
    // Any other key is left to the default handling.
    EXPECT_FALSE(handleKeyDown(*state_, 'A'));

    for (ControlId expected : {SpringButton, SummerButton, AutumnButton, WinterButton, ImportPictureButton,
                               RestorePictureButton, ClosePanelButton, TransparencySlider}) {
        key(VK_TAB);
        EXPECT_EQ(state_->focusControl, expected);
    }
    // Off the slider, its keys do nothing.
    key(VK_TAB);
    EXPECT_FALSE(handleKeyDown(*state_, VK_END));
    EXPECT_EQ(state_->settings.uiTransparency, 59);

    // Escape closes like the close button: only the changed value is saved.
    key(VK_ESCAPE);
    EXPECT_EQ(state_->panel, Panel::Home);
    EXPECT_EQ(state_->focusControl, SettingsButton);
    EXPECT_EQ(test::storedSettingsValue(L"UITransparency"), 59u);
    EXPECT_EQ(test::storedSettingsValue(L"BackgroundIndex"), std::nullopt);
    EXPECT_TRUE(boxes_.empty());

    // On the home screen Escape asks to close the window.
    key(VK_ESCAPE);
    EXPECT_TRUE(windowGone());
}

TEST_F(InputTest, EnterPicksASeasonAndTheTutorialOpensAndCloses)
{
    key(VK_TAB);  // VR launch
    key(VK_TAB);  // refresh
    key(VK_TAB);  // tutorial
    key(VK_SPACE);
    ASSERT_EQ(state_->panel, Panel::Tutorial);
    EXPECT_EQ(state_->focusControl, ClosePanelButton);
    key(VK_TAB);  // the only control: the focus stays
    EXPECT_EQ(state_->focusControl, ClosePanelButton);
    key(VK_RETURN);
    EXPECT_EQ(state_->panel, Panel::Home);
    EXPECT_EQ(state_->focusControl, TutorialButton);

    key(VK_TAB);
    key(VK_RETURN);
    ASSERT_EQ(state_->panel, Panel::Settings);
    key(VK_TAB);  // spring
    key(VK_TAB);  // summer
    key(VK_RETURN);
    EXPECT_EQ(state_->settings.backgroundIndex, 2);
    EXPECT_EQ(state_->carousel.current, 2);
    EXPECT_TRUE(state_->carousel.animating);
    EXPECT_EQ(state_->panel, Panel::Settings);
    key(VK_ESCAPE);
    EXPECT_EQ(test::storedSettingsValue(L"BackgroundIndex"), 2u);
    EXPECT_EQ(test::storedSettingsValue(L"UITransparency"), std::nullopt);
}

TEST_F(InputTest, AFailedSaveIsToldOnceAsThePanelClosesAndTheValuesStayInUse)
{
    // Under a volatile parent the settings key cannot be made.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\AshgroveWarden");
    UniqueRegKey parent;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\AshgroveWarden", 0, nullptr, REG_OPTION_VOLATILE,
                                KEY_READ, nullptr, parent.put(), nullptr),
              ERROR_SUCCESS);
    std::vector<Panel> panelWhileTold;
    setMessageBoxObserver([&](const MessageBoxCall& call) {
        boxes_.push_back(call);
        panelWhileTold.push_back(state_->panel);
        return IDOK;
    });
    click(SettingsButton);
    key(VK_END);
    click(ClosePanelButton);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\AshgroveWarden");

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, L"本次设置已应用，保存设置失败。");
    EXPECT_EQ(boxes_[0].owner, hwnd_);
    EXPECT_EQ(boxes_[0].flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(panelWhileTold[0], Panel::Settings);
    EXPECT_EQ(state_->panel, Panel::Home);
    EXPECT_EQ(state_->settings.uiTransparency, 60);
}

TEST_F(InputTest, AClickIsAPressAndAReleaseOnTheSameControl)
{
    const POINT settings = centreOf(SettingsButton);
    mouse(WM_LBUTTONDOWN, settings);
    EXPECT_EQ(state_->pressedControl, SettingsButton);
    EXPECT_EQ(state_->focusControl, SettingsButton);
    EXPECT_FALSE(state_->focusVisible);
    EXPECT_EQ(::GetCapture(), hwnd_);
    const POINT away{settings.x, settings.y + 200};
    mouse(WM_MOUSEMOVE, away);
    mouse(WM_LBUTTONUP, away);
    EXPECT_EQ(state_->panel, Panel::Home) << "dragging off and releasing cancels the click";
    EXPECT_EQ(state_->pressedControl, NoControl);
    EXPECT_NE(::GetCapture(), hwnd_);

    // Pressing where there is no control does nothing at all.
    mouse(WM_LBUTTONDOWN, away);
    EXPECT_EQ(state_->pressedControl, NoControl);
    EXPECT_EQ(state_->focusControl, SettingsButton);
    mouse(WM_LBUTTONUP, away);

    click(SettingsButton);
    ASSERT_EQ(state_->panel, Panel::Settings);

    // The slider follows the pointer while it is held and clamps at its ends.
    const RectF slider = computeLayout(*state_).control(TransparencySlider);
    const LONG middle = static_cast<LONG>(slider.y + slider.h / 2);
    mouse(WM_LBUTTONDOWN, POINT{static_cast<LONG>(slider.x), middle});
    EXPECT_EQ(state_->settings.uiTransparency, 0);
    mouse(WM_MOUSEMOVE, POINT{static_cast<LONG>(slider.x + slider.w / 4), middle + 80});
    EXPECT_EQ(state_->settings.uiTransparency, 15);
    mouse(WM_MOUSEMOVE, POINT{static_cast<LONG>(slider.x + slider.w + 50), middle});
    EXPECT_EQ(state_->settings.uiTransparency, 60);
    mouse(WM_LBUTTONUP, POINT{static_cast<LONG>(slider.x + slider.w + 50), middle});
    EXPECT_EQ(state_->settings.uiTransparency, 60);
    EXPECT_EQ(state_->pressedControl, NoControl);
    EXPECT_EQ(state_->panel, Panel::Settings);
    // A move with nothing pressed leaves the value alone.
    mouse(WM_MOUSEMOVE, POINT{static_cast<LONG>(slider.x), middle});
    EXPECT_EQ(state_->settings.uiTransparency, 60);
    // The exact middle of the slider is half of 60.
    click(TransparencySlider);
    EXPECT_EQ(state_->settings.uiTransparency, 30);

    // Losing the capture drops the press: the release activates nothing.
    const POINT close = centreOf(ClosePanelButton);
    mouse(WM_LBUTTONDOWN, close);
    EXPECT_EQ(state_->pressedControl, ClosePanelButton);
    ::ReleaseCapture();
    EXPECT_EQ(state_->pressedControl, NoControl);
    mouse(WM_LBUTTONUP, close);
    EXPECT_EQ(state_->panel, Panel::Settings);
    click(ClosePanelButton);
    EXPECT_EQ(state_->panel, Panel::Home);
}

TEST_F(InputTest, HoverRepaintsOnlyWhenItChanges)
{
    settle();
    const std::uint64_t draws = state_->frameCache.foregroundDraws;
    const POINT tutorial = centreOf(TutorialButton);
    mouse(WM_MOUSEMOVE, tutorial);
    EXPECT_EQ(state_->hoverControl, TutorialButton);
    EXPECT_TRUE(invalidated());
    ::UpdateWindow(hwnd_);
    EXPECT_EQ(state_->frameCache.foregroundDraws, draws + 1);

    mouse(WM_MOUSEMOVE, POINT{tutorial.x + 3, tutorial.y + 1});
    EXPECT_FALSE(invalidated());
    ::UpdateWindow(hwnd_);
    EXPECT_EQ(state_->frameCache.foregroundDraws, draws + 1);

    send(WM_MOUSELEAVE);
    EXPECT_EQ(state_->hoverControl, NoControl);
    EXPECT_TRUE(invalidated());
    ::UpdateWindow(hwnd_);
    EXPECT_EQ(state_->frameCache.foregroundDraws, draws + 2);
}

TEST_F(InputTest, TheHandIsShownOverControlsOnly)
{
    const auto cursorOver = [&](POINT client) {
        POINT screen = client;
        ::ClientToScreen(hwnd_, &screen);
        ::SetCursorPos(screen.x, screen.y);
        EXPECT_EQ(send(WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd_), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), TRUE);
        return ::GetCursor();
    };
    EXPECT_EQ(cursorOver(centreOf(VrLaunchButton)), ::LoadCursorW(nullptr, IDC_HAND));
    EXPECT_EQ(cursorOver(POINT{600, 300}), ::LoadCursorW(nullptr, IDC_ARROW));
}

TEST_F(InputTest, ClosingTheUpdatePanelCancelsARunningCheckOnceAndKeepsThePanel)
{
    state_->panel = Panel::Update;
    state_->focusControl = ClosePanelButton;
    startHeldJob(UpdateState::Checking, [](UpdateController&) { return UpdateState::UpToDate; });
    key(VK_ESCAPE);
    EXPECT_EQ(state_->panel, Panel::Update);
    EXPECT_TRUE(state_->cancelRequested);
    EXPECT_TRUE(state_->updateController.cancelRequested());

    // Asked once: a second close does not ask again, and the cancel button
    // is gone, so Enter does nothing.
    state_->updateController.cancelFlag.store(false);
    key(VK_ESCAPE);
    key(VK_RETURN);
    EXPECT_FALSE(state_->updateController.cancelRequested());
    EXPECT_EQ(computeLayout(*state_).control(ClosePanelButton).w, 0.0f);
    EXPECT_EQ(state_->panel, Panel::Update);

    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpdateState::UpToDate; }, 5000));
    EXPECT_FALSE(state_->cancelRequested);
    key(VK_ESCAPE);
    EXPECT_EQ(state_->panel, Panel::Home);
    EXPECT_EQ(state_->focusControl, UpdateButton);
}

TEST_F(InputTest, ClosingTheUpdatePanelDuringAnInstallDoesNothing)
{
    state_->panel = Panel::Update;
    startHeldJob(UpdateState::Installing, [](UpdateController&) { return UpdateState::GameUpdated; });
    key(VK_ESCAPE);
    EXPECT_EQ(state_->panel, Panel::Update);
    EXPECT_FALSE(state_->cancelRequested);
    EXPECT_FALSE(state_->updateController.cancelRequested());
    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpdateState::GameUpdated; }, 5000));
}

TEST_F(InputTest, OpeningTheUpdatePanelWithAKnownUpdateStartsNoCheck)
{
    state_->updateController.setState(UpdateState::UpdateAvailable);
    pollUpdateSnapshot(*state_);
    click(UpdateButton);
    EXPECT_EQ(state_->panel, Panel::Update);
    EXPECT_EQ(state_->focusControl, ClosePanelButton);
    EXPECT_TRUE(aw::test::snapshotIs(state_->updateController.snapshot(), UpdateState::UpdateAvailable));
    // No control of the home screen can be hit behind a panel.
    EXPECT_EQ(hitTest(*state_, centreOf(UpdateActionButton).x, centreOf(UpdateActionButton).y), UpdateActionButton);
    const RectF vr = computeLayout(*state_).control(VrLaunchButton);
    EXPECT_EQ(hitTest(*state_, static_cast<int>(vr.x + 2), static_cast<int>(vr.y + 2)), NoControl);
}

// "校验文件" with the mouse and with the keyboard. Without a feed every
// check ends at once in FeedNotConfigured; what tells the two kinds apart is
// the snapshot's mark of a check that read every game file, which stays
// until the next job starts.
TEST_F(InputTest, TheVerifyButtonStartsACheckOfEveryFileFromTheMouseAndTheKeyboard)
{
    test::TempDir install;
    state_->updateController.installRoot = install.path().wstring();
    const auto endedAs = [&](bool verifying) {
        return pumpUntil(
            [&] {
                return state_->updateSnapshot.state == UpdateState::FeedNotConfigured &&
                       state_->updateSnapshot.verifyingFiles == verifying;
            },
            10000);
    };
    click(UpdateButton);
    ASSERT_EQ(state_->panel, Panel::Update);
    ASSERT_TRUE(endedAs(false)) << "opening the panel runs the usual check";

    const POINT verify = centreOf(VerifyFilesButton);
    mouse(WM_MOUSEMOVE, verify);
    EXPECT_EQ(state_->hoverControl, VerifyFilesButton);
    mouse(WM_LBUTTONDOWN, verify);
    EXPECT_EQ(state_->pressedControl, VerifyFilesButton);
    EXPECT_EQ(state_->focusControl, VerifyFilesButton);
    mouse(WM_LBUTTONUP, verify);
    EXPECT_EQ(state_->focusControl, ClosePanelButton);
    // A fresh snapshot: the check runs, or has already ended as one that read every file.
    EXPECT_TRUE(state_->updateSnapshot.state == UpdateState::Checking || state_->updateSnapshot.verifyingFiles);
    ASSERT_TRUE(endedAs(true));

    // "重新检查" runs the usual check again.
    key(VK_TAB);
    ASSERT_EQ(state_->focusControl, UpdateActionButton);
    key(VK_RETURN);
    ASSERT_TRUE(endedAs(false));

    // The verify button is the first of the row: Shift+Tab from the close
    // button, and Tab from the action button round to it.
    ASSERT_EQ(state_->focusControl, ClosePanelButton);
    holdShift(true);
    key(VK_TAB);
    holdShift(false);
    EXPECT_EQ(state_->focusControl, VerifyFilesButton);
    key(VK_SPACE);
    ASSERT_TRUE(endedAs(true));
    key(VK_TAB);
    key(VK_TAB);
    EXPECT_EQ(state_->focusControl, VerifyFilesButton);
    key(VK_TAB);
    EXPECT_EQ(state_->focusControl, ClosePanelButton);
    key(VK_RETURN);
    EXPECT_EQ(state_->panel, Panel::Home);
}

// Reached any way while a job runs or a launcher waits for its restart (a
// command from UI Automation, a message still queued), the button does
// nothing: it would otherwise start a check in place of the restart.
TEST_F(InputTest, TheVerifyButtonDoesNothingWhileAJobRunsOrARestartWaits)
{
    test::TempDir install;
    state_->updateController.installRoot = install.path().wstring();
    state_->panel = Panel::Update;
    startHeldJob(UpdateState::Checking, [](UpdateController&) { return UpdateState::UpToDate; });
    EXPECT_EQ(computeLayout(*state_).control(VerifyFilesButton).w, 0.0f);
    state_->focusControl = NoControl;
    activateControl(*state_, VerifyFilesButton);
    EXPECT_EQ(state_->focusControl, NoControl);
    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpdateState::UpToDate; }, 5000));
    EXPECT_FALSE(state_->updateSnapshot.verifyingFiles);

    state_->updateController.setState(UpdateState::LauncherRestartPending);
    pollUpdateSnapshot(*state_);
    EXPECT_EQ(computeLayout(*state_).control(VerifyFilesButton).w, 0.0f);
    activateControl(*state_, VerifyFilesButton);
    EXPECT_TRUE(aw::test::snapshotIs(state_->updateController.snapshot(), UpdateState::LauncherRestartPending));
    EXPECT_EQ(state_->focusControl, NoControl);
}

// The engine refuses a hand-over from a launcher that is not the install's
// own; the window tells it in a box it owns and stays open.
TEST_F(InputTest, ARefusedLauncherHandOverIsToldInABoxOfTheWindow)
{
    test::TempDir install;
    state_->updateController.installRoot = install.path().wstring();
    state_->launcherPath = (install.path() / L"AshgroveWardenLauncher (2).exe").wstring();
    state_->updateController.setState(UpdateState::LauncherRestartPending);
    pollUpdateSnapshot(*state_);
    click(UpdateButton);
    ASSERT_EQ(state_->panel, Panel::Update);
    click(UpdateActionButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, L"请用游戏目录内原名的启动器执行更新。");
    EXPECT_EQ(boxes_[0].owner, hwnd_);
    EXPECT_EQ(boxes_[0].flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_FALSE(windowGone());
    EXPECT_TRUE(aw::test::snapshotIs(state_->updateController.snapshot(), UpdateState::LauncherRestartPending));
}

TEST_F(InputTest, AnUnexpectedExceptionIsReportedAndTheWindowGoesOn)
{
    click(SettingsButton);
    ASSERT_EQ(state_->panel, Panel::Settings);
    setPictureDialogObserver(
        [](const PictureDialogCall&, std::wstring&) -> HRESULT { throw std::runtime_error("unexpected"); });
    click(ImportPictureButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, kUnexpectedFailureText);
    EXPECT_EQ(boxes_[0].owner, hwnd_);
    EXPECT_EQ(boxes_[0].flags, static_cast<UINT>(MB_ICONERROR));

    // An engine failure that escapes is told in its own words.
    setPictureDialogObserver(
        [](const PictureDialogCall&, std::wstring&) -> HRESULT { raiseWindowsFailure(FailureKind::WriteFile, 112); });
    click(ImportPictureButton);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, L"磁盘空间不足。腾出空间后重试。");

    EXPECT_FALSE(windowGone());
    EXPECT_EQ(state_->panel, Panel::Settings);
    click(ClosePanelButton);
    EXPECT_EQ(state_->panel, Panel::Home);
}

}  // namespace
}  // namespace aw
