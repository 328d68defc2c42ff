/*
 * Changes the picture of the carousel's current slot, first on disk and then in memory. Both
 * commands fix the slot at the start, settle its preparation job before touching the file, and
 * call setCustomBackground only once the file step has succeeded. Every earlier return therefore
 * leaves the picture in memory as it was.
 */
#include "shell/picture_commands.h"

#include "common/support_log.h"
#include "common/unique_com.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/picture_dialog.h"
#include "ui/picture_file.h"

namespace aw {

namespace {

// The COM scope spans the whole picker call. A failed initialisation returns its own HRESULT, so
// the caller handles both failures in one place.
HRESULT pickWithCom(const std::wstring& title, HWND owner, std::wstring& path)
{
    const ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    return FAILED(com.result()) ? com.result() : pickPictureFile(title, owner, path);
}

void showRestoreFailure(HWND owner)
{
    showMessageBox(owner, L"无法恢复默认图片，请检查启动器的本地存储权限。", MB_ICONERROR);
}

}  // namespace

void importBackground(WindowState& state)
{
    // Read once before the picker opens, so path, picture and selection keep to one slot even if
    // carousel.current moves meanwhile.
    const int slot = state.carousel.current;
    const std::wstring target = customBackgroundPath(state.customBackgroundDir, slot);
    std::wstring picked;
    const HRESULT result = pickWithCom(importPictureText(slot), state.hwnd, picked);
    if (result == kDialogCancelled) {
        return;
    }
    // A success code with an empty path also counts as a failure, since there is nothing to copy.
    if (FAILED(result) || picked.empty()) {
        logEvent(
            "picture.refused",
            LogFields().add("slot", slot).add("why", "no-picker").add("hresult", static_cast<std::int64_t>(result)));
        showMessageBox(state.hwnd, L"无法打开图片选择器。", MB_ICONERROR);
        return;
    }
    // The season's picture is decided here: a preparation job still reading
    // its file is waited for, so the file is free to be replaced.
    state.preparation.settle(slot);
    SharedPicture picture = copyPictureIntoPlace(picked, target);
    if (!picture) {
        // The picked file's own name and folder are the player's business.
        logEvent("picture.refused", LogFields().add("slot", slot).add("why", "unreadable-too-large-or-unwritable"));
        showMessageBox(state.hwnd, L"未能导入图片。请选择有效的 PNG 或 JPG，并确认本地存储可写。", MB_ICONERROR);
        return;
    }
    setCustomBackground(state, state.frameCache, slot, std::move(picture));
    state.settings.backgroundIndex = slot;
    // When the slot is still current this starts no new fade, but it asks for a repaint and puts
    // the next rotation 30000 ms away.
    applyCarouselRequest(state, selectBackground(state, slot, ::GetTickCount64()));
}

void restoreBackground(WindowState& state)
{
    const int slot = state.carousel.current;
    const std::wstring target = customBackgroundPath(state.customBackgroundDir, slot);
    if (target.empty()) {
        logEvent("picture.restore-refused", LogFields().add("slot", slot).add("why", "no-folder"));
        showRestoreFailure(state.hwnd);
        return;
    }
    state.preparation.settle(slot);
    if (!::DeleteFileW(target.c_str())) {
        const DWORD error = ::GetLastError();
        // A missing file or folder already is the wanted result, so it falls through to the
        // built-in picture; another error keeps the custom one.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            logEvent("picture.restore-refused", LogFields().add("slot", slot).add("error", std::uint64_t{error}));
            showRestoreFailure(state.hwnd);
            return;
        }
    }
    setCustomBackground(state, state.frameCache, slot, nullptr);
    applyCarouselRequest(state, selectBackground(state, slot, ::GetTickCount64()));
}

}  // namespace aw
