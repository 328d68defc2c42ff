#include "update/install/recovery.h"

#include "update/install/install_lock.h"
#include "update/install/legacy_migration.h"

namespace LauncherUpdate {

namespace {
// A launcher just started by the replacement worker finds that worker still
// holding the lock until it has seen the new window open.
constexpr DWORD kRecoveryLockWaitMs = 7000;
}  // namespace

void recoverPendingWork(UpdateController& controller, UpdateState jobState)
{
    const std::wstring& root = controller.installRoot;
    if (!legacyStatePresent(root) && !transactionPending(root)) {
        return;
    }
    controller.setState(Recovering, L"");
    migrateLegacyState(root);
    controller.setState(jobState, L"");
}

UpdateState runRecoveryJob(UpdateController& controller)
{
    InstallLock lock = acquireInstallLock(controller.installRoot, kRecoveryLockWaitMs);
    migrateLegacyState(controller.installRoot);
    return NotChecked;
}

}  // namespace LauncherUpdate
