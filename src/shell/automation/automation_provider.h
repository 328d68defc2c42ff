// The window's UI Automation provider: one COM object per element of the
// automation tree (ui/automation_tree.h), made the first time a client
// reaches that element. Objects know their element only; every question is
// answered from a tree built afresh from the window's state, on the window's
// own thread, so nothing a client holds can outlive or disagree with what
// the window shows. Once the window is gone every object answers
// UIA_E_ELEMENTNOTAVAILABLE.
#pragma once

#include "shell/automation/automation_connection.h"
#include "shell/automation/automation_interfaces.h"
#include "ui/automation_tree.h"

#include <array>
#include <memory>

namespace aw {

struct WindowState;

#if defined(__GNUC__)
#pragma GCC diagnostic push
// Released through Release only, like every COM object.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// One element, with the patterns its role offers: Invoke for buttons,
// RangeValue for the slider and the download's progress, SelectionItem for
// the seasons and Selection for their group.
class AutomationFragment final : public IRawElementProviderSimple,
                                 public IRawElementProviderFragment,
                                 public IRawElementProviderFragmentRoot,
                                 public IInvokeProvider,
                                 public IRangeValueProvider,
                                 public ISelectionProvider,
                                 public ISelectionItemProvider {
public:
    AutomationFragment(std::shared_ptr<AutomationConnection> connection, AutomationElement element) noexcept;
    AutomationFragment(const AutomationFragment&) = delete;
    AutomationFragment& operator=(const AutomationFragment&) = delete;

    AutomationElement element() const noexcept { return element_; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IRawElementProviderSimple
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* result) override;
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** result) override;
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* result) override;
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** result) override;

    // IRawElementProviderFragment
    HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** result) override;
    HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** result) override;
    HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* result) override;
    HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** result) override;
    HRESULT STDMETHODCALLTYPE SetFocus() override;
    HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** result) override;

    // IRawElementProviderFragmentRoot (the window's element only)
    HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y,
                                                       IRawElementProviderFragment** result) override;
    HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** result) override;

    // IInvokeProvider
    HRESULT STDMETHODCALLTYPE Invoke() override;

    // IRangeValueProvider
    HRESULT STDMETHODCALLTYPE SetValue(double value) override;
    HRESULT STDMETHODCALLTYPE get_Value(double* result) override;
    HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* result) override;
    HRESULT STDMETHODCALLTYPE get_Maximum(double* result) override;
    HRESULT STDMETHODCALLTYPE get_Minimum(double* result) override;
    HRESULT STDMETHODCALLTYPE get_LargeChange(double* result) override;
    HRESULT STDMETHODCALLTYPE get_SmallChange(double* result) override;

    // ISelectionProvider
    HRESULT STDMETHODCALLTYPE GetSelection(SAFEARRAY** result) override;
    HRESULT STDMETHODCALLTYPE get_CanSelectMultiple(BOOL* result) override;
    HRESULT STDMETHODCALLTYPE get_IsSelectionRequired(BOOL* result) override;

    // ISelectionItemProvider
    HRESULT STDMETHODCALLTYPE Select() override;
    HRESULT STDMETHODCALLTYPE AddToSelection() override;
    HRESULT STDMETHODCALLTYPE RemoveFromSelection() override;
    HRESULT STDMETHODCALLTYPE get_IsSelected(BOOL* result) override;
    HRESULT STDMETHODCALLTYPE get_SelectionContainer(IRawElementProviderSimple** result) override;

private:
    ~AutomationFragment() = default;

    // Runs work(WindowState&, const AutomationTree&, const AutomationNode&)
    // while this element is on screen.
    template <typename Work>
    HRESULT onElement(Work&& work) noexcept;

    std::shared_ptr<AutomationConnection> connection_;
    const AutomationElement element_;
    volatile LONG references_ = 1;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// [UiaAppendRuntimeId, element]: unique within the window, which UI
// Automation prefixes with its own.
std::array<int, 2> runtimeIdOf(AutomationElement element) noexcept;

}  // namespace aw
