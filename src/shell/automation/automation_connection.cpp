/*
 * Keeps one COM object for each element of a window and creates it on first request. An object
 * holds a shared pointer back to the connection, so the two keep each other alive until
 * disconnect() empties the cache.
 */
#include "shell/automation/automation_connection.h"

#include "shell/automation/automation_provider.h"
#include "shell/automation/ui_automation_core.h"

namespace aw {

AutomationConnection::AutomationConnection(WindowState& state, HWND hwnd) noexcept : calls_(state, hwnd)
{
}

AutomationConnection::~AutomationConnection() = default;

AutomationFragment* AutomationConnection::fragment(AutomationElement element)
{
    const int index = static_cast<int>(element);
    // The index is checked before it reaches the array, and a closed connection makes no new
    // objects.
    if (!calls_.open() || index < 0 || index >= kAutomationElementCount) {
        return nullptr;
    }
    ComPtr<AutomationFragment>& slot = fragments_[static_cast<std::size_t>(index)];
    if (!slot) {
        // The new object holds the connection and the connection the object
        // until disconnect() breaks the circle.
        *slot.put() = new AutomationFragment(shared_from_this(), element);
    }
    return slot.get();
}

IRawElementProviderSimple* AutomationConnection::root()
{
    AutomationFragment* window = fragment(AutomationElement::Window);
    return window != nullptr ? static_cast<IRawElementProviderSimple*>(window) : nullptr;
}

void AutomationConnection::disconnect(const UiaCoreFunctions* core) noexcept
{
    // Closing comes first, so fragment() answers null from here on. Moving the cache into a local
    // then empties the slots, and its references are dropped on return, after UI Automation has
    // been told.
    HWND hwnd = calls_.close();
    auto fragments = std::move(fragments_);
    if (core != nullptr) {
        // The elements first, the root last, then the window's claim on it.
        for (std::size_t i = fragments.size(); i-- > 0;) {
            if (fragments[i]) {
                core->disconnectProvider(static_cast<IRawElementProviderSimple*>(fragments[i].get()));
            }
        }
        if (hwnd != nullptr) {
            core->returnRawElementProvider(hwnd, 0, 0, nullptr);
        }
    }
}

}  // namespace aw
