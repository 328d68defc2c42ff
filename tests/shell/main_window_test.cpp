// The real window, in this process: creation, sizing, and closing while an
// update job runs, with job bodies the test controls.
#include "shell/main_window.h"

#include "common/gdiplus_resource.h"
#include "shell/input.h"
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace aw {
namespace {

using namespace LauncherUpdate;

class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { session_ = std::make_unique<GdiplusSession>(); }
    void TearDown() override { session_.reset(); }

private:
    std::unique_ptr<GdiplusSession> session_;
};
const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

// Pumps messages until the predicate holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (!done()) {
        if (::GetTickCount64() > deadline) {
            return false;
        }
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state_ = std::make_unique<WindowState>();
        hwnd_ = createMainWindow(::GetModuleHandleW(nullptr), SW_SHOWNORMAL, *state_);
        ASSERT_NE(hwnd_, nullptr);
    }

    void TearDown() override
    {
        if (::IsWindow(hwnd_)) {
            ::DestroyWindow(hwnd_);
        }
        // Drain the WM_QUIT that WM_DESTROY posts, so the next test's pump
        // does not see it.
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        state_.reset();
        ::UnregisterClassW(kWindowClassName, ::GetModuleHandleW(nullptr));
    }

    // A job that holds until the test releases it, and can watch the flag.
    void startHeldJob(UpdateState startState, std::function<UpdateState(UpdateController&)> after)
    {
        state_->updateController.startJob(startState, [this, after](UpdateController& controller) {
            while (!released_.load()) {
                ::Sleep(5);
            }
            return after(controller);
        });
        pollUpdateSnapshot(*state_);
        ASSERT_EQ(state_->updateSnapshot.state, startState);
    }

    bool windowGone() const { return !::IsWindow(hwnd_); }

    std::unique_ptr<WindowState> state_;
    HWND hwnd_ = nullptr;
    std::atomic<bool> released_{false};
};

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
    startHeldJob(Checking, [](UpdateController& controller) -> UpdateState {
        // A transfer aborted by the cancel surfaces as an error.
        if (controller.cancelRequested()) {
            raiseFailure(L"连接已中断");
        }
        return UpToDate;
    });
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(windowGone());
    EXPECT_TRUE(state_->closePending);
    EXPECT_TRUE(state_->cancelRequested);
    EXPECT_TRUE(state_->updateController.cancelRequested());

    // A second close asks for nothing more: the flag was already set.
    EXPECT_TRUE(state_->updateController.cancel());
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(windowGone());

    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return windowGone(); }, 5000));
    EXPECT_EQ(state_->updateSnapshot.state, Cancelled);
}

TEST_F(MainWindowTest, CloseDuringInstallingCancelsNothingAndWaits)
{
    startHeldJob(Installing, [](UpdateController&) { return GameUpdated; });
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(state_->closePending);
    EXPECT_FALSE(state_->cancelRequested);
    EXPECT_FALSE(state_->updateController.cancelRequested());
    // Timer 4 keeps polling while the job runs; the window stays.
    EXPECT_FALSE(pumpUntil([&] { return windowGone(); }, 400));

    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return windowGone(); }, 5000));
    EXPECT_EQ(state_->updateSnapshot.state, GameUpdated);
}

TEST_F(MainWindowTest, RecoveryEndingOnTheUpdatePanelReturnsHome)
{
    state_->panel = Update;
    state_->focusControl = ClosePanelButton;
    startHeldJob(Recovering, [](UpdateController&) { return NotChecked; });
    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == NotChecked; }, 5000));
    EXPECT_EQ(state_->panel, Home);
    EXPECT_EQ(state_->focusControl, UpdateButton);
    EXPECT_FALSE(windowGone());
}

TEST_F(MainWindowTest, ACheckEndingOnTheUpdatePanelKeepsItOpen)
{
    state_->panel = Update;
    startHeldJob(Checking, [](UpdateController&) { return UpToDate; });
    released_ = true;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpToDate; }, 5000));
    EXPECT_EQ(state_->panel, Update);
}

}  // namespace
}  // namespace aw
