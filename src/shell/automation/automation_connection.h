// What a window's automation elements share: the cache of their COM objects
// (automation_provider.h), each made the first time a client reaches its
// element, and the way their calls reach the window's thread
// (window_thread_calls.h). On WM_DESTROY the window disconnects it: the
// state is forgotten and every object made so far is handed back to UI
// Automation.
#pragma once

#include "common/unique_com.h"
#include "shell/automation/automation_interfaces.h"
#include "shell/automation/window_thread_calls.h"
#include "ui/automation_tree.h"

#include <array>
#include <memory>
#include <utility>

namespace aw {

struct UiaCoreFunctions;
struct WindowState;
class AutomationFragment;

// What the elements of one window share: the window, its state while it
// exists, and the objects made so far.
class AutomationConnection : public std::enable_shared_from_this<AutomationConnection> {
public:
    // On the window's thread, while the window exists.
    AutomationConnection(WindowState& state, HWND hwnd) noexcept;
    ~AutomationConnection();
    AutomationConnection(const AutomationConnection&) = delete;
    AutomationConnection& operator=(const AutomationConnection&) = delete;

    // The element's object, made on first use; null after disconnect.
    // Window thread only; the caller does not own a reference.
    AutomationFragment* fragment(AutomationElement element);
    IRawElementProviderSimple* root();

    // See WindowThreadCalls::run.
    template <typename Work>
    HRESULT run(Work&& work) noexcept
    {
        return calls_.run(std::forward<Work>(work));
    }

    // The window's thread, for the message other threads send: runs the
    // calls they wait for.
    void runPendingCalls() noexcept { calls_.runPendingCalls(); }

    // The window's thread, on WM_DESTROY: forgets the state, disconnects
    // every object from UI Automation and the window's provider root.
    void disconnect(const UiaCoreFunctions* core) noexcept;

    HWND hwnd() const noexcept { return calls_.hwnd(); }

private:
    WindowThreadCalls calls_;
    std::array<ComPtr<AutomationFragment>, kAutomationElementCount> fragments_;  // the window's thread only
};

}  // namespace aw
