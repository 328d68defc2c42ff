// The install lock that lets one launcher, update job, launcher replacement
// or game start work on a game directory at a time, across processes, and
// the paths of the state directory where the engine keeps its records.
#pragma once

#include "common/unique_resource.h"

#include <windows.h>

#include <string>
#include <utility>

namespace LauncherUpdate {

// Owns the held install mutex. A named mutex belongs to the thread that
// waited for it, so a lock must be destroyed on the thread that acquired it;
// moving it between owners on that thread is fine.
class InstallLock {
public:
    InstallLock() noexcept = default;
    explicit InstallLock(aw::UniqueHandle mutex) noexcept : mutex_(std::move(mutex)) {}
    ~InstallLock() { release(); }

    InstallLock(InstallLock&& other) noexcept = default;
    InstallLock& operator=(InstallLock&& other) noexcept
    {
        if (this != &other) {
            release();
            mutex_ = std::move(other.mutex_);
        }
        return *this;
    }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

    bool held() const noexcept { return static_cast<bool>(mutex_); }

    // Releases the mutex, then closes it; nothing when nothing is held.
    void release() noexcept
    {
        if (mutex_) {
            ::ReleaseMutex(mutex_.get());
            mutex_.reset();
        }
    }

private:
    aw::UniqueHandle mutex_;
};

// The mutex name is built from the directory's file identity, so every
// spelling of the same directory meets the same lock. A lock abandoned by a
// crashed holder counts as taken over.
InstallLock acquireInstallLock(const std::wstring& installRoot, DWORD waitMs);

// "Local\AshgroveWardenUpdate-<volume serial>-<index high>-<index low>".
std::wstring installLockName(DWORD volumeSerial, DWORD fileIndexHigh, DWORD fileIndexLow);

// A path in "AshgroveWarden\.launcher-state"; `name` may hold folders. With
// create, missing folders are made and the state directory is hidden.
std::wstring statePath(const std::wstring& installRoot, const std::wstring& name, bool create);

// A path in the record folder ".ashgrove-update" of older launchers.
std::wstring legacyPath(const std::wstring& installRoot, const std::wstring& name);

// The two record folders themselves, checked on the way like any path in them.
std::wstring stateDirectory(const std::wstring& installRoot);
std::wstring legacyDirectory(const std::wstring& installRoot);

// The state directory holds the journal "active" or "committed".
bool transactionPending(const std::wstring& installRoot);

// The old record folder holds the journal "active" or "committed".
bool legacyTransactionPending(const std::wstring& installRoot);

// The old record folder or the old feed settings file "LauncherUpdate.ini" exists.
bool legacyStatePresent(const std::wstring& installRoot);

}  // namespace LauncherUpdate
