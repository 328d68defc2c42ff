/*
 * Serialises work on a game directory through a named mutex and builds the paths of the engine's
 * record folders. acquireInstallLock identifies the directory by its open handle, derives the
 * mutex name from that and waits for ownership, which the returned InstallLock then carries. The
 * path functions take no lock themselves; they go through safePath, and the pending checks only
 * look for journal files by name.
 */
#include "update/install/install_lock.h"

#include "update/install/engine_clock.h"
#include "update/install/failure.h"
#include "update/install/file_operations.h"

namespace LauncherUpdate {

namespace {

constexpr wchar_t kStateDir[] = L"AshgroveWarden\\.launcher-state";
constexpr wchar_t kLegacyDir[] = L".ashgrove-update";
constexpr wchar_t kLegacySettings[] = L"LauncherUpdate.ini";

// A path without a backslash comes back whole.
std::wstring parentOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

}  // namespace

std::wstring installLockName(DWORD volumeSerial, DWORD fileIndexHigh, DWORD fileIndexLow)
{
    // The numbers are written in decimal, and the dashes keep them apart: index parts 1 and 23
    // give "-1-23", 12 and 3 give "-12-3".
    return L"Local\\AshgroveWardenUpdate-" + std::to_wstring(volumeSerial) + L"-" + std::to_wstring(fileIndexHigh) +
           L"-" + std::to_wstring(fileIndexLow);
}

InstallLock acquireInstallLock(const std::wstring& installRoot, DWORD waitMs)
{
    // Asks for attributes only and shares everything, so this handle does not block other work in
    // the directory. Windows opens a directory this way only with FILE_FLAG_BACKUP_SEMANTICS.
    aw::UniqueHandle directory(::CreateFileW(toLongPath(installRoot).c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory) {
        raiseWindowsFailure(L"无法打开更新所需的文件", ::GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(directory.get(), &information)) {
        raiseWindowsFailure(L"无法识别安装目录", ::GetLastError());
    }
    const std::wstring name =
        installLockName(information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow);
    // Created unowned, so a new mutex and an existing one are both acquired by the wait below.
    aw::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex) {
        raiseWindowsFailure(L"无法锁定安装目录", ::GetLastError());
    }
    const DWORD wait = engineClock().waitFor(mutex.get(), waitMs);
    // WAIT_ABANDONED also grants ownership, so it must not be treated as a failure here.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        // Not owned, so only closed.
        raiseFailure(L"此游戏目录已有启动或更新任务，稍后重试。");
    }
    return InstallLock(std::move(mutex));
}

std::wstring statePath(const std::wstring& installRoot, const std::wstring& name, bool create)
{
    std::wstring result = safePath(installRoot, std::wstring(kStateDir) + L"\\" + name, create);
    if (create) {
        // safePath has just checked every folder on the way, the state
        // directory among them.
        hideStateDir(joinPath(installRoot, kStateDir));
    }
    return result;
}

std::wstring legacyPath(const std::wstring& installRoot, const std::wstring& name)
{
    return safePath(installRoot, std::wstring(kLegacyDir) + L"\\" + name, false);
}

// A folder cannot be the last part of a safePath, so the folders are named
// through a file inside them.
std::wstring stateDirectory(const std::wstring& installRoot)
{
    return parentOf(statePath(installRoot, L"active", false));
}

std::wstring legacyDirectory(const std::wstring& installRoot)
{
    return parentOf(legacyPath(installRoot, L"active"));
}

bool transactionPending(const std::wstring& installRoot)
{
    // Either journal counts: "active" stands for an install not yet committed, "committed" for one
    // whose finish has not completed.
    return pathExists(statePath(installRoot, L"active", false)) ||
           pathExists(statePath(installRoot, L"committed", false));
}

bool legacyTransactionPending(const std::wstring& installRoot)
{
    return pathExists(legacyPath(installRoot, L"active")) || pathExists(legacyPath(installRoot, L"committed"));
}

bool legacyStatePresent(const std::wstring& installRoot)
{
    // The folder alone is enough, even without a journal in it, so this can be true while
    // legacyTransactionPending is false.
    return pathExists(legacyDirectory(installRoot)) || pathExists(safePath(installRoot, kLegacySettings, false));
}

}  // namespace LauncherUpdate
