// The file-open dialog in which the user picks a picture to import. Like the
// message box, it has a seam through which tests answer it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace aw {

// HRESULT_FROM_WIN32(ERROR_CANCELLED): the user closed the dialog.
inline constexpr HRESULT kDialogCancelled = static_cast<HRESULT>(0x800704C7);

struct PictureDialogCall {
    HWND owner = nullptr;
    std::wstring title;
};

// Shows the modal dialog (COM must be initialised on the thread). On success
// `path` holds the chosen file's full path.
HRESULT pickPictureFile(const std::wstring& title, HWND owner, std::wstring& path);

// Tests only: answer the dialog instead of showing it; an empty observer
// restores the real dialog.
void setPictureDialogObserver(std::function<HRESULT(const PictureDialogCall&, std::wstring& path)> observer);

}  // namespace aw
