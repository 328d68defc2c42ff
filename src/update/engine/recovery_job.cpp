/*
 * Tells whether interrupted work is waiting and runs its recovery, inside another job or as a job
 * of its own. recoverPendingWork takes no lock and relies on its caller holding it, while
 * runRecoveryJob acquires it. Both recover the install before dropping the launcher backup.
 */
#include "update/engine/recovery_job.h"

#include "update/core/file_operations.h"
#include "update/core/install_lock.h"
#include "update/core/state_directory.h"
#include "update/engine/update_controller.h"
#include "update/install/recovery.h"
#include "update/selfupdate/replacement_worker.h"

namespace aw::update {

namespace {

// A launcher just started by the replacement worker finds that worker still
// holding the lock until it has seen the new window open.
constexpr DWORD kRecoveryLockWaitMs = 7000;

}  // namespace

bool recordsAwaitRecovery(const std::wstring& installRoot)
{
    return legacyStatePresent(installRoot) || transactionPending(installRoot);
}

bool recoveryDue(const std::wstring& installRoot)
{
    return recordsAwaitRecovery(installRoot) || confirmedSwapLeftItsBackup(installRoot);
}

bool gameFilesAwaitRecovery(const std::wstring& installRoot)
{
    // Narrower than recordsAwaitRecovery: a "committed" journal in the state directory does not
    // count here, though in the old record folder either name does.
    return pathExists(statePath(installRoot, kActiveJournal, false)) || legacyTransactionPending(installRoot);
}

void recoverPendingWork(UpdateController& controller, UpdateState jobState)
{
    const std::wstring& root = controller.installRoot;
    if (!recordsAwaitRecovery(root)) {
        dropBackupOfConfirmedSwap(root);
        return;
    }
    controller.setState(UpdateState::Recovering);
    recoverInstallRoot(root);
    dropBackupOfConfirmedSwap(root);
    // Reached only when recovery succeeds; if it throws, the state is still Recovering as the
    // failure leaves.
    controller.setState(jobState);
}

UpdateState runRecoveryJob(UpdateController& controller)
{
    // Held until the function returns, so it covers the backup step too.
    InstallLock lock = acquireInstallLock(controller.installRoot, kRecoveryLockWaitMs);
    recoverInstallRoot(controller.installRoot);
    dropBackupOfConfirmedSwap(controller.installRoot);
    return UpdateState::NotChecked;
}

}  // namespace aw::update
