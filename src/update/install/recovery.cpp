#include "update/install/recovery.h"

#include "common/support_log.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/game_process.h"
#include "update/core/state_directory.h"
#include "update/install/game_install.h"
#include "update/install/legacy_migration.h"
#include "update/install/transaction_journal.h"

namespace aw::update {

namespace {

constexpr FailureKind kTreeContradictsJournal = FailureKind::RecoveryTreeContradictsJournal;

// The download goes back under its staged name, so the next install does
// not fetch it again. Its folder is made again if someone removed it: an
// undo that stopped for want of an empty folder would keep the game start
// refused for nothing.
void returnToStaging(const std::wstring& installRoot, const std::wstring& target, std::uint64_t fileIndex)
{
    moveFile(target, partPath(installRoot, fileIndex, true), false);
}

}  // namespace

void recoverInstallRoot(const std::wstring& installRoot)
{
    migrateLegacyState(installRoot);
    recoverTransaction(installRoot);
}

void recoverTransaction(const std::wstring& installRoot)
{
    const std::wstring active = statePath(installRoot, kActiveJournal, false);
    const std::wstring committed = statePath(installRoot, kCommittedJournal, false);
    if (pathExists(active)) {
        if (pathExists(committed)) {
            logEvent("recovery.refused", LogFields().add("why", "both-journals"));
            raiseFailure(FailureKind::JournalConflict);
        }
        if (isGameRunning(installRoot)) {
            logEvent("recovery.refused", LogFields().add("why", "game-running"));
            raiseFailure(FailureKind::RecoveryWaitsForGameExit);
        }
        const std::vector<PlanAction> actions = parseJournal(active);
        logEvent(
            "recovery.undo",
            LogFields().add("actions", static_cast<std::uint64_t>(actions.size())).add("why", "unfinished-install"));
        rollBackInstall(installRoot, actions);
        logEvent("recovery.undo.done");
    } else if (pathExists(committed)) {
        // Finishing touches only the state directory, so a running game does
        // not stand in its way.
        const std::vector<PlanAction> actions = parseJournal(committed);
        logEvent(
            "recovery.finish",
            LogFields().add("actions", static_cast<std::uint64_t>(actions.size())).add("why", "committed-install"));
        finishInstall(installRoot, actions);
    }
}

void rollBackInstall(const std::wstring& installRoot, const std::vector<PlanAction>& actions)
{
    for (std::size_t n = actions.size(); n-- > 0;) {
        const PlanAction& action = actions[n];
        const std::wstring target = installFilePath(installRoot, action.path, true);
        const std::wstring backup = backupPath(installRoot, n, false);
        // A deletion has no staged download to return to.
        const std::wstring staged =
            action.op == kDeleteFile ? std::wstring() : partPath(installRoot, action.fileIndex, false);
        if (pathExists(backup)) {
            if (pathExists(target)) {
                if (action.op != kReplaceFile || pathExists(staged)) {
                    logEvent("undo.refused",
                             LogFields().add("action", static_cast<std::uint64_t>(n)).add("path", action.path));
                    raiseFailure(kTreeContradictsJournal);
                }
                returnToStaging(installRoot, target, action.fileIndex);
            }
            moveFile(backup, target, false);
        } else if (action.op == kAddFile && pathExists(target) && !pathExists(staged)) {
            returnToStaging(installRoot, target, action.fileIndex);
        }
    }
    deleteFileIfPresent(statePath(installRoot, kActiveJournal, false));
}

}  // namespace aw::update
