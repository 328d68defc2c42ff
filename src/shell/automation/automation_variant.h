// Filling the VARIANTs that UI Automation's properties and events carry:
// the provider's answers and the window's change events use the same forms.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace aw {

// A BSTR copy of `text`; E_OUTOFMEMORY leaves `result` as it was.
inline HRESULT putString(VARIANT& result, const std::wstring& text) noexcept
{
    result.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (result.bstrVal == nullptr) {
        return E_OUTOFMEMORY;
    }
    result.vt = VT_BSTR;
    return S_OK;
}

inline void putBool(VARIANT& result, bool value) noexcept
{
    result.vt = VT_BOOL;
    result.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

inline void putInt(VARIANT& result, int value) noexcept
{
    result.vt = VT_I4;
    result.lVal = value;
}

inline void putDouble(VARIANT& result, double value) noexcept
{
    result.vt = VT_R8;
    result.dblVal = value;
}

}  // namespace aw
