// Every message box of the launcher goes through here, so tests can observe
// a box instead of blocking on it. The product always shows the real box.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace aw {

inline constexpr wchar_t kLauncherCaption[] = L"灰林守望启动器";

struct MessageBoxCall {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT flags = 0;
};

int showMessageBox(HWND owner, const std::wstring& text, UINT flags, const wchar_t* caption = kLauncherCaption);

// Tests only: route boxes to the observer (its result is returned as the
// button pressed); an empty observer restores the real box.
void setMessageBoxObserver(std::function<int(const MessageBoxCall&)> observer);

}  // namespace aw
