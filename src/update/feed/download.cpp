#include "update/feed/download.h"

#include "update/install/failure.h"
#include "update/install/file_operations.h"
#include "update/install/install_lock.h"

#include <string>

namespace LauncherUpdate {

std::wstring partPath(const std::wstring& installRoot, std::uint64_t fileIndex, bool create)
{
    return statePath(installRoot, L"parts\\" + std::to_wstring(fileIndex) + L".part", create);
}

std::uint64_t fileSizeOrZero(const std::wstring& path)
{
    if (fileAttributes(path) == INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(toLongPath(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            raiseWindowsFailure(L"无法打开更新所需的文件", code);
        }
        raiseWindowsFailure(L"无法读取文件大小", code);
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace LauncherUpdate
