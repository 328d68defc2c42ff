// The one table of the player's words for the engine's failures: every
// kind, character for character as the launcher has always said it, the
// Windows code in full-width parentheses and the disk-full text for 112 and
// 39 whatever the call was.
#include "ui/failure_text.h"

#include "support/test_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace aw {
namespace {

using aw::test::utf8;
using aw::update::Failure;
using aw::update::FailureKind;

// A failure as the engine reports it, beside the exact sentence expected for it.
struct Row {
    Failure failure;
    const wchar_t* text;
};

// Works in two passes: the first compares each row's sentence and notes its kind, the second walks
// the whole enumeration and looks for kinds that were not noted. A new kind therefore needs a row
// here as well as its words in the table under test.
TEST(FailureText, EveryKindSaysWhatThePlayerHasAlwaysRead)
{
    // The braces give the kind, then the Windows code, then the HTTP status, and what is left out
    // takes its default. The code is 5 throughout because 112 or 39 would replace the kind's own
    // sentence with the disk-full one. Sentences with a Windows code end at the closing
    // parenthesis, while those with an HTTP status have a full stop after it. ManifestUnavailable
    // appears twice, with 404 and 503, to show that the number comes from the failure and is not
    // part of the fixed text.
    const Row rows[] = {
        {{FailureKind::Unexpected}, L"更新遇到异常。请稍后重试。"},
        {{FailureKind::JobNotStarted}, L"无法启动更新任务。"},
        {{FailureKind::DiskFull}, L"磁盘空间不足。腾出空间后重试。"},
        {{FailureKind::OpenFile, 5}, L"无法打开更新所需的文件（5）"},
        {{FailureKind::ReadFile, 5}, L"无法读取文件（5）"},
        {{FailureKind::ReadFileSize, 5}, L"无法读取文件大小（5）"},
        {{FailureKind::WriteFile, 5}, L"无法写入更新文件（5）"},
        {{FailureKind::PrepareDownloadFile, 5}, L"无法准备下载文件（5）"},
        {{FailureKind::AccessGameFolder, 5}, L"无法访问游戏目录（5）"},
        {{FailureKind::CreateUpdateFolder, 5}, L"无法创建更新目录（5）"},
        {{FailureKind::ReplaceGameFile, 5}, L"无法替换游戏文件（5）"},
        {{FailureKind::ReadFileInformation, 5}, L"无法读取更新文件信息（5）"},
        {{FailureKind::CleanTemporaryFile, 5}, L"无法清理更新临时文件（5）"},
        {{FailureKind::SaveUpdateFile, 5}, L"无法保存更新文件（5）"},
        {{FailureKind::PrepareLauncherCopy, 5}, L"无法准备启动器备份或更新进程（5）"},
        {{FailureKind::CheckDiskSpace, 5}, L"无法检查更新磁盘空间（5）"},
        {{FailureKind::MigrateOldRecords, 5}, L"无法迁移旧的更新记录（5）"},
        {{FailureKind::UnsafeGameFolder}, L"游戏目录无法安全访问。请在实际游戏目录中运行启动器。"},
        {{FailureKind::UnusableEntryInGameFolder}, L"游戏目录中有更新无法使用的文件或链接。"},
        {{FailureKind::HardLinkedFile}, L"游戏目录中有带硬链接的更新文件。为免改动目录以外的文件，更新已停止。"},
        {{FailureKind::GameFolderNotRecognised}, L"无法识别游戏安装目录。"},
        {{FailureKind::SmallFileDamaged}, L"更新信息已损坏或超出预期大小。"},
        {{FailureKind::SmallFileIncomplete}, L"更新信息读取不完整。"},
        {{FailureKind::IdentifyInstallFolder, 5}, L"无法识别安装目录（5）"},
        {{FailureKind::LockInstallFolder, 5}, L"无法锁定安装目录（5）"},
        {{FailureKind::InstallFolderBusy}, L"此游戏目录已有启动或更新任务，稍后重试。"},
        {{FailureKind::CheckGameExited, 5}, L"无法确认游戏是否已退出（5）"},
        {{FailureKind::GameRunning}, L"请退出正在运行的游戏，再继续安装更新。已下载的文件会保留。"},
        {{FailureKind::HashUnavailable}, L"无法初始化更新校验。"},
        {{FailureKind::FileHashUnavailable}, L"无法初始化文件校验。"},
        {{FailureKind::HashUpdateFailed}, L"无法校验更新文件。"},
        {{FailureKind::HashFinishFailed}, L"无法完成文件校验。"},
        {{FailureKind::SignatureOrDigestInvalid}, L"更新签名或文件校验值无效。"},
        {{FailureKind::ReleaseKeyInvalid}, L"更新发布公钥无效。"},
        {{FailureKind::SignatureRejected}, L"更新签名校验失败。请稍后重新检查更新。"},
        {{FailureKind::ManifestFormatInvalid}, L"更新信息格式无效。"},
        {{FailureKind::ManifestDuplicateOrTooMany}, L"更新清单包含重复文件或超出支持的大小。"},
        {{FailureKind::ManifestNumberInvalid}, L"更新信息中的版本或大小无效。"},
        {{FailureKind::ManifestNotForThisLauncher}, L"更新清单不适用于此启动器。"},
        {{FailureKind::ManifestVersionInvalid}, L"更新清单的版本无效。"},
        {{FailureKind::LauncherManifestFileInvalid}, L"启动器更新清单中的文件无效。"},
        {{FailureKind::LauncherManifestNeedsOneFile}, L"启动器更新清单必须包含一个启动器文件。"},
        {{FailureKind::ManifestLacksGameExecutable}, L"更新清单缺少游戏启动文件。"},
        {{FailureKind::ManifestTooLarge}, L"更新清单超出支持的大小。"},
        {{FailureKind::PathInvalidOrReserved}, L"更新包含无效或保留的文件路径。"},
        {{FailureKind::PathReservedName}, L"更新包含 Windows 保留的文件名。"},
        {{FailureKind::PathInvalid}, L"更新包含无效的文件路径。"},
        {{FailureKind::PathOutsideInstall}, L"更新包含游戏安装范围以外的文件。"},
        {{FailureKind::PathConflict}, L"更新包含冲突的文件路径。"},
        {{FailureKind::FeedUrlInvalid}, L"更新源地址无效。请填写 HTTPS 目录地址。"},
        {{FailureKind::FeedKeyMissing}, L"更新源缺少有效的发布公钥。"},
        {{FailureKind::FeedKeyInvalid}, L"更新源的发布公钥无效。"},
        {{FailureKind::FeedNotHttps}, L"在线更新需要 HTTPS 更新源。"},
        {{FailureKind::NetworkUnavailable}, L"无法初始化网络连接，无法检查更新。"},
        {{FailureKind::FeedUnreachable, 5}, L"无法连接更新服务器，请检查网络后重试（5）"},
        {{FailureKind::FeedCertificateRefused}, L"无法验证更新服务器的 HTTPS 证书。"},
        {{FailureKind::ManifestUnavailable, 0, 404}, L"更新清单暂不可用（HTTP 404）。"},
        {{FailureKind::ManifestUnavailable, 0, 503}, L"更新清单暂不可用（HTTP 503）。"},
        {{FailureKind::FileUnavailable, 0, 404}, L"游戏更新文件暂不可用（HTTP 404）。"},
        {{FailureKind::ResumeRangeInvalid}, L"服务器返回的续传范围无效。"},
        {{FailureKind::ServedSizeMismatch}, L"服务器返回的文件大小与清单不符。"},
        {{FailureKind::ServedFileTooLong}, L"服务器返回的文件超过预期大小。"},
        {{FailureKind::DownloadInterrupted}, L"下载中断。重新检查更新可继续下载。"},
        {{FailureKind::DownloadDidNotVerify}, L"下载文件校验失败。请重新下载更新。"},
        {{FailureKind::FeedReleaseOlder}, L"更新源版本早于本机，无法更新。"},
        {{FailureKind::FeedReusedReleaseNumber}, L"更新源重复使用了同一版本号。"},
        {{FailureKind::FeedLauncherOlder}, L"更新源的启动器版本早于本机，无法更新。"},
        {{FailureKind::OldGameFileModified}, L"旧版游戏文件已被修改，更新无法安全移除它。"},
        {{FailureKind::GameFilesChangedDuringUpdate}, L"游戏文件在更新期间发生变化。请重新检查更新。"},
        {{FailureKind::InstallInterrupted}, L"安装中断，部分文件等待恢复。请退出游戏并重新检查更新。"},
        {{FailureKind::JournalFormatInvalid}, L"更新信息格式无效。"},
        {{FailureKind::JournalInvalid}, L"更新恢复记录无效。"},
        {{FailureKind::JournalConflict}, L"更新恢复记录冲突。"},
        {{FailureKind::RecoveryWaitsForGameExit}, L"请退出游戏，然后重新检查更新以恢复文件。"},
        {{FailureKind::RecoveryTreeContradictsJournal}, L"旧版文件等待恢复。更新目录或游戏文件已被改动。"},
        {{FailureKind::TwoPendingRecoveries}, L"检测到两次待恢复的更新，已保留两个记录目录。"},
        {{FailureKind::HandoverNeedsOriginalLauncher}, L"请用游戏目录内原名的启动器执行更新。"},
        {{FailureKind::PrepareHandover, 5}, L"无法准备启动器退出与重启（5）"},
        {{FailureKind::PrepareLauncherRestartSetup, 5}, L"无法初始化启动器重启（5）"},
        {{FailureKind::PrepareLauncherRestart, 5}, L"无法准备启动器重启（5）"},
        {{FailureKind::StartNewLauncher, 5}, L"无法启动新版启动器（5）"},
        {{FailureKind::LauncherKeyMissing}, L"找不到用于验证启动器更新的发布公钥。"},
        {{FailureKind::LauncherManifestMissing}, L"启动器更新清单丢失。"},
        {{FailureKind::LauncherRollbackRefused}, L"无法退回较早的启动器版本。"},
        {{FailureKind::LauncherFileDidNotVerify}, L"启动器更新文件未通过校验。"},
        {{FailureKind::NewLauncherShowedNoWindow}, L"新版启动器未能打开界面。"},
        {{FailureKind::OldLauncherStillRunning}, L"启动器仍在运行。关闭后重新尝试更新。"},
        {{FailureKind::NewLauncherUnconfirmed}, L"已替换启动器文件。旧版备份仍保留，等待确认新版能打开。"},
        {{FailureKind::NewLauncherRolledBack}, L"新版启动器无法启动，已恢复到旧版。"},
        {{FailureKind::LauncherUpdateFailed}, L"无法完成启动器更新。"},
        {{FailureKind::GameFilesAwaitRecovery}, L"游戏文件等待恢复，请先打开「游戏更新」完成恢复。"},
        {{FailureKind::GameExecutableMissing}, L"找不到游戏启动文件。请检查游戏更新，或重新解压完整游戏包。"},
    };
    // Holds kinds and not sentences, because two kinds may share their words:
    // ManifestFormatInvalid and JournalFormatInvalid read the same. A kind with two rows is simply
    // entered once.
    std::set<FailureKind> seen;
    for (const Row& row : rows) {
        // Both sides go through the same conversion, so the strings compare like for like. An
        // expectation does not end the loop, so one run reports every wrong sentence, each with
        // the name of its kind.
        EXPECT_EQ(utf8(failureText(row.failure)), utf8(row.text)) << aw::update::failureKindName(row.failure.kind);
        seen.insert(row.failure.kind);
    }
    // Every kind has its row: a kind added without words fails here.
    for (int kind = 0; kind <= static_cast<int>(aw::update::kLastFailureKind); ++kind) {
        // The walk runs from 0 to kLastFailureKind inclusive. It relies on the kinds being
        // numbered without gaps and on that constant naming the highest one: a gap would be
        // reported as a kind without a row, and a kind placed beyond the constant would not be
        // looked for.
        EXPECT_TRUE(seen.count(static_cast<FailureKind>(kind)))
            << aw::update::failureKindName(static_cast<FailureKind>(kind));
    }
}

// The kind stays the same in every case and only the code varies, so any change in the sentence
// comes from the code alone.
TEST(FailureText, AWindowsCallGivesItsCodeInFullWidthParenthesesOrNamesAFullDisk)
{
    struct Case {
        // Unsigned, like the numbers expected in the text.
        std::uint32_t code;
        const wchar_t* expected;
    };
    // 112 and 39 drop both the kind's sentence and the number. The two large codes have their top
    // bit set and must print as unsigned decimals: 0x80070005 is 2147942405, where a signed
    // reading would give -2147024891, and 0xFFFFFFFF is 4294967295 and not -1. The first of them
    // is also printed whole, not cut down to the 5 in its low half.
    const Case cases[] = {
        {5, L"无法替换游戏文件（5）"},
        {112, L"磁盘空间不足。腾出空间后重试。"},
        {39, L"磁盘空间不足。腾出空间后重试。"},
        {0x80070005u, L"无法替换游戏文件（2147942405）"},
        {0xFFFFFFFFu, L"无法替换游戏文件（4294967295）"},
    };
    for (const Case& c : cases) {
        // The code is added to the message in decimal, which tells the cases apart when one fails.
        EXPECT_EQ(utf8(failureText(Failure{FailureKind::ReplaceGameFile, c.code})), utf8(c.expected)) << c.code;
    }
    // A failure of an unknown kind, as a newer engine might send, is the
    // fallback sentence.
    EXPECT_EQ(utf8(failureText(Failure{static_cast<FailureKind>(250)})), utf8(L"更新遇到异常。请稍后重试。"));
}

}  // namespace
}  // namespace aw
