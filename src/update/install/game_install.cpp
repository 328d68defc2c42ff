#include "update/install/game_install.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/game_process.h"
#include "update/core/small_file.h"
#include "update/core/state_directory.h"
#include "update/install/recovery.h"
#include "update/install/transaction_journal.h"
#include "update/manifest/signed_manifest.h"

namespace aw::update {

namespace {

constexpr wchar_t kTreeChanged[] = L"游戏文件在更新期间发生变化。请重新检查更新。";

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

}  // namespace

void installGameFiles(const std::wstring& installRoot, const UpdatePlan& plan, HeldDownloads downloads,
                      const InstalledFileVisitor& visitInstalled)
{
    checkTreeAgainstPlan(installRoot, plan.actions, downloads);
    if (isGameRunning(installRoot)) {
        raiseFailure(L"请退出正在运行的游戏，再继续安装更新。已下载的文件会保留。");
    }
    writeStateFile(installRoot, kActiveJournal, writeJournal(plan));
    try {
        applyActions(installRoot, plan.actions, downloads);
        moveFile(statePath(installRoot, kActiveJournal, false), statePath(installRoot, kCommittedJournal, false),
                 false);
    } catch (...) {
        // The undo works by name, as a recovery in a fresh process does: it
        // meets no file this process still holds.
        downloads.clear();
        try {
            rollBackInstall(installRoot, plan.actions);
        } catch (...) {
            raiseFailure(L"安装中断，部分文件等待恢复。请退出游戏并重新检查更新。");
        }
        throw;
    }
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
    for (std::size_t n = 0; n < actions.size(); ++n) {
        deleteFileIfPresent(backupPath(installRoot, n, false));
    }
    deleteFileIfPresent(statePath(installRoot, kCommittedJournal, false));
}

}  // namespace aw::update
