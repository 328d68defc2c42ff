/*
 * Answers the calls UI Automation makes on the window's elements. A call that needs current state
 * goes through onElement, which crosses to the window's thread by way of the connection, builds a
 * tree from WindowState, finds the object's own node and hands both to the method's lambda.
 * Answers that follow from the element alone, such as range limits and runtime ids, skip that
 * trip. offersPattern is the one table behind both QueryInterface and GetPatternProvider, so the
 * two agree. Focus, value and selection changes are applied to the state at once and then
 * reported, while Invoke only posts a message.
 */
#include "shell/automation/automation_provider.h"

#include "common/unique_com.h"
#include "shell/automation/automation_variant.h"
#include "shell/automation/ui_automation_core.h"
#include "shell/control_commands.h"
#include "shell/input.h"
#include "shell/main_window.h"
#include "shell/window_state.h"

#include <cmath>
#include <vector>

namespace aw {

using Element = AutomationElement;
using Role = AutomationRole;

namespace {

// The identifier may be a plain unsigned literal such as 0x80131509, which does not fit a signed
// 32-bit HRESULT, so the conversion is spelled out.
constexpr HRESULT kInvalidOperation = static_cast<HRESULT>(UIA_E_INVALIDOPERATION);
constexpr int kHorizontal = 1;  // the SDK's OrientationType_Horizontal

// A plain answer to an out-parameter.
template <typename T>
HRESULT give(T* result, T value) noexcept
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = value;
    return S_OK;
}

int controlTypeOf(Role role) noexcept
{
    switch (role) {
    case Role::Window:
        return UIA_WindowControlTypeId;
    case Role::Group:
        return UIA_GroupControlTypeId;
    case Role::Button:
        return UIA_ButtonControlTypeId;
    case Role::Slider:
        return UIA_SliderControlTypeId;
    case Role::RadioButton:
        return UIA_RadioButtonControlTypeId;
    case Role::Text:
        return UIA_TextControlTypeId;
    case Role::ProgressBar:
        return UIA_ProgressBarControlTypeId;
    }
    // Reached only by a value outside the cases above. The switch has no default label, so a
    // compiler can warn when a new role is left out.
    return UIA_TextControlTypeId;
}

// Which patterns an element offers follows from what it is, so it needs no
// look at the window.
bool offersPattern(Element element, PATTERNID pattern) noexcept
{
    switch (element) {
    case Element::Refresh:
    case Element::Tutorial:
    case Element::Settings:
    case Element::Update:
    case Element::DesktopLaunch:
    case Element::VrLaunch:
    case Element::ImportPicture:
    case Element::RestorePicture:
    case Element::SettingsClose:
    case Element::TutorialClose:
    case Element::UpdateClose:
    case Element::UpdateAction:
    case Element::VerifyFiles:
        return pattern == UIA_InvokePatternId;
    // These two share the RangeValue pattern but not its limits or its right to be written; the
    // range methods below tell them apart by element_.
    case Element::Transparency:
    case Element::DownloadProgress:
        return pattern == UIA_RangeValuePatternId;
    case Element::Spring:
    case Element::Summer:
    case Element::Autumn:
    case Element::Winter:
        return pattern == UIA_SelectionItemPatternId;
    case Element::Seasons:
        return pattern == UIA_SelectionPatternId;
    // An element not listed offers no pattern. A new control must be added here before a client
    // can obtain its interface.
    default:
        return false;
    }
}

// Must run on the window's thread, because ::GetFocus reports the calling thread's focus window.
// The NoControl test comes first so that a node without a control does not match when focusControl
// is NoControl too.
bool hasKeyboardFocus(const WindowState& state, const AutomationNode& node) noexcept
{
    return node.control != NoControl && node.control == state.focusControl && ::GetFocus() == state.hwnd;
}

// Screen position of the client area's top left corner: added to go from client to screen
// coordinates, subtracted to go back.
POINT clientOrigin(HWND hwnd) noexcept
{
    POINT origin{0, 0};
    ::ClientToScreen(hwnd, &origin);
    return origin;
}

// Expects a VARIANT that is already initialised. Returning S_OK with it still VT_EMPTY means this
// provider has no answer, and UI Automation then uses another provider or its default. The
// window's element relies on this for focus and offscreen state, which the host provider of its
// HWND supplies.
HRESULT propertyOf(const WindowState& state, const AutomationNode& node, PROPERTYID property, VARIANT& result)
{
    const bool window = node.element == Element::Window;
    switch (property) {
    case UIA_ControlTypePropertyId:
        putInt(result, controlTypeOf(node.role));
        return S_OK;
    case UIA_NamePropertyId:
        return putString(result, window ? std::wstring(kWindowTitle) : node.name);
    case UIA_HelpTextPropertyId:
        // Empty help text leaves the property unanswered instead of reporting an empty string.
        return node.helpText.empty() ? S_OK : putString(result, node.helpText);
    case UIA_IsKeyboardFocusablePropertyId:
        if (!window) {
            putBool(result, node.control != NoControl);
        }
        return S_OK;
    case UIA_HasKeyboardFocusPropertyId:
        if (!window) {
            putBool(result, hasKeyboardFocus(state, node));
        }
        return S_OK;
    case UIA_IsEnabledPropertyId:
        putBool(result, true);
        return S_OK;
    case UIA_IsOffscreenPropertyId:
        // A node is in hand only if the element is in the current tree, so it is reported as on
        // screen without a further test.
        if (!window) {
            putBool(result, false);
        }
        return S_OK;
    case UIA_OrientationPropertyId:
        if (node.role == Role::Slider || node.role == Role::ProgressBar) {
            putInt(result, kHorizontal);
        }
        return S_OK;
    default:
        return S_OK;
    }
}

}  // namespace

std::array<int, 2> runtimeIdOf(AutomationElement element) noexcept
{
    return {UiaAppendRuntimeId, static_cast<int>(element)};
}

// ---- AutomationFragment ------------------------------------------------

AutomationFragment::AutomationFragment(std::shared_ptr<AutomationConnection> connection,
                                       AutomationElement element) noexcept
    : connection_(std::move(connection)), element_(element)
{
}

// The tree and node live only for the duration of work, so a lambda must copy out what it needs
// and keep no pointer to them. It runs on the window's thread, which is what makes calling
// connection_->fragment inside it permissible.
template <typename Work>
HRESULT AutomationFragment::onElement(Work&& work) noexcept
{
    return connection_->run([&](WindowState& state) -> HRESULT {
        const AutomationTree tree = buildAutomationTree(state);
        const AutomationNode* node = tree.find(element_);
        // The object outlives its element's presence in the tree: it answers "not available" while
        // the element is absent and works again once the element is back.
        if (node == nullptr) {
            return kElementNotAvailable;
        }
        return work(state, tree, *node);
    });
}

// Each cast selects a different base subobject, so the exact interface must be named before the
// pointer becomes a void pointer. IUnknown is reached through IRawElementProviderSimple every
// time, since COM compares IUnknown pointers to decide whether two interfaces belong to one
// object. Interfaces the element does not support are refused, although the class implements them
// all.
HRESULT AutomationFragment::QueryInterface(REFIID iid, void** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IRawElementProviderSimple)) {
        *result = static_cast<IRawElementProviderSimple*>(this);
    } else if (iid == __uuidof(IRawElementProviderFragment)) {
        *result = static_cast<IRawElementProviderFragment*>(this);
    } else if (iid == __uuidof(IRawElementProviderFragmentRoot) && element_ == Element::Window) {
        *result = static_cast<IRawElementProviderFragmentRoot*>(this);
    } else if (iid == __uuidof(IInvokeProvider) && offersPattern(element_, UIA_InvokePatternId)) {
        *result = static_cast<IInvokeProvider*>(this);
    } else if (iid == __uuidof(IRangeValueProvider) && offersPattern(element_, UIA_RangeValuePatternId)) {
        *result = static_cast<IRangeValueProvider*>(this);
    } else if (iid == __uuidof(ISelectionProvider) && offersPattern(element_, UIA_SelectionPatternId)) {
        *result = static_cast<ISelectionProvider*>(this);
    } else if (iid == __uuidof(ISelectionItemProvider) && offersPattern(element_, UIA_SelectionItemPatternId)) {
        *result = static_cast<ISelectionItemProvider*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG AutomationFragment::AddRef()
{
    return static_cast<ULONG>(::InterlockedIncrement(&references_));
}

// The count starts at 1, so whoever creates the object owns the first reference. The result is
// kept in a local because references_ no longer exists after the delete.
ULONG AutomationFragment::Release()
{
    const LONG left = ::InterlockedDecrement(&references_);
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT AutomationFragment::get_ProviderOptions(ProviderOptions* result)
{
    return give<ProviderOptions>(result, ProviderOptions_ServerSideProvider);
}

HRESULT AutomationFragment::GetPatternProvider(PATTERNID pattern, IUnknown** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    // A pattern that is not offered is a normal answer, success with a null pointer, not an error.
    if (!offersPattern(element_, pattern)) {
        return S_OK;
    }
    switch (pattern) {
    case UIA_InvokePatternId:
        *result = static_cast<IInvokeProvider*>(this);
        break;
    case UIA_RangeValuePatternId:
        *result = static_cast<IRangeValueProvider*>(this);
        break;
    case UIA_SelectionPatternId:
        *result = static_cast<ISelectionProvider*>(this);
        break;
    case UIA_SelectionItemPatternId:
        *result = static_cast<ISelectionItemProvider*>(this);
        break;
    default:
        return S_OK;
    }
    // The caller receives a reference of its own and must release it.
    AddRef();
    return S_OK;
}

HRESULT AutomationFragment::GetPropertyValue(PROPERTYID property, VARIANT* result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    ::VariantInit(result);
    // The VARIANT is initialised before the call crosses threads, so the caller finds a valid
    // empty one even when the element is gone.
    return onElement([&](WindowState& state, const AutomationTree&, const AutomationNode& node) {
        return propertyOf(state, node, property, *result);
    });
}

HRESULT AutomationFragment::get_HostRawElementProvider(IRawElementProviderSimple** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    // Only the window's element is backed by an HWND; the others have no host and answer null with
    // success.
    if (element_ != Element::Window) {
        return S_OK;
    }
    // Needs the window handle but no WindowState, so it runs on the calling thread without going
    // through the connection's run.
    const UiaCoreFunctions* core = uiaCore();
    HWND hwnd = connection_->hwnd();
    if (core == nullptr || hwnd == nullptr) {
        return kElementNotAvailable;
    }
    return core->hostProviderFromHwnd(hwnd, result);
}

HRESULT AutomationFragment::Navigate(NavigateDirection direction, IRawElementProviderFragment** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    return onElement([&](WindowState&, const AutomationTree& tree, const AutomationNode&) {
        // The cast carries the number over unchanged, so TreeDirection must keep the same values
        // as NavigateDirection. Nothing in that direction is success with null.
        const AutomationNode* target = tree.navigate(element_, static_cast<TreeDirection>(direction));
        if (target != nullptr) {
            // fragment returns a pointer the cache owns, hence the AddRef before it is handed out,
            // and null after a disconnect, which leaves the result null.
            AutomationFragment* fragment = connection_->fragment(target->element);
            if (fragment != nullptr) {
                fragment->AddRef();
                *result = fragment;
            }
        }
        return S_OK;
    });
}

HRESULT AutomationFragment::GetRuntimeId(SAFEARRAY** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    // The window's own comes from its frame.
    if (element_ == Element::Window) {
        return S_OK;
    }
    const std::array<int, 2> id = runtimeIdOf(element_);
    // Owns the array until release below, so a failed put frees it on the way out.
    UniqueSafeArray array(::SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(id.size())));
    if (!array) {
        return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < static_cast<LONG>(id.size()); ++i) {
        int value = id[static_cast<std::size_t>(i)];
        // For VT_I4 the function takes the address of the value; GetSelection passes the interface
        // pointer itself, as VT_UNKNOWN requires.
        const HRESULT put = ::SafeArrayPutElement(array.get(), &i, &value);
        if (FAILED(put)) {
            return put;
        }
    }
    *result = array.release();
    return S_OK;
}

HRESULT AutomationFragment::get_BoundingRectangle(UiaRect* result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = UiaRect{0, 0, 0, 0};
    return onElement([&](WindowState& state, const AutomationTree&, const AutomationNode& node) {
        // An element without an area keeps the all-zero rectangle set above. Otherwise client
        // bounds become screen bounds: with the client origin at (100, 50), a node at (20, 10)
        // sized 200 by 30 gives {120, 60, 200, 30}.
        if (node.bounds.w > 0 && node.bounds.h > 0) {
            const POINT origin = clientOrigin(state.hwnd);
            *result = UiaRect{static_cast<double>(origin.x) + node.bounds.x,
                              static_cast<double>(origin.y) + node.bounds.y, node.bounds.w, node.bounds.h};
        }
        return S_OK;
    });
}

HRESULT AutomationFragment::GetEmbeddedFragmentRoots(SAFEARRAY** result)
{
    // Null means that no other fragment roots are hosted inside this element.
    return give<SAFEARRAY*>(result, nullptr);
}

HRESULT AutomationFragment::SetFocus()
{
    return onElement([&](WindowState& state, const AutomationTree&, const AutomationNode& node) {
        // An element without a control, such as plain text, accepts the call and changes nothing.
        if (node.control != NoControl) {
            focusOnControl(state, node.control);
            // Comes after the change, so the report is made from the new state.
            state.automation.reportChanges(state);
        }
        return S_OK;
    });
}

HRESULT AutomationFragment::get_FragmentRoot(IRawElementProviderFragmentRoot** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    // Uses run directly, not onElement: the root can be given even while this element is absent
    // from the tree.
    return connection_->run([&](WindowState&) -> HRESULT {
        AutomationFragment* root = connection_->fragment(Element::Window);
        if (root == nullptr) {
            return kElementNotAvailable;
        }
        root->AddRef();
        *result = root;
        return S_OK;
    });
}

HRESULT AutomationFragment::ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    return onElement([&](WindowState& state, const AutomationTree& tree, const AutomationNode&) {
        RECT client{};
        ::GetClientRect(state.hwnd, &client);
        const POINT origin = clientOrigin(state.hwnd);
        // Rounds down, not toward zero, because screen coordinates are negative on a monitor left
        // of or above the primary one. With the origin at -800, x = -800.5 gives -801 and cx = -1,
        // outside; truncation would give cx = 0, inside.
        const int cx = static_cast<int>(std::floor(x)) - origin.x;
        const int cy = static_cast<int>(std::floor(y)) - origin.y;
        // Right and bottom are exclusive: in a client area 800 wide, 799 is inside and 800 is not.
        // A point outside is success with null.
        if (cx < client.left || cy < client.top || cx >= client.right || cy >= client.bottom) {
            return S_OK;
        }
        // The control a click there would reach, else the text or group drawn
        // there, else the window itself.
        const AutomationNode* found = tree.findControl(hitTest(state, cx, cy));
        if (found == nullptr) {
            // at returns a reference, so found is not null from here on.
            found = &tree.at(static_cast<float>(cx), static_cast<float>(cy));
        }
        AutomationFragment* fragment = connection_->fragment(found->element);
        if (fragment != nullptr) {
            fragment->AddRef();
            *result = fragment;
        }
        return S_OK;
    });
}

HRESULT AutomationFragment::GetFocus(IRawElementProviderFragment** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    return onElement([&](WindowState& state, const AutomationTree& tree, const AutomationNode&) {
        // Reports the window's own record of the focused control; unlike hasKeyboardFocus, it does
        // not ask whether the window holds the keyboard focus.
        const AutomationNode* focused = tree.findControl(state.focusControl);
        if (focused != nullptr) {
            AutomationFragment* fragment = connection_->fragment(focused->element);
            if (fragment != nullptr) {
                fragment->AddRef();
                *result = fragment;
            }
        }
        return S_OK;
    });
}

HRESULT AutomationFragment::Invoke()
{
    return onElement([&](WindowState& state, const AutomationTree&, const AutomationNode& node) -> HRESULT {
        if (node.role != Role::Button) {
            return kInvalidOperation;
        }
        // Invoke must not wait for what it starts: a command may open a
        // dialog or a message box, or close the window. The click is
        // replayed from the window's queue.
        if (!::PostMessageW(state.hwnd, kAutomationInvokeMessage, static_cast<WPARAM>(node.control), 0)) {
            return HRESULT_FROM_WIN32(::GetLastError());
        }
        return S_OK;
    });
}

HRESULT AutomationFragment::SetValue(double value)
{
    return onElement([&](WindowState& state, const AutomationTree&, const AutomationNode& node) -> HRESULT {
        if (node.role != Role::Slider) {
            return kInvalidOperation;
        }
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // rejected as well. Both ends of the range are allowed.
        if (!(value >= 0 && value <= kTransparencyMaximum)) {
            return E_INVALIDARG;
        }
        // Rounds to the nearest whole step, halves away from zero: 42.5 is stored as 43.
        setTransparency(state, static_cast<int>(std::lround(value)));
        state.automation.reportChanges(state);
        return S_OK;
    });
}

HRESULT AutomationFragment::get_Value(double* result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = 0;
    return onElement([&](WindowState&, const AutomationTree&, const AutomationNode& node) {
        *result = node.value;
        return S_OK;
    });
}

HRESULT AutomationFragment::get_IsReadOnly(BOOL* result)
{
    // BOOL is named explicitly because the comparison yields a bool, and deducing T from both
    // arguments would conflict.
    return give<BOOL>(result, element_ != Element::Transparency);
}

HRESULT AutomationFragment::get_Maximum(double* result)
{
    // Without the transparency slider's own limit, the range is 0 to 100, as for the download's
    // progress.
    return give<double>(result, element_ == Element::Transparency ? kTransparencyMaximum : 100.0);
}

HRESULT AutomationFragment::get_Minimum(double* result)
{
    return give<double>(result, 0.0);
}

HRESULT AutomationFragment::get_LargeChange(double* result)
{
    // Zero steps go with a value that clients cannot set.
    return give<double>(result, element_ == Element::Transparency ? kTransparencyLargeChange : 0.0);
}

HRESULT AutomationFragment::get_SmallChange(double* result)
{
    return give<double>(result, element_ == Element::Transparency ? kTransparencySmallChange : 0.0);
}

HRESULT AutomationFragment::GetSelection(SAFEARRAY** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    return onElement([&](WindowState&, const AutomationTree& tree, const AutomationNode&) -> HRESULT {
        std::vector<IRawElementProviderSimple*> chosen;
        for (const AutomationNode& node : tree.nodes) {
            // Membership is read from the tree's parent links, the same link
            // get_SelectionContainer follows the other way.
            if (node.parent == element_ && node.selected) {
                if (AutomationFragment* fragment = connection_->fragment(node.element)) {
                    chosen.push_back(fragment);
                }
            }
        }
        // With nothing chosen this is an empty array, not a null one.
        UniqueSafeArray array(::SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(chosen.size())));
        if (!array) {
            return E_OUTOFMEMORY;
        }
        for (LONG i = 0; i < static_cast<LONG>(chosen.size()); ++i) {
            // Puts an added reference of its own.
            const HRESULT put = ::SafeArrayPutElement(array.get(), &i, chosen[static_cast<std::size_t>(i)]);
            if (FAILED(put)) {
                return put;
            }
        }
        *result = array.release();
        return S_OK;
    });
}

HRESULT AutomationFragment::get_CanSelectMultiple(BOOL* result)
{
    // Agrees with AddToSelection, which refuses a second choice.
    return give<BOOL>(result, FALSE);
}

HRESULT AutomationFragment::get_IsSelectionRequired(BOOL* result)
{
    // Agrees with RemoveFromSelection, which refuses to drop the current choice.
    return give<BOOL>(result, TRUE);
}

HRESULT AutomationFragment::Select()
{
    return onElement([&](WindowState& state, const AutomationTree&, const AutomationNode& node) -> HRESULT {
        if (node.role != Role::RadioButton) {
            return kInvalidOperation;
        }
        // Choosing a season does what its button does: no dialog, no wait.
        activateControl(state, node.control);
        state.automation.reportChanges(state);
        return S_OK;
    });
}

HRESULT AutomationFragment::AddToSelection()
{
    // One season is shown at a time: only the one already chosen can be added.
    return onElement([&](WindowState&, const AutomationTree&, const AutomationNode& node) {
        // Adding what is already chosen succeeds without doing anything.
        return node.selected ? S_OK : kInvalidOperation;
    });
}

HRESULT AutomationFragment::RemoveFromSelection()
{
    // Some season is always shown.
    return onElement([&](WindowState&, const AutomationTree&, const AutomationNode& node) {
        // An item that is not chosen is already out of the selection, so removing it succeeds
        // without a change.
        return node.selected ? kInvalidOperation : S_OK;
    });
}

HRESULT AutomationFragment::get_IsSelected(BOOL* result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = FALSE;
    return onElement([&](WindowState&, const AutomationTree&, const AutomationNode& node) {
        *result = node.selected;
        return S_OK;
    });
}

HRESULT AutomationFragment::get_SelectionContainer(IRawElementProviderSimple** result)
{
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    return onElement([&](WindowState&, const AutomationTree&, const AutomationNode& node) -> HRESULT {
        AutomationFragment* container = connection_->fragment(node.parent);
        if (container != nullptr) {
            container->AddRef();
            *result = container;
        }
        return S_OK;
    });
}

}  // namespace aw
