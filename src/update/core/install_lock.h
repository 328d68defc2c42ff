// The install lock that lets one launcher, update job, launcher replacement
// or game start work on a game directory at a time, across processes.
#pragma once

#include "common/unique_resource.h"

#include <windows.h>

#include <string>
#include <utility>

namespace aw::update {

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

}  // namespace aw::update
