#include "update/install/game_install.h"

#include "common/parallel_items.h"
#include "common/support_log.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/game_process.h"
#include "update/core/small_file.h"
#include "update/core/state_directory.h"
#include "update/install/recovery.h"
#include "update/install/transaction_journal.h"
#include "update/manifest/signed_manifest.h"

#include <atomic>
#include <utility>
#include <vector>

namespace aw::update {

namespace {

constexpr FailureKind kTreeChanged = FailureKind::GameFilesChangedDuringUpdate;

// The finish deletes the backups on this many threads. Where a delete
// waits for the file system to record it, a few of those waits overlap;
// more threads would mostly wait behind one another on the same volume.
// (Under Wine every delete passes through the one wineserver, so there
// they neither gain nor cost anything measurable.)
constexpr std::size_t kBackupDeleteThreads = 4;

// What the plan expects of the tree before anything moves; the missing
// folders of new files are made on the way.
void checkTreeAgainstPlan(const std::wstring& installRoot, const std::vector<PlanAction>& actions,
                          const HeldDownloads& downloads)
{
    for (std::size_t n = 0; n < actions.size(); ++n) {
        const PlanAction& action = actions[n];
        const std::wstring target = installFilePath(installRoot, action.path, true);
        // A backup left by an attempt that was never undone would be lost
        // under this action's own backup.
        bool expected = !pathExists(backupPath(installRoot, n, false));
        if (expected) {
            expected = pathExists(target) == (action.op != kAddFile);
        }
        if (expected && action.op != kDeleteFile) {
            expected = n < downloads.size() && downloads[n];
        }
        if (!expected) {
            raiseFailure(kTreeChanged);
        }
    }
}

void applyActions(const std::wstring& installRoot, const std::vector<PlanAction>& actions, HeldDownloads& downloads)
{
    // The backup folder is checked (and made) once, at the first backup.
    // Each backup after it is a new name there that the pre-check found
    // free, and a move that does not replace lands on nothing else: asking
    // the folder again for every missing name would only cost time, which
    // grows with the folder on some file systems.
    std::wstring backupFolder;
    for (std::size_t n = 0; n < actions.size(); ++n) {
        const PlanAction& action = actions[n];
        const std::wstring target = installFilePath(installRoot, action.path, false);
        if (action.op != kAddFile) {
            std::wstring backup;
            if (backupFolder.empty()) {
                backup = backupPath(installRoot, n, true);
                backupFolder = backup.substr(0, backup.size() - backupFileName(n).size() - 1);
            } else {
                backup = joinPath(backupFolder, backupFileName(n));
            }
            moveFile(target, backup, false);
        }
        if (action.op != kDeleteFile) {
            // Still held once in place, so that nobody writes it before the
            // install has said what it holds; the undo, which works by name,
            // runs only after every handle is let go.
            moveHeldFile(downloads[n].get(), target, false);
        }
    }
}

// Deletes the backups of the first `count` actions, in no particular order,
// a few at once; the failure of the lowest action that failed is thrown
// once all have stopped, whatever order the threads ran in.
void deleteBackups(const std::wstring& installRoot, std::size_t count)
{
    std::atomic<bool> stop{false};
    aw::forEachItemInParallel(count, kBackupDeleteThreads, stop,
                              [&](std::size_t n) { deleteFileIfPresent(backupPath(installRoot, n, false)); });
}

}  // namespace

void installGameFiles(const std::wstring& installRoot, const UpdatePlan& plan, HeldDownloads downloads,
                      const InstalledFileVisitor& visitInstalled)
{
    checkTreeAgainstPlan(installRoot, plan.actions, downloads);
    if (isGameRunning(installRoot)) {
        raiseFailure(FailureKind::GameRunning);
    }
    writeStateFile(installRoot, kActiveJournal, writeJournal(plan));
    logEvent("install.moves", LogFields().add("actions", static_cast<std::uint64_t>(plan.actions.size())));
    try {
        applyActions(installRoot, plan.actions, downloads);
        moveFile(statePath(installRoot, kActiveJournal, false), statePath(installRoot, kCommittedJournal, false),
                 false);
    } catch (...) {
        logEventWith("install.undo", [](LogFields& fields) {
            // The error being handled here, asked again.
            try {
                throw;
            } catch (const Failure& failure) {
                fields.add("why", failureKindName(failure.kind));
                if (failure.code != 0) {
                    fields.add("code", failure.code);
                }
            } catch (...) {
                fields.add("why", "unknown");
            }
        });
        // The undo works by name, as a recovery in a fresh process does: it
        // meets no file this process still holds.
        downloads.clear();
        try {
            rollBackInstall(installRoot, plan.actions);
        } catch (...) {
            logEvent("install.undo.failed");
            raiseFailure(FailureKind::InstallInterrupted);
        }
        logEvent("install.undo.done");
        throw;
    }
    logEvent("install.commit");
    finishInstall(installRoot, plan.actions);
    if (visitInstalled) {
        for (std::size_t n = 0; n < plan.actions.size(); ++n) {
            if (plan.actions[n].op != kDeleteFile) {
                visitInstalled(n, downloads[n].get());
            }
        }
    }
}

void finishInstall(const std::wstring& installRoot, const std::vector<PlanAction>& actions)
{
    // The bytes the downloads were verified against, copied unparsed.
    const std::string candidate = readSmallFile(statePath(installRoot, kCandidateRecord, false), kMaxManifestBytes);
    writeStateFile(installRoot, kInstalledRecord, candidate);
    // With the record written the backups are of no further use, in any
    // order; the journal, which makes a later start-up finish again, goes
    // only once every one of them is gone.
    deleteBackups(installRoot, actions.size());
    deleteFileIfPresent(statePath(installRoot, kCommittedJournal, false));
    logEvent("install.finished", LogFields().add("actions", static_cast<std::uint64_t>(actions.size())));
}

}  // namespace aw::update
