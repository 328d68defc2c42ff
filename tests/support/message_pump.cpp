#include "support/message_pump.h"

#include "common/gdiplus_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace aw::test {

namespace {

class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { session_ = std::make_unique<GdiplusSession>(); }
    void TearDown() override { session_.reset(); }

private:
    std::unique_ptr<GdiplusSession> session_;
};
// The initialiser runs before main, so linking this file is enough to register the environment.
// googletest takes ownership and deletes it.
[[maybe_unused]] const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

bool waitUntil(const std::function<bool()>& done, DWORD timeoutMs, const std::function<void()>& pump)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    // The condition comes first, so one that already holds succeeds even with a timeout of 0.
    while (!done()) {
        if (::GetTickCount64() > deadline) {
            return false;
        }
        // The wait after each round ends at new input or after 10 ms, so a change made by another
        // thread is noticed too. A slow message handler can carry the wait past its deadline.
        pump();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

}  // namespace

bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs, double* longestMs)
{
    return waitUntil(done, timeoutMs, [longestMs] {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            const auto start = std::chrono::steady_clock::now();
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            if (longestMs != nullptr) {
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                *longestMs = std::max(*longestMs, took.count());
            }
        }
    });
}

bool runTimersUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    return waitUntil(done, timeoutMs, [] {
        MSG message;
        // The filter takes timer messages only; posted input stays queued for the test to handle
        // later.
        while (::PeekMessageW(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            ::DispatchMessageW(&message);
        }
    });
}

void closeTestWindow(HWND hwnd, const wchar_t* className)
{
    // The test may have destroyed the window itself.
    if (::IsWindow(hwnd)) {
        ::DestroyWindow(hwnd);
    }
    MSG message;
    // Leftover messages are thrown away undispatched so they cannot reach the next test. The class
    // is unregistered last, since that fails while a window of it exists.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    ::UnregisterClassW(className, ::GetModuleHandleW(nullptr));
}

}  // namespace aw::test
