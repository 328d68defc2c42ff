/*
 * Answers the window's requests for an automation root and turns changes in the window's state
 * into UI Automation events. The first accepted request creates the connection; until then pending
 * calls, invokes and change reports return at once. Each report builds a tree from the current
 * state, compares it with the stored one and stores the new one in its place. The first look after
 * a client begins to listen therefore only records and raises nothing. After disconnect no
 * connection is made again, so later requests go to default processing.
 */
#include "shell/automation/window_automation.h"

#include "common/unique_com.h"
#include "shell/automation/automation_connection.h"
#include "shell/automation/automation_provider.h"
#include "shell/automation/automation_variant.h"
#include "shell/automation/ui_automation_core.h"
#include "shell/control_commands.h"
#include "shell/input.h"
#include "shell/window_state.h"

#include <algorithm>

namespace aw {

using Element = AutomationElement;

namespace {

// UI Automation's own event functions, used while a client listens.
class UiaEventSink final : public AutomationEventSink {
public:
    bool listening() noexcept override
    {
        // Without the core library there is no listener, so reportChanges builds no tree.
        const UiaCoreFunctions* core = uiaCore();
        return core != nullptr && core->clientsAreListening() != FALSE;
    }
    void raiseEvent(IRawElementProviderSimple* element, int eventId) noexcept override
    {
        if (const UiaCoreFunctions* core = uiaCore()) {
            core->raiseAutomationEvent(element, eventId);
        }
    }
    void raisePropertyChanged(IRawElementProviderSimple* element, int propertyId, const VARIANT& before,
                              const VARIANT& after) noexcept override
    {
        // The function takes both VARIANTs by value. That copies only the structure, so a string
        // inside still belongs to the caller and must outlive the call.
        if (const UiaCoreFunctions* core = uiaCore()) {
            core->raisePropertyChangedEvent(element, propertyId, before, after);
        }
    }
    void raiseStructureChanged(IRawElementProviderSimple* element, int changeType, int* runtimeId,
                               int runtimeIdLength) noexcept override
    {
        if (const UiaCoreFunctions* core = uiaCore()) {
            core->raiseStructureChangedEvent(element, changeType, runtimeId, runtimeIdLength);
        }
    }
};

// Holds no data, so one object can serve whenever no other sink is set.
UiaEventSink uiaEvents;

// A short-lived VARIANT for an event's old and new values.
class EventValue {
public:
    explicit EventValue(const std::wstring& text) noexcept
    {
        // The result of putString is not looked at: if the string cannot be allocated, the type
        // stays VT_EMPTY from VariantInit and the event carries an empty value.
        fill([&](VARIANT& v) { putString(v, text); });
    }
    explicit EventValue(double number) noexcept
    {
        fill([&](VARIANT& v) { putDouble(v, number); });
    }
    explicit EventValue(bool flag) noexcept
    {
        fill([&](VARIANT& v) { putBool(v, flag); });
    }
    // Use the result only while this object lives. In the calls below the temporaries last until
    // the whole raisePropertyChanged call has returned.
    VARIANT get() const noexcept { return value_.get(); }

private:
    template <typename Put>
    void fill(const Put& put) noexcept
    {
        VARIANT v;
        ::VariantInit(&v);
        put(v);
        value_.reset(v);
    }

    UniqueVariant value_;
};

// The children of one element, in order.
std::vector<Element> childrenOf(const AutomationTree& tree, Element parent)
{
    // The order of the tree is kept, so comparing two results also finds children that changed
    // places. A parent without children gives an empty vector.
    std::vector<Element> children;
    for (const AutomationNode& node : tree.nodes) {
        if (node.parent == parent) {
            children.push_back(node.element);
        }
    }
    return children;
}

// The roles whose value is reported when it changes; a different value on another role raises no
// event.
bool hasRange(const AutomationNode& node) noexcept
{
    return node.role == AutomationRole::Slider || node.role == AutomationRole::ProgressBar;
}

// The element with the keyboard focus: the focused control, while the
// window itself has the focus.
Element focusedElement(const WindowState& state, const AutomationTree& tree) noexcept
{
    // GetFocus sees only the focus of the calling thread, so while another program is active the
    // answer is None.
    if (state.hwnd == nullptr || ::GetFocus() != state.hwnd) {
        return Element::None;
    }
    const AutomationNode* node = tree.findControl(state.focusControl);
    return node != nullptr ? node->element : Element::None;
}

}  // namespace

WindowAutomation::WindowAutomation() noexcept = default;

// Covers an object that goes without a disconnect; after an earlier one this finds no connection
// left to close.
WindowAutomation::~WindowAutomation()
{
    disconnect();
}

// UiaRootObjectId is -25. A 64-bit lParam may hold it as 0x00000000FFFFFFE7 or 0xFFFFFFFFFFFFFFE7,
// and the cast to LONG makes -25 of both.
LRESULT WindowAutomation::onGetObject(WindowState& state, WPARAM wParam, LPARAM lParam) noexcept
{
    // The object id is a 32-bit value, sign-extended or not.
    if (static_cast<LONG>(lParam) == static_cast<LONG>(UiaRootObjectId) && !disconnected_) {
        if (const UiaCoreFunctions* core = uiaCore()) {
            try {
                // Later requests share this connection. If making it throws, connection_ stays
                // empty and the next request tries again.
                if (!connection_) {
                    connection_ = std::make_shared<AutomationConnection>(state, state.hwnd);
                }
                if (IRawElementProviderSimple* rootElement = connection_->root()) {
                    return core->returnRawElementProvider(state.hwnd, wParam, lParam, rootElement);
                }
            } catch (...) {
                // Out of memory: the window is then read as a plain window.
            }
        }
    }
    return ::DefWindowProcW(state.hwnd, WM_GETOBJECT, wParam, lParam);
}

void WindowAutomation::runPendingCalls() noexcept
{
    if (connection_) {
        connection_->runPendingCalls();
    }
}

void WindowAutomation::onInvoke(WindowState& state, WPARAM control)
{
    // The range is tested before the cast to ControlId. WPARAM is unsigned, so a negative number
    // arrives as a huge one and is refused too.
    if (!connection_ || control >= static_cast<WPARAM>(kControlCount)) {
        return;
    }
    const auto id = static_cast<ControlId>(control);
    ControlId shown[kControlCount];
    // The panel may have changed since the invoke was posted, so the id is looked up among the
    // controls shown now.
    const int count = focusCandidates(state, shown);
    if (std::find(shown, shown + count, id) == shown + count) {
        return;
    }
    // As a click does: the control takes the focus, then acts.
    state.focusControl = id;
    // This must stay the last step: a launch can destroy the window from inside the call.
    activateControl(state, id);
}

void WindowAutomation::reportChanges(const WindowState& state) noexcept
{
    if (!connection_ || reporting_) {
        return;
    }
    // Raising an event may call back into the elements, and through them
    // here again: one look at a time.
    reporting_ = true;
    AutomationEventSink& sink = sink_ != nullptr ? *sink_ : uiaEvents;
    try {
        if (!sink.listening()) {
            // Changes made while nobody listens are not kept for later; the next listener starts
            // from a new first look.
            lastTree_.reset();
            // This return bypasses the reset at the end. With the flag left set, every later
            // report would stop at the guard above.
            reporting_ = false;
            return;
        }
        AutomationTree now = buildAutomationTree(state);
        const Element focus = focusedElement(state, now);
        if (lastTree_) {
            // This refers into lastTree_, which must therefore not be replaced before both loops
            // are done.
            const AutomationTree& before = *lastTree_;
            // Elements that came or went, under the parents that stayed.
            for (const AutomationNode& node : now.nodes) {
                // A new element is not reported as a parent. If a parent's children go from A, B
                // to A, C, there is one event on the parent and none on C.
                if (before.find(node.element) != nullptr &&
                    childrenOf(before, node.element) != childrenOf(now, node.element)) {
                    std::array<int, 2> id = runtimeIdOf(node.element);
                    const bool window = node.element == Element::Window;
                    sink.raiseStructureChanged(connection_->fragment(node.element), kStructureChildrenInvalidated,
                                               window ? nullptr : id.data(), window ? 0 : static_cast<int>(id.size()));
                }
            }
            // A second pass, so that the structure events are out before the first property event.
            // New elements have no old value to compare and are skipped.
            for (const AutomationNode& node : now.nodes) {
                const AutomationNode* old = before.find(node.element);
                if (old == nullptr) {
                    continue;
                }
                IRawElementProviderSimple* element = connection_->fragment(node.element);
                if (old->name != node.name) {
                    sink.raisePropertyChanged(element, UIA_NamePropertyId, EventValue(old->name).get(),
                                              EventValue(node.name).get());
                }
                if (hasRange(node) && old->value != node.value) {
                    sink.raisePropertyChanged(element, UIA_RangeValueValuePropertyId, EventValue(old->value).get(),
                                              EventValue(node.value).get());
                }
                // When the selection moves from one element to another, both raise the property
                // change, but only the newly selected one raises the selected event.
                if (old->selected != node.selected) {
                    sink.raisePropertyChanged(element, UIA_SelectionItemIsSelectedPropertyId,
                                              EventValue(old->selected).get(), EventValue(node.selected).get());
                    if (node.selected) {
                        sink.raiseEvent(element, UIA_SelectionItem_ElementSelectedEventId);
                    }
                }
            }
            // Losing the focus to another program raises nothing but is stored as None, so coming
            // back to the same control is announced again.
            if (focus != lastFocus_ && focus != Element::None) {
                sink.raiseEvent(connection_->fragment(focus), UIA_AutomationFocusChangedEventId);
            }
        }
        lastTree_ = std::move(now);
        lastFocus_ = focus;
    } catch (...) {
        // Out of memory: start afresh at the next look.
        lastTree_.reset();
    }
    reporting_ = false;
}

void WindowAutomation::disconnect() noexcept
{
    // Set first, so that a WM_GETOBJECT arriving during the steps below cannot make a new
    // connection.
    disconnected_ = true;
    lastTree_.reset();
    // The move empties connection_ before the elements are cut off, so a call back into this
    // object finds none. The local pointer keeps the connection alive until its disconnect
    // returns.
    if (std::shared_ptr<AutomationConnection> connection = std::move(connection_)) {
        connection->disconnect(uiaCore());
    }
}

IRawElementProviderSimple* WindowAutomation::root() const
{
    IRawElementProviderSimple* rootElement = connection_ ? connection_->root() : nullptr;
    if (rootElement != nullptr) {
        rootElement->AddRef();
    }
    return rootElement;
}

}  // namespace aw
