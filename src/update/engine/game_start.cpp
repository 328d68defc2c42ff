/*
 * Checks under the install lock that the game can be started, then hands that same lock to the
 * permit.
 */
#include "update/engine/game_start.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/engine/recovery_job.h"

namespace aw::update {

GameStartPermit holdForGameStart(const std::wstring& installRoot)
{
    InstallLock lock = acquireInstallLock(installRoot, 0);
    // Checked after locking, so no other lock holder can change the answer; a raise releases the
    // lock.
    if (gameFilesAwaitRecovery(installRoot)) {
        raiseFailure(FailureKind::GameFilesAwaitRecovery);
    }
    if (!pathExists(installFilePath(installRoot, "AshgroveWarden.exe", false))) {
        raiseFailure(FailureKind::GameExecutableMissing);
    }
    return GameStartPermit(std::move(lock));
}

}  // namespace aw::update
