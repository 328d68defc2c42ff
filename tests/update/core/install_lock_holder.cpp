// A second process on the same install folder: takes the install lock with
// no wait, signals the inherited event, holds the lock for the given time
// and releases it. Killing it while it holds the lock abandons the mutex, as
// a crashed launcher would.
//   install_lock_holder.exe <event handle> <hold ms> <folder>
// Exit code 0 when the lock was held and released, 2 when it was busy, 3
// for bad arguments.
#include "common/unique_resource.h"
#include "update/core/failure.h"
#include "update/core/install_lock.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        return 3;
    }
    aw::UniqueHandle ready(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[1], nullptr, 10))));
    const DWORD holdMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    try {
        aw::update::InstallLock lock = aw::update::acquireInstallLock(argv[3], 0);
        ::SetEvent(ready.get());
        ::Sleep(holdMs);
    } catch (const aw::update::Failure&) {
        return 2;
    }
    return 0;
}
