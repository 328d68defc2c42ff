/*
 * Turns an install directory into a named mutex and waits to own it. The directory is opened only
 * to read its volume serial and file index, which form the mutex name. Each failing step raises,
 * so a lock that is returned is held.
 */
#include "update/core/install_lock.h"

#include "update/core/engine_clock.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"

namespace aw::update {

// The hyphens keep the numbers apart: indexes 1 and 23 end in "-1-23", 12 and 3 in "-12-3".
std::wstring installLockName(DWORD volumeSerial, DWORD fileIndexHigh, DWORD fileIndexLow)
{
    return L"Local\\AshgroveWardenUpdate-" + std::to_wstring(volumeSerial) + L"-" + std::to_wstring(fileIndexHigh) +
           L"-" + std::to_wstring(fileIndexLow);
}

InstallLock acquireInstallLock(const std::wstring& installRoot, DWORD waitMs)
{
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    aw::UniqueHandle directory(::CreateFileW(toLongPath(installRoot).c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory) {
        raiseWindowsFailure(FailureKind::OpenFile, ::GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(directory.get(), &information)) {
        raiseWindowsFailure(FailureKind::IdentifyInstallFolder, ::GetLastError());
    }
    const std::wstring name =
        installLockName(information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow);
    // Created unowned, because asking for ownership has no effect when the mutex already exists;
    // the wait below is what takes it.
    aw::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex) {
        raiseWindowsFailure(FailureKind::LockInstallFolder, ::GetLastError());
    }
    const DWORD wait = engineClock().waitFor(mutex.get(), waitMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        // Not owned, so only closed.
        raiseFailure(FailureKind::InstallFolderBusy);
    }
    return InstallLock(std::move(mutex));
}

}  // namespace aw::update
