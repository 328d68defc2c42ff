#include "update/selfupdate/replacement_worker.h"

#include "common/command_line.h"
#include "common/support_log.h"
#include "common/unique_resource.h"
#include "update/core/engine_clock.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/install_lock.h"
#include "update/core/small_file.h"
#include "update/core/state_directory.h"
#include "update/feed/feed_config.h"
#include "update/install/update_plan.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"
#include "update/selfupdate/launcher_process.h"
#include "update/selfupdate/launcher_release.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace aw::update {

namespace {

// The key comes from the same feed settings the install verified the
// candidate with; without a feed there is nothing to trust it by.
ReleaseKey configuredReleaseKey(const std::wstring& installRoot)
{
    const FeedConfig config = readFeedConfig(installRoot);
    if (config.feedUrl.empty() || config.publicKeyHex.empty()) {
        raiseFailure(FailureKind::LauncherKeyMissing);
    }
    return importReleaseKey(config.publicKeyHex);
}

// The new executable, verified before it was moved into place, is copied
// back to "launcher.part", so the next install of the same release finds it
// staged (one local hash) instead of downloading it again. A copy that fails
// costs only that download; its unfinished temporary is not left behind.
void restageNewLauncher(const std::wstring& installRoot, const std::wstring& executable) noexcept
{
    try {
        copyIntoStateDir(installRoot, executable, kLauncherStagingFile);
    } catch (...) {
        try {
            deleteFileIfPresent(statePath(installRoot, std::wstring(kLauncherStagingFile) + L".tmp", false));
        } catch (...) {
        }
    }
}

// Puts the old executable back in one rename, after the new one has been
// staged again: the install has a launcher at every instant.
void rollBack(const std::wstring& installRoot, const std::wstring& executable)
{
    restageNewLauncher(installRoot, executable);
    moveFile(statePath(installRoot, kLauncherBackupFile, false), executable, true);
    logEvent("worker.rollback.done");
}

}  // namespace

std::optional<std::wstring> workerInstallRoot(const std::wstring& workerPath)
{
    const std::filesystem::path worker(lexicallyNormalPath(workerPath));
    const std::filesystem::path stateFolder = worker.parent_path();
    const std::filesystem::path productFolder = stateFolder.parent_path();
    if (!worker.has_filename() || !stateFolder.has_filename() || !productFolder.has_filename() ||
        !sameNameIgnoringCase(worker.filename().wstring(), kLauncherWorkerCopy) ||
        !sameNameIgnoringCase(stateFolder.filename().wstring(), kStateFolderName) ||
        !sameNameIgnoringCase(productFolder.filename().wstring(), kProductFolderName)) {
        return std::nullopt;
    }
    return productFolder.parent_path().wstring();
}

SwapOutcome swapLauncherExecutable(const std::wstring& installRoot)
{
    const InstallLock lock = acquireInstallLock(installRoot, 0);
    const ReleaseKey key = configuredReleaseKey(installRoot);

    const std::optional<ReleaseManifest> candidate =
        loadStoredManifest(installRoot, kLauncherCandidateRecord, key, ManifestKind::LauncherManifest);
    if (!candidate) {
        raiseFailure(FailureKind::LauncherManifestMissing);
    }
    if (candidate->releaseNumber < kBuiltInLauncherRelease) {
        raiseFailure(FailureKind::LauncherRollbackRefused);
    }
    checkReleaseOrder(*candidate,
                      loadStoredManifest(installRoot, kLauncherInstalledRecord, key, ManifestKind::LauncherManifest));

    const std::wstring executable = safePath(installRoot, kLauncherExecutable, false);
    const std::atomic<bool> neverCancelled{false};
    // Held from its hash until the new launcher has answered: the bytes
    // verified are the bytes moved over the executable, started and recorded
    // as installed, whatever happens to the name "launcher.part" meanwhile.
    aw::UniqueHandle verified =
        holdMatchingFile(statePath(installRoot, kLauncherStagingFile, false), candidate->files.front(), neverCancelled);
    if (!verified) {
        raiseFailure(FailureKind::LauncherFileDidNotVerify);
    }

    copyIntoStateDir(installRoot, executable, kLauncherBackupFile);
    logEvent("worker.swap",
             LogFields().add("release", candidate->releaseNumber).add("version", candidate->versionText));
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    const aw::UniqueHandle windowShown(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    if (!windowShown) {
        raiseWindowsFailure(FailureKind::PrepareLauncherRestartSetup, ::GetLastError());
    }
    // A worker that dies while the new launcher starts, or before it has
    // answered, must not leave it behind (a process killed inside
    // CreateProcessW would stay suspended, holding the executable's image):
    // it is born inside a job that ends it with the worker, and set free
    // once it has answered or the wait is over.
    const aw::UniqueHandle tiedToWorker = createKillOnCloseJob();
    moveHeldFile(verified.get(), executable, true);

    // Only the start and the wait are guarded: from here on a new launcher
    // that did not open is undone, while a record that cannot be written
    // after it did is reported as it is.
    DWORD answer = WAIT_FAILED;
    try {
        const aw::UniqueHandle newLauncher =
            startProcess(executable, installRoot, kUpdatedLauncherOption, windowShown.get(), tiedToWorker.get());
        // The event comes first: a launcher that signals and ends at once has
        // still opened.
        const HANDLE waits[] = {windowShown.get(), newLauncher.get()};
        answer = ::WaitForMultipleObjects(2, waits, FALSE, kNewLauncherSignalWaitMs);
        if (answer != WAIT_OBJECT_0 && answer != WAIT_TIMEOUT && answer != WAIT_FAILED) {
            raiseFailure(FailureKind::NewLauncherShowedNoWindow);
        }
    } catch (const Failure& failure) {
        logEventWith("worker.rollback", [&](LogFields& fields) { addFailureFields(fields, failure); });
        // The old executable goes back by name, over a file no longer held.
        verified.reset();
        rollBack(installRoot, executable);
        return SwapOutcome::RolledBack;
    }
    // A launcher still silent at the time-out may only be slow: it stays,
    // as the backup does.
    releaseJobProcesses(tiedToWorker.get());
    if (answer != WAIT_OBJECT_0) {
        logEvent("worker.unanswered", LogFields().add("waited-ms", std::uint64_t{kNewLauncherSignalWaitMs}));
        return SwapOutcome::Unanswered;
    }
    writeStateFile(installRoot, kLauncherInstalledRecord, candidate->text);
    deleteFileIfPresent(statePath(installRoot, kLauncherBackupFile, false));
    logEvent("worker.confirmed", LogFields().add("release", candidate->releaseNumber));
    return SwapOutcome::Confirmed;
}

bool confirmedSwapLeftItsBackup(const std::wstring& installRoot) noexcept
{
    try {
        if (!pathExists(statePath(installRoot, kLauncherBackupFile, false))) {
            return false;
        }
        const std::wstring installed = statePath(installRoot, kLauncherInstalledRecord, false);
        const std::wstring candidate = statePath(installRoot, kLauncherCandidateRecord, false);
        // The worker records the candidate's own text, so equal bytes are
        // the confirmation; no key is needed to tell.
        return pathExists(installed) && pathExists(candidate) &&
               readSmallFile(installed, kMaxManifestBytes) == readSmallFile(candidate, kMaxManifestBytes);
    } catch (...) {
        return false;
    }
}

void dropBackupOfConfirmedSwap(const std::wstring& installRoot)
{
    if (confirmedSwapLeftItsBackup(installRoot)) {
        logEvent("recovery.drop-launcher-backup", LogFields().add("why", "swap-confirmed"));
        deleteFileIfPresent(statePath(installRoot, kLauncherBackupFile, false));
    }
}

namespace {

WorkerResult replaceAfterHandover(const std::wstring& installRoot, HANDLE oldLauncher)
{
    try {
        if (engineClock().waitFor(oldLauncher, kOldLauncherExitWaitMs) != WAIT_OBJECT_0) {
            return {1, Failure{FailureKind::OldLauncherStillRunning}};
        }
        switch (swapLauncherExecutable(installRoot)) {
        case SwapOutcome::Confirmed:
            return {0, {}};
        case SwapOutcome::Unanswered:
            return {1, Failure{FailureKind::NewLauncherUnconfirmed}};
        case SwapOutcome::RolledBack:
            break;
        }
        const aw::UniqueHandle restored =
            startProcess(safePath(installRoot, kLauncherExecutable, false), installRoot, {}, nullptr);
        logEvent("worker.restarted-old-launcher");
        return {1, Failure{FailureKind::NewLauncherRolledBack}};
    } catch (const Failure& failure) {
        return {1, failure};
    } catch (...) {
        return {1, Failure{FailureKind::LauncherUpdateFailed}};
    }
}

}  // namespace

WorkerResult replaceLauncher(const std::wstring& workerPath, std::uint64_t handleValue)
{
    // Started by hand, from another folder or with a handle that is not the
    // old launcher's, the program is not a worker of any hand-over: it ends
    // without touching anything and without a word.
    const std::optional<std::wstring> installRoot = workerInstallRoot(workerPath);
    const HANDLE oldLauncher = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handleValue));
    if (handleValue == 0 || !installRoot) {
        return {1, {}};
    }
    const DWORD oldLauncherId = ::GetProcessId(oldLauncher);
    if (oldLauncherId == 0 || oldLauncherId == ::GetCurrentProcessId()) {
        return {1, {}};
    }
    logEvent("worker.handover", LogFields().add("old-launcher-pid", std::uint64_t{oldLauncherId}));
    const WorkerResult result = replaceAfterHandover(*installRoot, oldLauncher);
    logEventWith("worker.end", [&](LogFields& fields) {
        fields.add("exit", result.exitCode);
        if (result.failure) {
            addFailureFields(fields, *result.failure);
        }
    });
    return result;
}

}  // namespace aw::update
