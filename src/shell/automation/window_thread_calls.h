// How a provider call reaches the window's state: UI Automation may call a
// provider from a thread of its own, but only the window's thread touches
// the state, so a call from elsewhere is queued and the window is sent a
// message that runs it there while the caller waits. Once the window is gone
// every call answers UIA_E_ELEMENTNOTAVAILABLE.
#pragma once

#include "shell/automation/automation_interfaces.h"

#include <mutex>
#include <type_traits>
#include <vector>

namespace aw {

struct WindowState;

inline constexpr HRESULT kElementNotAvailable = static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE);

class WindowThreadCalls {
public:
    // On the window's thread, while the window exists.
    WindowThreadCalls(WindowState& state, HWND hwnd) noexcept;
    WindowThreadCalls(const WindowThreadCalls&) = delete;
    WindowThreadCalls& operator=(const WindowThreadCalls&) = delete;

    // Runs work(WindowState&) -> HRESULT on the window's thread with the
    // window's state: directly when called there, else by a message sent
    // to the window (UI Automation may call a provider from a thread of its
    // own). UIA_E_ELEMENTNOTAVAILABLE once the window is gone.
    template <typename Work>
    HRESULT run(Work&& work) noexcept
    {
        using Callable = std::remove_reference_t<Work>;
        return call(
            [](void* context, WindowState& state) -> HRESULT { return (*static_cast<Callable*>(context))(state); },
            &work);
    }

    // The window's thread, for the message other threads send: runs the
    // calls they wait for.
    void runPendingCalls() noexcept;

    // The window's thread, on WM_DESTROY: forgets the state and the window,
    // so that every call from now on answers UIA_E_ELEMENTNOTAVAILABLE.
    // Returns the window it held, null when already closed.
    HWND close() noexcept;

    // The window's thread: whether the state is still there.
    bool open() const noexcept { return state_ != nullptr; }

    HWND hwnd() const noexcept;

private:
    using Work = HRESULT (*)(void* context, WindowState& state);
    struct PendingCall {
        Work work;
        void* context;
        HRESULT result = kElementNotAvailable;
        bool done = false;
    };

    HRESULT call(Work work, void* context) noexcept;
    HRESULT execute(Work work, void* context) noexcept;

    WindowState* state_;  // the window's thread only
    const DWORD windowThread_;

    mutable std::mutex mutex_;  // guards what other threads see
    HWND hwnd_;
    std::vector<PendingCall*> pending_;
};

}  // namespace aw
