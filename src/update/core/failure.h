// The update engine's two exceptions. A Failure says what went wrong, never
// in words: its kind, the Windows code or HTTP status behind it where there
// is one. The interface turns it into the player's sentence (ui/failure_text),
// the publisher into its own English, the support log into fields, so the
// engine never decides what anybody reads.
#pragma once

#include <atomic>
#include <cstdint>

namespace aw {
class LogFields;
}

namespace aw::update {

enum class FailureKind : std::uint8_t {
    // The engine itself
    Unexpected,
    JobNotStarted,
    DiskFull,
    // Files and folders
    OpenFile,
    ReadFile,
    ReadFileSize,
    WriteFile,
    PrepareDownloadFile,
    AccessGameFolder,
    CreateUpdateFolder,
    ReplaceGameFile,
    ReadFileInformation,
    CleanTemporaryFile,
    SaveUpdateFile,
    PrepareLauncherCopy,
    CheckDiskSpace,
    MigrateOldRecords,
    UnsafeGameFolder,
    UnusableEntryInGameFolder,
    HardLinkedFile,
    GameFolderNotRecognised,
    SmallFileDamaged,
    SmallFileIncomplete,
    // The install lock and the game
    IdentifyInstallFolder,
    LockInstallFolder,
    InstallFolderBusy,
    CheckGameExited,
    GameRunning,
    // Hashes and signatures
    HashUnavailable,
    FileHashUnavailable,
    HashUpdateFailed,
    HashFinishFailed,
    SignatureOrDigestInvalid,
    ReleaseKeyInvalid,
    SignatureRejected,
    // Manifests
    ManifestFormatInvalid,
    ManifestDuplicateOrTooMany,
    ManifestNumberInvalid,
    ManifestNotForThisLauncher,
    ManifestVersionInvalid,
    LauncherManifestFileInvalid,
    LauncherManifestNeedsOneFile,
    ManifestLacksGameExecutable,
    ManifestTooLarge,
    // Install paths
    PathInvalidOrReserved,
    PathReservedName,
    PathInvalid,
    PathOutsideInstall,
    PathConflict,
    // The feed
    FeedUrlInvalid,
    FeedKeyMissing,
    FeedKeyInvalid,
    FeedNotHttps,
    NetworkUnavailable,
    FeedUnreachable,
    FeedCertificateRefused,
    ManifestUnavailable,
    FileUnavailable,
    ResumeRangeInvalid,
    ServedSizeMismatch,
    ServedFileTooLong,
    DownloadInterrupted,
    DownloadDidNotVerify,
    // Releases
    FeedReleaseOlder,
    FeedReusedReleaseNumber,
    FeedLauncherOlder,
    OldGameFileModified,
    // Install and recovery
    GameFilesChangedDuringUpdate,
    InstallInterrupted,
    JournalFormatInvalid,
    JournalInvalid,
    JournalConflict,
    RecoveryWaitsForGameExit,
    RecoveryTreeContradictsJournal,
    TwoPendingRecoveries,
    // The launcher's own update
    HandoverNeedsOriginalLauncher,
    PrepareHandover,
    PrepareLauncherRestartSetup,
    PrepareLauncherRestart,
    StartNewLauncher,
    LauncherKeyMissing,
    LauncherManifestMissing,
    LauncherRollbackRefused,
    LauncherFileDidNotVerify,
    NewLauncherShowedNoWindow,
    OldLauncherStillRunning,
    NewLauncherUnconfirmed,
    NewLauncherRolledBack,
    LauncherUpdateFailed,
    // Starting the game (the game-start permit)
    GameFilesAwaitRecovery,
    GameExecutableMissing,
    // New kinds go above, and kLastFailureKind names the last.
};
inline constexpr FailureKind kLastFailureKind = FailureKind::GameExecutableMissing;

struct Failure {
    FailureKind kind = FailureKind::Unexpected;
    // The Windows code behind it; 0 where none was involved.
    std::uint32_t code = 0;
    // The feed's answer, for ManifestUnavailable and FileUnavailable.
    std::uint32_t httpStatus = 0;

    friend bool operator==(const Failure&, const Failure&) = default;
};

// Thrown where a job sees its cancel flag set.
struct Interrupted {};

// The one way a job polls its cancel flag.
inline void throwIfCancelled(const std::atomic<bool>& cancelFlag)
{
    if (cancelFlag.load()) {
        throw Interrupted{};
    }
}

[[noreturn]] void raiseFailure(FailureKind kind);

// A failure of a Windows call with its code; a full disk (112, 39) is told
// as such by whoever puts it in words, whatever the call was.
[[noreturn]] void raiseWindowsFailure(FailureKind kind, std::uint32_t code);

// The kind as the support log names it ("disk-full").
const char* failureKindName(FailureKind kind) noexcept;

// The failure's fields for the support log: failure=<kind>, and code=<n>
// or http=<status> where there is one.
aw::LogFields& addFailureFields(aw::LogFields& fields, const Failure& failure);

// Whether the code is one of a full disk.
bool isDiskFullCode(std::uint32_t code) noexcept;

}  // namespace aw::update
