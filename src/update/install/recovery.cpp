#include "update/install/install_lock.h"
#include "update/install/legacy_migration.h"
#include "update/install/update_controller.h"

namespace LauncherUpdate {

namespace {
// A launcher just started by the replacement worker finds that worker still
// holding the lock until it has seen the new window open.
constexpr DWORD kRecoveryLockWaitMs = 7000;
}  // namespace

UpdateState runRecoveryJob(UpdateController& controller)
{
    InstallLock lock = acquireInstallLock(controller.installRoot, kRecoveryLockWaitMs);
    migrateLegacyState(controller.installRoot);
    return NotChecked;
}

}  // namespace LauncherUpdate
