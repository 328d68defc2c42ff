// The functions of UI Automation's core library the window's provider
// calls. The library is found at run time, the first time a client asks for
// the window's tree, so that no launcher process that never meets a client
// (the headset probe starts every 8 s) loads it; once found it stays loaded
// for the life of the process, as UI Automation's own threads and the
// providers it holds need it to.
#pragma once

#include "shell/automation/automation_interfaces.h"

namespace aw {

struct UiaCoreFunctions {
    LRESULT(WINAPI* returnRawElementProvider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*) = nullptr;
    HRESULT(WINAPI* hostProviderFromHwnd)(HWND, IRawElementProviderSimple**) = nullptr;
    BOOL(WINAPI* clientsAreListening)() = nullptr;
    HRESULT(WINAPI* raiseAutomationEvent)(IRawElementProviderSimple*, EVENTID) = nullptr;
    HRESULT(WINAPI* raisePropertyChangedEvent)(IRawElementProviderSimple*, PROPERTYID, VARIANT, VARIANT) = nullptr;
    HRESULT(WINAPI* raiseStructureChangedEvent)(IRawElementProviderSimple*, int, int*, int) = nullptr;
    HRESULT(WINAPI* disconnectProvider)(IRawElementProviderSimple*) = nullptr;
};

// Null when the library, or one of these functions, is not there.
const UiaCoreFunctions* uiaCore() noexcept;

}  // namespace aw
