/*
 * Throws the engine's Failure exceptions and turns a Failure into fields for the support log. The
 * two raise functions fill in the kind and, for a Windows call, its code; whatever they leave out
 * stays 0, which addFailureFields takes as "none involved" and omits. The kind's text comes from
 * failureKindName, whose switch has to grow together with FailureKind. Nothing here holds state of
 * its own.
 */
#include "update/core/failure.h"

#include "common/log_line.h"

namespace aw::update {

namespace {
// These are ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL, written out as plain numbers because this
// file does not include windows.h itself.
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorHandleDiskFull = 39;
}  // namespace

// Leaves code and httpStatus at their default of 0, so the log shows the kind alone. Use it where
// no Windows call is behind the failure, because a code known at the throw would be lost here.
void raiseFailure(FailureKind kind)
{
    throw Failure{kind};
}

// The caller passes the code in, so it has to fetch GetLastError before any other call, cleanup
// included, can overwrite it. httpStatus stays 0. The kind is kept as given even for a full disk:
// a write that fails with 112 is thrown as WriteFile with code 112, not as DiskFull.
void raiseWindowsFailure(FailureKind kind, std::uint32_t code)
{
    throw Failure{kind, code};
}

// Expects a plain Win32 code. The same error wrapped as an HRESULT, 0x80070070 for 112, is not
// recognised. A code of 0 gives false, so a Failure without a code can be passed through as it is.
bool isDiskFullCode(std::uint32_t code) noexcept
{
    return code == kErrorDiskFull || code == kErrorHandleDiskFull;
}

// Appends to the caller's fields and returns the same object, so calls can be chained.
// Failure{WriteFile, 112} adds failure=write-file and code=112; Failure{FileUnavailable, 0, 404}
// adds failure=file-unavailable and http=404.
aw::LogFields& addFailureFields(aw::LogFields& fields, const Failure& failure)
{
    fields.add("failure", failureKindName(failure.kind));
    // Zero stands for "no Windows code", so a failure raised with code 0 logs no code field, just
    // like one from raiseFailure.
    if (failure.code != 0) {
        fields.add("code", failure.code);
    }
    // Checked apart from the code, so a Failure that carries both logs both. Neither raise
    // function sets a status; a Failure with one has to be built by its thrower.
    if (failure.httpStatus != 0) {
        fields.add("http", failure.httpStatus);
    }
    return fields;
}

// Returns string literals, which live as long as the program, so the caller may keep the pointer
// and must not free it. Each name is the enumerator's own words in lower case joined by hyphens.
// Renaming one changes what the support log says, and anything that searches logs for the old text
// stops matching.
const char* failureKindName(FailureKind kind) noexcept
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a kind added to the enum but not here. The cases follow the order of the enum, which makes
    // the two lists easy to compare.
    switch (kind) {
    // Also the name of a default-constructed Failure, whose kind starts as Unexpected.
    case FailureKind::Unexpected:
        return "unexpected";
    case FailureKind::JobNotStarted:
        return "job-not-started";
    // Not the only trace of a full disk in a log: a failed Windows call keeps its own kind and
    // shows it through code=112 or code=39, which isDiskFullCode recognises.
    case FailureKind::DiskFull:
        return "disk-full";
    case FailureKind::OpenFile:
        return "open-file";
    case FailureKind::ReadFile:
        return "read-file";
    case FailureKind::ReadFileSize:
        return "read-file-size";
    case FailureKind::WriteFile:
        return "write-file";
    case FailureKind::PrepareDownloadFile:
        return "prepare-download-file";
    case FailureKind::AccessGameFolder:
        return "access-game-folder";
    case FailureKind::CreateUpdateFolder:
        return "create-update-folder";
    case FailureKind::ReplaceGameFile:
        return "replace-game-file";
    case FailureKind::ReadFileInformation:
        return "read-file-information";
    case FailureKind::CleanTemporaryFile:
        return "clean-temporary-file";
    case FailureKind::SaveUpdateFile:
        return "save-update-file";
    case FailureKind::PrepareLauncherCopy:
        return "prepare-launcher-copy";
    case FailureKind::CheckDiskSpace:
        return "check-disk-space";
    case FailureKind::MigrateOldRecords:
        return "migrate-old-records";
    case FailureKind::UnsafeGameFolder:
        return "unsafe-game-folder";
    case FailureKind::UnusableEntryInGameFolder:
        return "unusable-entry-in-game-folder";
    case FailureKind::HardLinkedFile:
        return "hard-linked-file";
    case FailureKind::GameFolderNotRecognised:
        return "game-folder-not-recognised";
    case FailureKind::SmallFileDamaged:
        return "small-file-damaged";
    case FailureKind::SmallFileIncomplete:
        return "small-file-incomplete";
    case FailureKind::IdentifyInstallFolder:
        return "identify-install-folder";
    case FailureKind::LockInstallFolder:
        return "lock-install-folder";
    case FailureKind::InstallFolderBusy:
        return "install-folder-busy";
    case FailureKind::CheckGameExited:
        return "check-game-exited";
    case FailureKind::GameRunning:
        return "game-running";
    case FailureKind::HashUnavailable:
        return "hash-unavailable";
    case FailureKind::FileHashUnavailable:
        return "file-hash-unavailable";
    case FailureKind::HashUpdateFailed:
        return "hash-update-failed";
    case FailureKind::HashFinishFailed:
        return "hash-finish-failed";
    case FailureKind::SignatureOrDigestInvalid:
        return "signature-or-digest-invalid";
    case FailureKind::ReleaseKeyInvalid:
        return "release-key-invalid";
    case FailureKind::SignatureRejected:
        return "signature-rejected";
    case FailureKind::ManifestFormatInvalid:
        return "manifest-format-invalid";
    case FailureKind::ManifestDuplicateOrTooMany:
        return "manifest-duplicate-or-too-many";
    case FailureKind::ManifestNumberInvalid:
        return "manifest-number-invalid";
    case FailureKind::ManifestNotForThisLauncher:
        return "manifest-not-for-this-launcher";
    case FailureKind::ManifestVersionInvalid:
        return "manifest-version-invalid";
    case FailureKind::LauncherManifestFileInvalid:
        return "launcher-manifest-file-invalid";
    case FailureKind::LauncherManifestNeedsOneFile:
        return "launcher-manifest-needs-one-file";
    case FailureKind::ManifestLacksGameExecutable:
        return "manifest-lacks-game-executable";
    case FailureKind::ManifestTooLarge:
        return "manifest-too-large";
    case FailureKind::PathInvalidOrReserved:
        return "path-invalid-or-reserved";
    case FailureKind::PathReservedName:
        return "path-reserved-name";
    case FailureKind::PathInvalid:
        return "path-invalid";
    case FailureKind::PathOutsideInstall:
        return "path-outside-install";
    case FailureKind::PathConflict:
        return "path-conflict";
    case FailureKind::FeedUrlInvalid:
        return "feed-url-invalid";
    case FailureKind::FeedKeyMissing:
        return "feed-key-missing";
    case FailureKind::FeedKeyInvalid:
        return "feed-key-invalid";
    case FailureKind::FeedNotHttps:
        return "feed-not-https";
    case FailureKind::NetworkUnavailable:
        return "network-unavailable";
    case FailureKind::FeedUnreachable:
        return "feed-unreachable";
    case FailureKind::FeedCertificateRefused:
        return "feed-certificate-refused";
    case FailureKind::ManifestUnavailable:
        return "manifest-unavailable";
    case FailureKind::FileUnavailable:
        return "file-unavailable";
    case FailureKind::ResumeRangeInvalid:
        return "resume-range-invalid";
    case FailureKind::ServedSizeMismatch:
        return "served-size-mismatch";
    case FailureKind::ServedFileTooLong:
        return "served-file-too-long";
    case FailureKind::DownloadInterrupted:
        return "download-interrupted";
    case FailureKind::DownloadDidNotVerify:
        return "download-did-not-verify";
    case FailureKind::FeedReleaseOlder:
        return "feed-release-older";
    case FailureKind::FeedReusedReleaseNumber:
        return "feed-reused-release-number";
    case FailureKind::FeedLauncherOlder:
        return "feed-launcher-older";
    case FailureKind::OldGameFileModified:
        return "old-game-file-modified";
    case FailureKind::GameFilesChangedDuringUpdate:
        return "game-files-changed-during-update";
    case FailureKind::InstallInterrupted:
        return "install-interrupted";
    case FailureKind::JournalFormatInvalid:
        return "journal-format-invalid";
    case FailureKind::JournalInvalid:
        return "journal-invalid";
    case FailureKind::JournalConflict:
        return "journal-conflict";
    case FailureKind::RecoveryWaitsForGameExit:
        return "recovery-waits-for-game-exit";
    case FailureKind::RecoveryTreeContradictsJournal:
        return "recovery-tree-contradicts-journal";
    case FailureKind::TwoPendingRecoveries:
        return "two-pending-recoveries";
    case FailureKind::HandoverNeedsOriginalLauncher:
        return "handover-needs-original-launcher";
    case FailureKind::PrepareHandover:
        return "prepare-handover";
    case FailureKind::PrepareLauncherRestartSetup:
        return "prepare-launcher-restart-setup";
    case FailureKind::PrepareLauncherRestart:
        return "prepare-launcher-restart";
    case FailureKind::StartNewLauncher:
        return "start-new-launcher";
    case FailureKind::LauncherKeyMissing:
        return "launcher-key-missing";
    case FailureKind::LauncherManifestMissing:
        return "launcher-manifest-missing";
    case FailureKind::LauncherRollbackRefused:
        return "launcher-rollback-refused";
    case FailureKind::LauncherFileDidNotVerify:
        return "launcher-file-did-not-verify";
    case FailureKind::NewLauncherShowedNoWindow:
        return "new-launcher-showed-no-window";
    case FailureKind::OldLauncherStillRunning:
        return "old-launcher-still-running";
    case FailureKind::NewLauncherUnconfirmed:
        return "new-launcher-unconfirmed";
    case FailureKind::NewLauncherRolledBack:
        return "new-launcher-rolled-back";
    case FailureKind::LauncherUpdateFailed:
        return "launcher-update-failed";
    case FailureKind::GameFilesAwaitRecovery:
        return "game-files-await-recovery";
    // The kind that kLastFailureKind names. A kind added after it needs a case here as well as the
    // constant moved on.
    case FailureKind::GameExecutableMissing:
        return "game-executable-missing";
    }
    // Reached only by a value without a case. FailureKind is stored in a byte, so a cast can
    // produce a number that no enumerator has; the function still returns a printable name, never
    // null.
    return "unknown";
}

}  // namespace aw::update
