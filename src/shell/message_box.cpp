/*
 * Logs a message box's text, then hands the box to an installed observer or, without one, to the
 * Win32 call and returns the button either reports.
 */
#include "shell/message_box.h"

#include "common/support_log.h"

#include <utility>

namespace aw {

namespace {
// Returns by reference, so the setter's assignment and the later test reach the same object.
std::function<int(const MessageBoxCall&)>& observerSlot()
{
    static std::function<int(const MessageBoxCall&)> observer;
    return observer;
}
}  // namespace

int showMessageBox(HWND owner, const std::wstring& text, UINT flags, const wchar_t* caption)
{
    // What the player read, for support to search by.
    logEventWith("ui.message-box", [&](LogFields& fields) { fields.add("text", text); });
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
