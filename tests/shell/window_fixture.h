// The real launcher window, created in the test's own process from a fresh
// WindowState, with helpers that drive it by its messages.
#pragma once

#include "shell/main_window.h"
#include "shell/window_state.h"
#include "support/message_pump.h"
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace aw::test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A job that holds until the test releases it.
    void startHeldJob(aw::update::UpdateState startState,
                      std::function<aw::update::UpdateState(aw::update::UpdateController&)> after);

    bool windowGone() const { return !::IsWindow(hwnd_); }

    // The centre of a control as the window's layout has it now.
    POINT centreOf(ControlId id) const;
    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    void key(WPARAM virtualKey) const { send(WM_KEYDOWN, virtualKey); }
    void mouse(UINT message, POINT point) const { send(message, 0, MAKELPARAM(point.x, point.y)); }
    void click(ControlId id) const;
    // The thread's key state as GetKeyState reads it.
    static void holdShift(bool down);

    std::unique_ptr<WindowState> state_;
    HWND hwnd_ = nullptr;
    std::atomic<bool> released_{false};
};

}  // namespace aw::test
