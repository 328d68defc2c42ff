// Worker mode: a copy of the launcher in the state directory that waits for
// the old launcher to end, swaps in the staged new launcher, starts it and
// keeps it only once it has shown its window.
#pragma once

#include "update/core/failure.h"

#include <cstdint>
#include <optional>
#include <string>

namespace aw::update {

// How long the worker waits for the old launcher to end, and for the new
// one to signal that its window is on screen.
inline constexpr unsigned long kOldLauncherExitWaitMs = 15000;
inline constexpr unsigned long kNewLauncherSignalWaitMs = 15000;

enum class SwapOutcome {
    Confirmed = 0,   // the new launcher signalled; its release is recorded as installed
    RolledBack = 1,  // it ended first or could not start; the old executable is back
    Unanswered = 2,  // no signal in time; the new executable and the backup both stay
};

// The install root of a worker at `workerPath`: only a file named
// "launcher-worker.exe" in "AshgroveWarden\.launcher-state" (letter case
// ignored) is the worker; anything else gives nothing.
std::optional<std::wstring> workerInstallRoot(const std::wstring& workerPath);

// How the worker ends: its exit code, 0 once the new launcher confirmed and 1
// in every other case, and what the user is told without an owner window
// (nothing: nothing to tell).
struct WorkerResult {
    int exitCode = 1;
    std::optional<Failure> failure;
};

// The whole worker. A worker that is not the copy in the state directory, or
// whose handle does not name another process, ends at once without a word;
// every other outcome but success comes with its message. The caller closes
// the handle.
WorkerResult replaceLauncher(const std::wstring& workerPath, std::uint64_t handleValue);

// Verifies the staged launcher against the candidate record, keeps a backup
// of the executable, moves the staged file over it and starts it, all under
// the install lock. Throws Failure when it refuses or fails before the new
// launcher is in place.
SwapOutcome swapLauncherExecutable(const std::wstring& installRoot);

// A worker that ended between recording the new launcher as installed and
// deleting the backup left the backup of a confirmed swap: "launcher-
// backup.exe" while "launcher-installed.manifest" equals the candidate.
// Never throws; a record it cannot read counts as no.
bool confirmedSwapLeftItsBackup(const std::wstring& installRoot) noexcept;

// Deletes that backup, and only that one, as the worker would have. Called
// under the install lock. Throws Failure.
void dropBackupOfConfirmedSwap(const std::wstring& installRoot);

}  // namespace aw::update
