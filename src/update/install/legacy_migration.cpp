#include "update/install/legacy_migration.h"

#include "update/core/durable_steps.h"
#include "update/core/engine_clock.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/state_directory.h"

#include <windows.h>

namespace aw::update {

namespace {

constexpr int kMoveAttempts = 20;
constexpr DWORD kMovePauseMs = 75;

}  // namespace

std::wstring uniqueSuffix()
{
    return std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64());
}

void moveDirectoryWithRetry(const std::wstring& source, const std::wstring& target)
{
    const std::wstring from = toLongPath(source);
    const std::wstring to = toLongPath(target);
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            noteDurableStep();
            return;
        }
        const DWORD error = ::GetLastError();
        const bool transient = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!transient || attempt >= kMoveAttempts) {
            raiseWindowsFailure(FailureKind::MigrateOldRecords, error);
        }
        engineClock().pause(kMovePauseMs);
    }
}

void migrateLegacyState(const std::wstring& installRoot)
{
    const std::wstring oldFolder = legacyDirectory(installRoot);
    const std::wstring stateFolder = stateDirectory(installRoot);
    const std::wstring suffix = uniqueSuffix();

    if (pathExists(oldFolder)) {
        if (!pathExists(stateFolder)) {
            // Creates "AshgroveWarden" but never the state folder itself,
            // which the move brings.
            safePath(installRoot, L"AshgroveWarden\\.launcher-state", true);
            moveDirectoryWithRetry(oldFolder, stateFolder);
            hideStateDir(stateFolder);
        } else if (legacyTransactionPending(installRoot)) {
            if (transactionPending(installRoot)) {
                // Either journal may describe the files on disk; only a person can tell.
                raiseFailure(FailureKind::TwoPendingRecoveries);
            }
            // The old folder's unfinished install must be recovered, so it
            // takes the state folder's place and the clean one steps aside.
            const std::wstring aside = safePath(installRoot, L"AshgroveWarden\\.launcher-state-" + suffix, false);
            moveDirectoryWithRetry(stateFolder, aside);
            try {
                moveDirectoryWithRetry(oldFolder, stateFolder);
            } catch (const Failure&) {
                try {
                    moveDirectoryWithRetry(aside, stateFolder);
                } catch (const Failure&) {
                    // The first error says why migration stopped; the aside
                    // folder stays under its own name and the next start
                    // moves the old folder into the free place.
                }
                throw;
            }
            hideStateDir(stateFolder);
        } else {
            moveDirectoryWithRetry(oldFolder, statePath(installRoot, L"previous-" + suffix, false));
        }
    }

    const std::wstring oldSettings = safePath(installRoot, L"LauncherUpdate.ini", false);
    if (pathExists(oldSettings)) {
        const std::wstring settings = statePath(installRoot, L"source.ini", true);
        if (!pathExists(settings)) {
            moveFile(oldSettings, settings, false);
        } else {
            // Settings already in the state directory are the newer ones.
            moveFile(oldSettings, statePath(installRoot, L"previous-source-" + suffix + L".ini", false), false);
        }
    }
}

}  // namespace aw::update
