/*
 * Lets the user choose a picture file in the system's open dialog and gives back its path.
 * pickPictureFile empties the path, then calls the observer if one is set, and otherwise
 * showDialog. There each COM call runs only if the one before succeeded, so the first failure, a
 * cancelled dialog included, becomes the result.
 */
#include "ui/picture_dialog.h"

#include "common/unique_com.h"

#include <shobjidl.h>

#include <utility>

namespace aw {

namespace {

// A local static is built at first use, so the setter and the picker share one object regardless
// of initialisation order.
std::function<HRESULT(const PictureDialogCall&, std::wstring&)>& observerSlot()
{
    static std::function<HRESULT(const PictureDialogCall&, std::wstring&)> observer;
    return observer;
}

// Exactly these: the dialog's own defaults are replaced, not extended.
constexpr FILEOPENDIALOGOPTIONS kDialogOptions =
    FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST;
// Pins the combined value: 0x8 + 0x40 + 0x800 + 0x1000.
static_assert(kDialogOptions == 0x1848);

HRESULT showDialog(const std::wstring& title, HWND owner, std::wstring& path)
{
    // The calling thread must have COM initialised, or the creation fails.
    ComPtr<IFileOpenDialog> dialog;
    HRESULT result = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                        reinterpret_cast<void**>(dialog.put()));
    const COMDLG_FILTERSPEC filter{L"图片（PNG、JPG）", L"*.png;*.jpg;*.jpeg"};
    if (SUCCEEDED(result)) {
        result = dialog->SetFileTypes(1, &filter);
    }
    if (SUCCEEDED(result)) {
        result = dialog->SetTitle(title.c_str());
    }
    if (SUCCEEDED(result)) {
        result = dialog->SetOptions(kDialogOptions);
    }
    if (SUCCEEDED(result)) {
        result = dialog->Show(owner);
    }
    ComPtr<IShellItem> item;
    if (SUCCEEDED(result)) {
        result = dialog->GetResult(item.put());
    }
    if (SUCCEEDED(result)) {
        PWSTR name = nullptr;
        result = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
        // The caller has to free the name; owned does so on both branches below.
        UniqueCoTaskMem owned(name);
        if (SUCCEEDED(result) && name != nullptr) {
            path = name;
        } else if (SUCCEEDED(result)) {
            // Success without a name is turned into a failure, so success means that the path was
            // set.
            result = E_FAIL;
        }
    }
    return result;
}

}  // namespace

HRESULT pickPictureFile(const std::wstring& title, HWND owner, std::wstring& path)
{
    path.clear();
    if (auto& observer = observerSlot()) {
        return observer(PictureDialogCall{owner, title}, path);
    }
    return showDialog(title, owner, path);
}

void setPictureDialogObserver(std::function<HRESULT(const PictureDialogCall&, std::wstring& path)> observer)
{
    // An empty function brings the real dialog back.
    observerSlot() = std::move(observer);
}

}  // namespace aw
