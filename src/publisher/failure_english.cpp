/*
 * Turns an engine Failure into one line of English for the publisher's console. The kind picks a
 * fixed phrase through wordsFor, and englishFailureText appends in brackets whatever numbers the
 * failure carries. Nothing here throws a Failure or changes it, and no state is kept between
 * calls. A phrase cannot name the file or folder concerned, since only the kind reaches the table;
 * such detail has to come from the caller.
 */
#include "publisher/failure_english.h"

namespace aw::publisher {

namespace {

using aw::update::FailureKind;

// Returns string literals, which live as long as the program, so the pointer needs no owner. The
// phrases begin in lower case and end without a full stop because englishFailureText may add
// brackets after them.
const wchar_t* wordsFor(FailureKind kind)
{
    // There is no default label, so a compiler that checks switches over enums can warn when a new
    // FailureKind has no phrase yet.
    switch (kind) {
    case FailureKind::Unexpected:
        return L"an unexpected error";
    case FailureKind::JobNotStarted:
        return L"cannot start a worker thread";
    case FailureKind::DiskFull:
        return L"the disk is full";
    case FailureKind::OpenFile:
        return L"cannot open a file";
    case FailureKind::ReadFile:
        return L"cannot read a file";
    case FailureKind::ReadFileSize:
        return L"cannot read a file's size";
    case FailureKind::WriteFile:
        return L"cannot write a file";
    case FailureKind::PrepareDownloadFile:
        return L"cannot prepare a download file";
    case FailureKind::AccessGameFolder:
        return L"cannot access the folder";
    case FailureKind::CreateUpdateFolder:
        return L"cannot create a folder";
    case FailureKind::ReplaceGameFile:
        return L"cannot move a file into place";
    case FailureKind::ReadFileInformation:
        return L"cannot read a file's attributes";
    case FailureKind::CleanTemporaryFile:
        return L"cannot remove a temporary file";
    case FailureKind::SaveUpdateFile:
        return L"cannot save a file";
    case FailureKind::PrepareLauncherCopy:
        return L"cannot copy the launcher";
    case FailureKind::CheckDiskSpace:
        return L"cannot read the disk's free space";
    case FailureKind::MigrateOldRecords:
        return L"cannot move the old update records";
    // A link makes a path lead somewhere other than its name says, so work meant for this folder
    // could land in another.
    case FailureKind::UnsafeGameFolder:
        return L"the folder cannot be reached safely (it is or lies behind a link)";
    case FailureKind::UnusableEntryInGameFolder:
        return L"the folder holds a link or an entry the launcher cannot use";
    // Names joined by a hard link share one content: writing through one changes what the other
    // shows.
    case FailureKind::HardLinkedFile:
        return L"a file has a second name (a hard link)";
    case FailureKind::GameFolderNotRecognised:
        return L"the folder is not a usable install folder";
    case FailureKind::SmallFileDamaged:
        return L"a record file is damaged or larger than expected";
    case FailureKind::SmallFileIncomplete:
        return L"a record file could not be read whole";
    case FailureKind::IdentifyInstallFolder:
        return L"cannot identify the folder";
    // Kept apart from the next kind: here taking the lock itself failed, there another launcher is
    // at work and waiting helps.
    case FailureKind::LockInstallFolder:
        return L"cannot take the folder's lock";
    case FailureKind::InstallFolderBusy:
        return L"another launcher is starting or updating this folder";
    case FailureKind::CheckGameExited:
        return L"cannot list the running processes";
    case FailureKind::GameRunning:
        return L"the game is running from this folder";
    // This kind and the three after it follow the stages of hashing: starting the system's
    // provider, starting a hash, feeding it data and finishing it.
    case FailureKind::HashUnavailable:
        return L"cannot start the system's SHA-256 or ECDSA (CNG)";
    case FailureKind::FileHashUnavailable:
        return L"cannot start a SHA-256 hash";
    case FailureKind::HashUpdateFailed:
        return L"cannot hash a file";
    case FailureKind::HashFinishFailed:
        return L"cannot finish a file's hash";
    // A matter of form, found without any key. SignatureRejected, by contrast, is for a signature
    // that was checked against the key and failed.
    case FailureKind::SignatureOrDigestInvalid:
        return L"a signature or a SHA-256 is malformed";
    case FailureKind::ReleaseKeyInvalid:
        return L"the release key is invalid";
    case FailureKind::SignatureRejected:
        return L"the manifest's signature does not verify against the release key";
    case FailureKind::ManifestFormatInvalid:
        return L"the manifest is malformed";
    case FailureKind::ManifestDuplicateOrTooMany:
        return L"the manifest lists a file twice or more files than allowed";
    case FailureKind::ManifestNumberInvalid:
        return L"the manifest's release number or a file size is invalid";
    case FailureKind::ManifestNotForThisLauncher:
        return L"the manifest's header is not one this launcher reads";
    case FailureKind::ManifestVersionInvalid:
        return L"the manifest's version is invalid";
    case FailureKind::LauncherManifestFileInvalid:
        return L"the launcher manifest's file line is invalid";
    case FailureKind::LauncherManifestNeedsOneFile:
        return L"a launcher manifest must list exactly one launcher file";
    case FailureKind::ManifestLacksGameExecutable:
        return L"the manifest does not list the game's executable";
    // readFeedManifest in feed_files.cpp refuses an oversized manifest with its own PublishError,
    // which gives both sizes, so that case does not pass through this phrase.
    case FailureKind::ManifestTooLarge:
        return L"the manifest is larger than a launcher reads";
    case FailureKind::PathInvalidOrReserved:
        return L"a path is invalid or reserved";
    // Names such as CON or NUL mean devices to Windows and cannot be used as ordinary file names.
    case FailureKind::PathReservedName:
        return L"a path uses a name Windows reserves";
    case FailureKind::PathInvalid:
        return L"a path is invalid";
    case FailureKind::PathOutsideInstall:
        return L"a path lies outside the game's program and content folders";
    // "data" cannot be a file while "data/a.bin" needs it as a folder, and "A.txt" and "a.txt" are
    // one file on a file system that ignores case, as Windows ones do by default.
    case FailureKind::PathConflict:
        return L"two paths conflict (a file is another's folder, or they differ only in case)";
    case FailureKind::FeedUrlInvalid:
        return L"the feed address is invalid; it must be an HTTPS folder";
    case FailureKind::FeedKeyMissing:
        return L"the feed settings have no valid release key";
    case FailureKind::FeedKeyInvalid:
        return L"the feed settings' release key is invalid";
    case FailureKind::FeedNotHttps:
        return L"the feed must be served over HTTPS";
    case FailureKind::NetworkUnavailable:
        return L"cannot load WinHTTP";
    case FailureKind::FeedUnreachable:
        return L"cannot reach the feed";
    case FailureKind::FeedCertificateRefused:
        return L"the feed's HTTPS certificate is not trusted";
    case FailureKind::ManifestUnavailable:
        return L"the feed's manifest is not available";
    case FailureKind::FileUnavailable:
        return L"a file of the feed is not available";
    // Bytes from another offset than the one asked for would be joined on at the wrong place in
    // the file.
    case FailureKind::ResumeRangeInvalid:
        return L"the server answered a range with another range";
    // This is about the length the server states, the next kind about the bytes that really
    // arrive.
    case FailureKind::ServedSizeMismatch:
        return L"the server's length differs from the manifest's size";
    case FailureKind::ServedFileTooLong:
        return L"the server sent more than the manifest's size";
    case FailureKind::DownloadInterrupted:
        return L"a download broke off";
    // Unlike DownloadInterrupted, this is about the content that came, not about a transfer that
    // stopped.
    case FailureKind::DownloadDidNotVerify:
        return L"a download does not match its SHA-256";
    // With release 12 installed, a feed at 11 falls here, and a feed at 12 with other content
    // falls under the next kind.
    case FailureKind::FeedReleaseOlder:
        return L"the feed's release is lower than the installed one";
    case FailureKind::FeedReusedReleaseNumber:
        return L"the feed reuses the installed release number for other content";
    case FailureKind::FeedLauncherOlder:
        return L"the feed's launcher release is lower than this launcher's";
    case FailureKind::OldGameFileModified:
        return L"an old file the release drops was changed";
    case FailureKind::GameFilesChangedDuringUpdate:
        return L"files changed while they were updated";
    case FailureKind::InstallInterrupted:
        return L"the install stopped halfway; files await recovery";
    case FailureKind::JournalFormatInvalid:
        return L"the transaction journal is malformed";
    case FailureKind::JournalInvalid:
        return L"the transaction journal is invalid";
    // The two journals contradict each other: one says the update is still to be finished or
    // undone, the other that it is done.
    case FailureKind::JournalConflict:
        return L"both an unfinished and a committed journal exist";
    case FailureKind::RecoveryWaitsForGameExit:
        return L"recovery waits for the game to exit";
    case FailureKind::RecoveryTreeContradictsJournal:
        return L"the folder no longer fits the transaction journal";
    case FailureKind::TwoPendingRecoveries:
        return L"two unfinished updates were found; both records were kept";
    case FailureKind::HandoverNeedsOriginalLauncher:
        return L"the launcher must run under its own name in the game folder";
    case FailureKind::PrepareHandover:
        return L"cannot prepare the launcher's hand-over";
    case FailureKind::PrepareLauncherRestartSetup:
        return L"cannot set up the launcher's restart";
    case FailureKind::PrepareLauncherRestart:
        return L"cannot prepare the launcher's restart";
    case FailureKind::StartNewLauncher:
        return L"cannot start the new launcher";
    case FailureKind::LauncherKeyMissing:
        return L"no release key to verify the launcher update";
    case FailureKind::LauncherManifestMissing:
        return L"the launcher manifest is missing";
    case FailureKind::LauncherRollbackRefused:
        return L"the launcher release would go back";
    case FailureKind::LauncherFileDidNotVerify:
        return L"the staged launcher does not verify";
    case FailureKind::NewLauncherShowedNoWindow:
        return L"the new launcher did not show its window";
    case FailureKind::OldLauncherStillRunning:
        return L"the old launcher is still running";
    // The three outcomes differ in what is left on the disk: here the backup stays, with
    // NewLauncherRolledBack the old launcher is back in place, and LauncherUpdateFailed says
    // nothing of either.
    case FailureKind::NewLauncherUnconfirmed:
        return L"the new launcher did not confirm; the backup was kept";
    case FailureKind::NewLauncherRolledBack:
        return L"the new launcher failed and the old one was restored";
    case FailureKind::LauncherUpdateFailed:
        return L"the launcher update failed";
    case FailureKind::GameFilesAwaitRecovery:
        return L"files await recovery";
    case FailureKind::GameExecutableMissing:
        return L"the game's executable is missing";
    }
    // Reached only by a value no case names, for example a number cast to the enum. Without it the
    // function would run off its end, which is undefined behaviour.
    return L"an unknown error";
}

}  // namespace

// Builds the line in a fixed order: the phrase, then the Windows part, then the HTTP part. Either
// part may be absent, and both may appear together.
std::wstring englishFailureText(const aw::update::Failure& failure)
{
    std::wstring text = wordsFor(failure.kind);
    // Tested before the plain number because words tell the user more: a WriteFile failure with
    // such a code reads "cannot write a file (the disk is full)", and the number is left out.
    if (aw::update::isDiskFullCode(failure.code)) {
        text += L" (the disk is full)";
    } else if (failure.code != 0) {
        text += L" (Windows error " + std::to_wstring(failure.code) + L")";
    }
    // Independent of the Windows code: FileUnavailable with code 0 and status 404 reads "a file of
    // the feed is not available (HTTP 404)". A status of 0 means no answer to report.
    if (failure.httpStatus != 0) {
        text += L" (HTTP " + std::to_wstring(failure.httpStatus) + L")";
    }
    return text;
}

}  // namespace aw::publisher
