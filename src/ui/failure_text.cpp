/*
 * Turns a failure from the update engine into the sentence the player reads. A switch on the
 * failure's kind picks the text; kinds that stem from a failed system call pass through a helper
 * that appends the error code, and two server answers append their HTTP status instead. Running
 * out of disk space gets one sentence by two routes: as a kind of its own, or as the code carried
 * by another kind. The result depends on the argument alone, so no order of calls matters.
 */
#include "ui/failure_text.h"

namespace aw {

namespace {

using aw::update::FailureKind;

// Shared by the DiskFull kind and by withCode, so the player reads the same advice whichever way
// the shortage is reported.
constexpr wchar_t kDiskFullText[] = L"磁盘空间不足。腾出空间后重试。";

// Builds the coded form of a sentence. `text` must come without a closing full stop, since the
// parentheses follow it directly: "无法读取文件" with code 5 becomes "无法读取文件（5）".
std::wstring withCode(const wchar_t* text, std::uint32_t code)
{
    // Tested before anything else, so a full disk replaces the sentence of the step that failed: a
    // WriteFile failure with code 112 gives the disk-full text, and neither `text` nor the number
    // is shown.
    if (aw::update::isDiskFullCode(code)) {
        return kDiskFullText;
    }
    // The pointer is made a std::wstring first because two wide literals cannot be added with +.
    // The escapes are the full-width opening and closing parentheses.
    return std::wstring(text) + L"\xFF08" + std::to_wstring(code) + L"\xFF09";
}

}  // namespace

std::wstring failureText(const aw::update::Failure& failure)
{
    // There is no default label, so a compiler that checks switches over enums can warn when a new
    // kind has no sentence here. Adding a kind means adding a case.
    switch (failure.kind) {
    case FailureKind::Unexpected:
        return kUnexpectedUpdateText;
    case FailureKind::JobNotStarted:
        return L"无法启动更新任务。";
    case FailureKind::DiskFull:
        return kDiskFullText;
    // From here on, a case that uses withCode shows failure.code, so the code must have been
    // stored when the failure was made. Cases that return a plain literal drop the code even if
    // one is set.
    case FailureKind::OpenFile:
        return withCode(L"无法打开更新所需的文件", failure.code);
    case FailureKind::ReadFile:
        return withCode(L"无法读取文件", failure.code);
    case FailureKind::ReadFileSize:
        return withCode(L"无法读取文件大小", failure.code);
    case FailureKind::WriteFile:
        return withCode(L"无法写入更新文件", failure.code);
    case FailureKind::PrepareDownloadFile:
        return withCode(L"无法准备下载文件", failure.code);
    case FailureKind::AccessGameFolder:
        return withCode(L"无法访问游戏目录", failure.code);
    case FailureKind::CreateUpdateFolder:
        return withCode(L"无法创建更新目录", failure.code);
    case FailureKind::ReplaceGameFile:
        return withCode(L"无法替换游戏文件", failure.code);
    case FailureKind::ReadFileInformation:
        return withCode(L"无法读取更新文件信息", failure.code);
    case FailureKind::CleanTemporaryFile:
        return withCode(L"无法清理更新临时文件", failure.code);
    case FailureKind::SaveUpdateFile:
        return withCode(L"无法保存更新文件", failure.code);
    case FailureKind::PrepareLauncherCopy:
        return withCode(L"无法准备启动器备份或更新进程", failure.code);
    case FailureKind::CheckDiskSpace:
        return withCode(L"无法检查更新磁盘空间", failure.code);
    case FailureKind::MigrateOldRecords:
        return withCode(L"无法迁移旧的更新记录", failure.code);
    // This refusal and the next two concern the state of the folder rather than one failed call,
    // so they carry no number; this one tells the player where to run the launcher.
    case FailureKind::UnsafeGameFolder:
        return L"游戏目录无法安全访问。请在实际游戏目录中运行启动器。";
    case FailureKind::UnusableEntryInGameFolder:
        return L"游戏目录中有更新无法使用的文件或链接。";
    case FailureKind::HardLinkedFile:
        return L"游戏目录中有带硬链接的更新文件。为免改动目录以外的文件，更新已停止。";
    case FailureKind::GameFolderNotRecognised:
        return L"无法识别游戏安装目录。";
    case FailureKind::SmallFileDamaged:
        return L"更新信息已损坏或超出预期大小。";
    case FailureKind::SmallFileIncomplete:
        return L"更新信息读取不完整。";
    case FailureKind::IdentifyInstallFolder:
        return withCode(L"无法识别安装目录", failure.code);
    case FailureKind::LockInstallFolder:
        return withCode(L"无法锁定安装目录", failure.code);
    // Differs from LockInstallFolder above: here another task already holds the folder and waiting
    // helps, while there the locking itself failed and the code is worth showing.
    case FailureKind::InstallFolderBusy:
        return L"此游戏目录已有启动或更新任务，稍后重试。";
    case FailureKind::CheckGameExited:
        return withCode(L"无法确认游戏是否已退出", failure.code);
    // The text promises that downloaded files are kept. If the engine ever discards them in this
    // situation, the sentence has to change too.
    case FailureKind::GameRunning:
        return L"请退出正在运行的游戏，再继续安装更新。已下载的文件会保留。";
    // The four hash kinds have separate sentences, so a player's report tells setting up the check
    // apart from running it and finishing it, though no code is shown.
    case FailureKind::HashUnavailable:
        return L"无法初始化更新校验。";
    case FailureKind::FileHashUnavailable:
        return L"无法初始化文件校验。";
    case FailureKind::HashUpdateFailed:
        return L"无法校验更新文件。";
    case FailureKind::HashFinishFailed:
        return L"无法完成文件校验。";
    case FailureKind::SignatureOrDigestInvalid:
        return L"更新签名或文件校验值无效。";
    case FailureKind::ReleaseKeyInvalid:
        return L"更新发布公钥无效。";
    case FailureKind::SignatureRejected:
        return L"更新签名校验失败。请稍后重新检查更新。";
    case FailureKind::ManifestFormatInvalid:
        return L"更新信息格式无效。";
    case FailureKind::ManifestDuplicateOrTooMany:
        return L"更新清单包含重复文件或超出支持的大小。";
    case FailureKind::ManifestNumberInvalid:
        return L"更新信息中的版本或大小无效。";
    case FailureKind::ManifestNotForThisLauncher:
        return L"更新清单不适用于此启动器。";
    case FailureKind::ManifestVersionInvalid:
        return L"更新清单的版本无效。";
    case FailureKind::LauncherManifestFileInvalid:
        return L"启动器更新清单中的文件无效。";
    case FailureKind::LauncherManifestNeedsOneFile:
        return L"启动器更新清单必须包含一个启动器文件。";
    case FailureKind::ManifestLacksGameExecutable:
        return L"更新清单缺少游戏启动文件。";
    case FailureKind::ManifestTooLarge:
        return L"更新清单超出支持的大小。";
    case FailureKind::PathInvalidOrReserved:
        return L"更新包含无效或保留的文件路径。";
    case FailureKind::PathReservedName:
        return L"更新包含 Windows 保留的文件名。";
    case FailureKind::PathInvalid:
        return L"更新包含无效的文件路径。";
    case FailureKind::PathOutsideInstall:
        return L"更新包含游戏安装范围以外的文件。";
    case FailureKind::PathConflict:
        return L"更新包含冲突的文件路径。";
    case FailureKind::FeedUrlInvalid:
        return L"更新源地址无效。请填写 HTTPS 目录地址。";
    case FailureKind::FeedKeyMissing:
        return L"更新源缺少有效的发布公钥。";
    case FailureKind::FeedKeyInvalid:
        return L"更新源的发布公钥无效。";
    case FailureKind::FeedNotHttps:
        return L"在线更新需要 HTTPS 更新源。";
    case FailureKind::NetworkUnavailable:
        return L"无法初始化网络连接，无法检查更新。";
    // The advice is part of the text handed to withCode, so the code ends up after "重试" and not
    // after the statement of the fault.
    case FailureKind::FeedUnreachable:
        return withCode(L"无法连接更新服务器，请检查网络后重试", failure.code);
    case FailureKind::FeedCertificateRefused:
        return L"无法验证更新服务器的 HTTPS 证书。";
    // This case and the next use failure.httpStatus, not failure.code, and bypass withCode because
    // the status is a server's answer and not a Windows error. A status of 404 reads "（HTTP
    // 404）。", with the full stop added here.
    case FailureKind::ManifestUnavailable:
        return L"更新清单暂不可用（HTTP " + std::to_wstring(failure.httpStatus) + L"）。";
    case FailureKind::FileUnavailable:
        return L"游戏更新文件暂不可用（HTTP " + std::to_wstring(failure.httpStatus) + L"）。";
    case FailureKind::ResumeRangeInvalid:
        return L"服务器返回的续传范围无效。";
    case FailureKind::ServedSizeMismatch:
        return L"服务器返回的文件大小与清单不符。";
    case FailureKind::ServedFileTooLong:
        return L"服务器返回的文件超过预期大小。";
    case FailureKind::DownloadInterrupted:
        return L"下载中断。重新检查更新可继续下载。";
    case FailureKind::DownloadDidNotVerify:
        return L"下载文件校验失败。请重新下载更新。";
    case FailureKind::FeedReleaseOlder:
        return L"更新源版本早于本机，无法更新。";
    case FailureKind::FeedReusedReleaseNumber:
        return L"更新源重复使用了同一版本号。";
    case FailureKind::FeedLauncherOlder:
        return L"更新源的启动器版本早于本机，无法更新。";
    case FailureKind::OldGameFileModified:
        return L"旧版游戏文件已被修改，更新无法安全移除它。";
    case FailureKind::GameFilesChangedDuringUpdate:
        return L"游戏文件在更新期间发生变化。请重新检查更新。";
    case FailureKind::InstallInterrupted:
        return L"安装中断，部分文件等待恢复。请退出游戏并重新检查更新。";
    // Same words as ManifestFormatInvalid: on screen the two cannot be told apart, only by the
    // kind in the Failure.
    case FailureKind::JournalFormatInvalid:
        return L"更新信息格式无效。";
    case FailureKind::JournalInvalid:
        return L"更新恢复记录无效。";
    case FailureKind::JournalConflict:
        return L"更新恢复记录冲突。";
    case FailureKind::RecoveryWaitsForGameExit:
        return L"请退出游戏，然后重新检查更新以恢复文件。";
    case FailureKind::RecoveryTreeContradictsJournal:
        return L"旧版文件等待恢复。更新目录或游戏文件已被改动。";
    case FailureKind::TwoPendingRecoveries:
        return L"检测到两次待恢复的更新，已保留两个记录目录。";
    case FailureKind::HandoverNeedsOriginalLauncher:
        return L"请用游戏目录内原名的启动器执行更新。";
    case FailureKind::PrepareHandover:
        return withCode(L"无法准备启动器退出与重启", failure.code);
    case FailureKind::PrepareLauncherRestartSetup:
        return withCode(L"无法初始化启动器重启", failure.code);
    case FailureKind::PrepareLauncherRestart:
        return withCode(L"无法准备启动器重启", failure.code);
    case FailureKind::StartNewLauncher:
        return withCode(L"无法启动新版启动器", failure.code);
    case FailureKind::LauncherKeyMissing:
        return L"找不到用于验证启动器更新的发布公钥。";
    case FailureKind::LauncherManifestMissing:
        return L"启动器更新清单丢失。";
    case FailureKind::LauncherRollbackRefused:
        return L"无法退回较早的启动器版本。";
    case FailureKind::LauncherFileDidNotVerify:
        return L"启动器更新文件未通过校验。";
    case FailureKind::NewLauncherShowedNoWindow:
        return L"新版启动器未能打开界面。";
    case FailureKind::OldLauncherStillRunning:
        return L"启动器仍在运行。关闭后重新尝试更新。";
    // Not a plain failure: the file has already been replaced and only the confirmation is
    // outstanding, so the text says that the backup still exists. NewLauncherRolledBack below is
    // the opposite outcome, with the old version back in place.
    case FailureKind::NewLauncherUnconfirmed:
        return L"已替换启动器文件。旧版备份仍保留，等待确认新版能打开。";
    case FailureKind::NewLauncherRolledBack:
        return L"新版启动器无法启动，已恢复到旧版。";
    case FailureKind::LauncherUpdateFailed:
        return L"无法完成启动器更新。";
    case FailureKind::GameFilesAwaitRecovery:
        return L"游戏文件等待恢复，请先打开「游戏更新」完成恢复。";
    case FailureKind::GameExecutableMissing:
        return L"找不到游戏启动文件。请检查游戏更新，或重新解压完整游戏包。";
    }
    // Reached when the kind holds a value that matches no case. Without this return such a value
    // would run off the end of a function that must return a string, which is undefined behaviour.
    return kUnexpectedUpdateText;
}

}  // namespace aw
