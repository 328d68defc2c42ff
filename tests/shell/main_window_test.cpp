// The real window, in this process: creation, sizing, and closing while an
// update job runs, with job bodies the test controls.
#include "window_fixture.h"

#include "shell/input.h"
#include "shell/main_window.h"
#include "support/job_outcome.h"
#include "ui/background_carousel.h"

namespace aw {
namespace {

using namespace aw::update;
using test::pumpUntil;

using MainWindowTest = test::WindowTest;

TEST_F(MainWindowTest, OpensShownWithTheDesignSizeAtTheSystemDpi)
{
    EXPECT_TRUE(::IsWindowVisible(hwnd_));
    EXPECT_EQ(state_->hwnd, hwnd_);
    EXPECT_EQ(state_->dpi, 96u);
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    EXPECT_EQ(client.right, 1152);
    EXPECT_EQ(client.bottom, 648);
    EXPECT_EQ(state_->clientWidth, 1152);
    EXPECT_EQ(state_->clientHeight, 648);
    wchar_t title[64] = {};
    ::GetWindowTextW(hwnd_, title, 64);
    EXPECT_STREQ(title, L"灰林守望启动器");
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
              static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
    EXPECT_GT(state_->nextRotationTick, ::GetTickCount64());
}

// Timer 3 moves the background on once its time has come (the period is
// shortened here: the rotation is due and the timer armed for 50 ms), and
// timer 2 then runs the crossfade to its end and stops itself.
TEST_F(MainWindowTest, TheRotationTimerMovesOnAndTheCrossfadeEndsByItself)
{
    const int before = state_->carousel.current;
    state_->nextRotationTick = ::GetTickCount64();
    CarouselRequest soon;
    soon.rotationTimerMs = 50;
    applyCarouselRequest(*state_, soon);

    ASSERT_TRUE(pumpUntil([&] { return state_->carousel.current == (before + 1) % 4; }, 3000))
        << "the background did not rotate";
    EXPECT_GE(state_->nextRotationTick, ::GetTickCount64() + 29000);
    ASSERT_TRUE(pumpUntil([&] { return !state_->carousel.animating; }, 3000)) << "the crossfade did not end";
    EXPECT_FALSE(::KillTimer(hwnd_, CrossfadeTimer)) << "the crossfade timer still runs";
}

TEST_F(MainWindowTest, MinimumTrackingSizeFollowsTheDpi)
{
    MINMAXINFO info{};
    ::SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 800);
    EXPECT_EQ(info.ptMinTrackSize.y, 450);
    state_->dpi = 144;
    ::SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 1200);
    EXPECT_EQ(info.ptMinTrackSize.y, 675);
}

TEST_F(MainWindowTest, MinimisingKeepsTheLastClientSize)
{
    ::SendMessageW(hwnd_, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    EXPECT_EQ(state_->clientWidth, 1152);
    EXPECT_EQ(state_->clientHeight, 648);
    ::SendMessageW(hwnd_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(1000, 600));
    EXPECT_EQ(state_->clientWidth, 1000);
    EXPECT_EQ(state_->clientHeight, 600);
}

TEST_F(MainWindowTest, CloseWithoutAJobDestroysTheWindow)
{
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(windowGone());
}

TEST_F(MainWindowTest, CloseDuringACheckCancelsOnceAndClosesWhenTheJobEnds)
{
    startHeldJob(UpdateState::Checking, [](UpdateController& controller) -> UpdateState {
        // A transfer aborted by the cancel surfaces as an error.
        if (controller.cancelRequested()) {
            raiseFailure(FailureKind::DownloadInterrupted);
        }
        return UpdateState::UpToDate;
    });
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(windowGone());
    EXPECT_TRUE(state_->closePending);
    EXPECT_TRUE(state_->cancelRequested);
    EXPECT_TRUE(state_->updateController.cancelRequested());

    // A second close asks for nothing more: with the flag cleared behind
    // the window's back, a close that cancelled again would set it anew.
    state_->updateController.cancelFlag = false;
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(windowGone());
    EXPECT_FALSE(state_->updateController.cancelRequested()) << "the second close cancelled again";
    state_->updateController.cancelFlag = true;

    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return windowGone(); }, 5000));
    EXPECT_TRUE(aw::test::snapshotIs(state_->updateSnapshot, UpdateState::Cancelled));
}

TEST_F(MainWindowTest, CloseDuringInstallingCancelsNothingAndWaits)
{
    startHeldJob(UpdateState::Installing, [](UpdateController&) { return UpdateState::GameUpdated; });
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(state_->closePending);
    EXPECT_FALSE(state_->cancelRequested);
    EXPECT_FALSE(state_->updateController.cancelRequested());
    // Timer 4 keeps polling while the job runs; the window stays.
    EXPECT_FALSE(pumpUntil([&] { return windowGone(); }, 400));

    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return windowGone(); }, 5000));
    EXPECT_TRUE(aw::test::snapshotIs(state_->updateSnapshot, UpdateState::GameUpdated));
}

TEST_F(MainWindowTest, RecoveryEndingOnTheUpdatePanelReturnsHome)
{
    state_->panel = Panel::Update;
    state_->focusControl = ClosePanelButton;
    startHeldJob(UpdateState::Recovering, [](UpdateController&) { return UpdateState::NotChecked; });
    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpdateState::NotChecked; }, 5000));
    EXPECT_EQ(state_->panel, Panel::Home);
    EXPECT_EQ(state_->focusControl, UpdateButton);
    EXPECT_FALSE(windowGone());
}

TEST_F(MainWindowTest, ACheckEndingOnTheUpdatePanelKeepsItOpen)
{
    state_->panel = Panel::Update;
    startHeldJob(UpdateState::Checking, [](UpdateController&) { return UpdateState::UpToDate; });
    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpdateState::UpToDate; }, 5000));
    EXPECT_EQ(state_->panel, Panel::Update);
}

}  // namespace
}  // namespace aw
