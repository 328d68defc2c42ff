/*
 * Gives each test a launcher window over its own WindowState and drives it with messages handled
 * before each helper returns; TearDown closes the window before freeing that state.
 */
#include "window_fixture.h"

#include "support/job_outcome.h"

namespace aw::test {

void WindowTest::SetUp()
{
    state_ = std::make_unique<WindowState>();
    hwnd_ = createMainWindow(::GetModuleHandleW(nullptr), SW_SHOWNORMAL, *state_);
    ASSERT_NE(hwnd_, nullptr);
}

void WindowTest::TearDown()
{
    // Key state belongs to the thread, so a held Shift would carry over into the next test.
    holdShift(false);
    closeTestWindow(hwnd_, kWindowClassName);
    state_.reset();
}

void WindowTest::startHeldJob(aw::update::UpdateState startState,
                              std::function<aw::update::UpdateState(aw::update::UpdateController&)> after)
{
    state_->updateController.startJob(startState, [this, after](aw::update::UpdateController& controller) {
        // Set released_ before waiting for the job's end, or this loop never finishes.
        while (!released_.load()) {
            ::Sleep(5);
        }
        return after(controller);
    });
    pollUpdateSnapshot(*state_);
    ASSERT_TRUE(aw::test::snapshotIs(state_->updateSnapshot, startState));
}

POINT WindowTest::centreOf(ControlId id) const
{
    const RectF r = computeLayout(*state_).control(id);
    EXPECT_GT(r.w, 0.0f) << "control " << id << " is not shown";
    // Fractions are cut: x 100 and w 51 give 125.5, so 125.
    return POINT{static_cast<LONG>(r.x + r.w / 2), static_cast<LONG>(r.y + r.h / 2)};
}

LRESULT WindowTest::send(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageW(hwnd_, message, wParam, lParam);
}

void WindowTest::click(ControlId id) const
{
    const POINT point = centreOf(id);
    mouse(WM_LBUTTONDOWN, point);
    mouse(WM_LBUTTONUP, point);
}

void WindowTest::holdShift(bool down)
{
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    // The high bit marks the key as down; other keys keep their state.
    keys[VK_SHIFT] = down ? 0x80 : 0;
    ::SetKeyboardState(keys);
}

}  // namespace aw::test
