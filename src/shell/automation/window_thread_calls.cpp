#include "shell/automation/window_thread_calls.h"

#include "shell/main_window.h"

#include <algorithm>
#include <new>
#include <utility>

namespace aw {

WindowThreadCalls::WindowThreadCalls(WindowState& state, HWND hwnd) noexcept
    : state_(&state), windowThread_(::GetWindowThreadProcessId(hwnd, nullptr)), hwnd_(hwnd)
{
}

HWND WindowThreadCalls::hwnd() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return hwnd_;
}

HRESULT WindowThreadCalls::execute(Work work, void* context) noexcept
{
    if (state_ == nullptr) {
        return kElementNotAvailable;
    }
    try {
        return work(context, *state_);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT WindowThreadCalls::call(Work work, void* context) noexcept
{
    if (::GetCurrentThreadId() == windowThread_) {
        return execute(work, context);
    }
    PendingCall pending{work, context};
    HWND hwnd = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (hwnd_ == nullptr) {
            return kElementNotAvailable;
        }
        try {
            pending_.push_back(&pending);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        hwnd = hwnd_;
    }
    // The message carries nothing: the window runs whatever is queued, so a
    // stray message from elsewhere can do no more than that.
    ::SendMessageW(hwnd, kAutomationCallMessage, 0, 0);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!pending.done) {
        // The window went before it got to the call.
        std::erase(pending_, &pending);
        return kElementNotAvailable;
    }
    return pending.result;
}

void WindowThreadCalls::runPendingCalls() noexcept
{
    std::vector<PendingCall*> calls;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls.swap(pending_);
    }
    // No call destroys the window or waits in a message loop of its own
    // (Invoke only posts), so each caller is still waiting for its answer.
    for (PendingCall* pending : calls) {
        const HRESULT result = execute(pending->work, pending->context);
        const std::lock_guard<std::mutex> lock(mutex_);
        pending->result = result;
        pending->done = true;
    }
}

HWND WindowThreadCalls::close() noexcept
{
    HWND hwnd = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        hwnd = std::exchange(hwnd_, nullptr);
    }
    state_ = nullptr;
    return hwnd;
}

}  // namespace aw
