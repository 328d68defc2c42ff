// The launcher window's side of UI Automation, so that a screen reader can
// use the window: the provider root handed out for WM_GETOBJECT, the events
// that tell a reader what changed (the focus, a status it should announce),
// and the disconnection when the window goes. Nothing is made or computed
// before a client asks for the window's tree.
#pragma once

#include "ui/automation_tree.h"
#include "ui/control_id.h"

#include <windows.h>

#include <memory>
#include <optional>

struct IRawElementProviderSimple;

namespace aw {

struct WindowState;
class AutomationConnection;

// Where the window's automation events go: UI Automation itself while a
// client listens, unless a test records them instead.
class AutomationEventSink {
public:
    virtual bool listening() noexcept = 0;
    virtual void raiseEvent(IRawElementProviderSimple* element, int eventId) noexcept = 0;
    virtual void raisePropertyChanged(IRawElementProviderSimple* element, int propertyId, const VARIANT& before,
                                      const VARIANT& after) noexcept = 0;
    virtual void raiseStructureChanged(IRawElementProviderSimple* element, int changeType, int* runtimeId,
                                       int runtimeIdLength) noexcept = 0;

protected:
    ~AutomationEventSink() = default;
};

class WindowAutomation {
public:
    WindowAutomation() noexcept;
    ~WindowAutomation();
    WindowAutomation(const WindowAutomation&) = delete;
    WindowAutomation& operator=(const WindowAutomation&) = delete;

    // WM_GETOBJECT: the provider root for UiaRootObjectId, made on the first
    // request; every other object, and any request once the window is being
    // destroyed, goes to default processing. Never throws.
    LRESULT onGetObject(WindowState& state, WPARAM wParam, LPARAM lParam) noexcept;

    // kAutomationCallMessage: what other threads asked the elements.
    void runPendingCalls() noexcept;

    // kAutomationInvokeMessage: an Invoke, replayed as a click on the
    // control when it is still shown in the open panel.
    void onInvoke(WindowState& state, WPARAM control);

    // After every message and every change an element made: raises the
    // focus-changed event when the keyboard focus moved to another control,
    // property-changed events for names, values and selections that changed,
    // and structure-changed events where elements came or went. Only while
    // connected and a client listens; compares with the last look.
    void reportChanges(const WindowState& state) noexcept;

    // WM_DESTROY: every element forgets the state and answers
    // UIA_E_ELEMENTNOTAVAILABLE from now on; UI Automation lets go of them.
    void disconnect() noexcept;

    // For tests: where events go; null gives them back to UI Automation.
    void setEventSink(AutomationEventSink* sink) noexcept { sink_ = sink; }

    // The root handed out for WM_GETOBJECT, with a reference for the caller;
    // null before the first request and after disconnect.
    IRawElementProviderSimple* root() const;

private:
    std::shared_ptr<AutomationConnection> connection_;
    AutomationEventSink* sink_ = nullptr;
    std::optional<AutomationTree> lastTree_;
    AutomationElement lastFocus_ = AutomationElement::None;
    bool disconnected_ = false;
    bool reporting_ = false;
};

}  // namespace aw
