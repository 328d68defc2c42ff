// What the engine asks before the game may start from the install folder:
// no update at work on it, no files waiting for recovery, the game's
// executable in place.
#pragma once

#include "update/core/install_lock.h"

#include <string>
#include <utility>

namespace aw::update {

// Holds the install lock while the game process is created: the running
// game must not keep updates out, but no update may start replacing files
// while the game is still being started from them. Destroy it on the thread
// that made it, as soon as the process exists.
class GameStartPermit {
public:
    explicit GameStartPermit(InstallLock lock) noexcept : lock_(std::move(lock)) {}

private:
    InstallLock lock_;
};

// Takes the install lock without waiting and checks the install under it.
// Throws Failure when the lock is taken, files await recovery or the game's
// executable is missing.
GameStartPermit holdForGameStart(const std::wstring& installRoot);

}  // namespace aw::update
