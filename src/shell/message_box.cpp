/*
 * Forwards each box to MessageBoxW unless an observer is installed, whose return value then stands
 * in for the button pressed.
 */
#include "shell/message_box.h"

#include <utility>

namespace aw {

namespace {
// Built on first use, so a caller running during static initialisation still finds it constructed.
std::function<int(const MessageBoxCall&)>& observerSlot()
{
    static std::function<int(const MessageBoxCall&)> observer;
    return observer;
}
}  // namespace

int showMessageBox(HWND owner, const std::wstring& text, UINT flags, const wchar_t* caption)
{
    if (auto& observer = observerSlot()) {
        return observer(MessageBoxCall{owner, text, caption, flags});
    }
    return ::MessageBoxW(owner, text.c_str(), caption, flags);
}

void setMessageBoxObserver(std::function<int(const MessageBoxCall&)> observer)
{
    observerSlot() = std::move(observer);
}

}  // namespace aw
