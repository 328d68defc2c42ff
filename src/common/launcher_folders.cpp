/*
 * Asks the shell for a known folder's path and appends the launcher's subfolder as text, creating
 * nothing on disk.
 */
#include "common/launcher_folders.h"

#include "common/unique_com.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace aw {

std::wstring knownFolderPath(const void* folderId)
{
    UniqueCoTaskMem folder;
    PWSTR raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(*static_cast<const KNOWNFOLDERID*>(folderId), 0, nullptr, &raw);
    // Owned before the result is checked, since the buffer must be freed even when the call fails.
    folder.reset(raw);
    if (FAILED(result) || raw == nullptr) {
        return {};
    }
    std::wstring path(raw);
    // "D:\" keeps its backslash: "D:" alone means that drive's current folder.
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

std::wstring launcherLocalFolder(std::wstring_view leaf)
{
    const std::wstring base = knownFolderPath(&FOLDERID_LocalAppData);
    if (base.empty()) {
        return {};
    }
    std::wstring path = base;
    if (path.back() != L'\\') {
        path += L'\\';
    }
    return path + L"AshgroveWarden\\Launcher\\" + std::wstring(leaf);
}

}  // namespace aw
