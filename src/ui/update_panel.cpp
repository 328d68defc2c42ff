/*
 * Turns an update snapshot into the panel's words, places and drawing. The format functions make
 * sizes, rates and times readable, updatePanelText combines them with the snapshot's state and the
 * pending cancel or close, and drawUpdatePanel paints the result at the places updatePanelPlaces
 * works out. The text and place functions draw nothing and keep no state, so they can be used
 * apart from painting. Whether a button appears is decided by the layout's rectangles, while its
 * words come from here.
 */
#include "ui/update_panel.h"

#include "ui/failure_text.h"
#include "ui/interface_state.h"
#include "ui/layout.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

namespace aw {

using namespace aw::update;

// Divides by 1024 until the value fits its unit, with one decimal: 1536 bytes give "1.5 KB". GB is
// the largest unit, so 2048 GB stays "2048.0 GB".
std::wstring formatByteSize(std::uint64_t bytes)
{
    if (bytes < 1024) {
        return std::to_wstring(bytes) + L" B";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    const wchar_t* unit = L"KB";
    if (value >= 1024.0) {
        value /= 1024.0;
        unit = L"MB";
        if (value >= 1024.0) {
            value /= 1024.0;
            unit = L"GB";
        }
    }
    wchar_t text[32] = {};
    std::swprintf(text, 32, L"%.1f %ls", value, unit);
    return text;
}

// Empty when there is no rate to show, which transferText relies on. The test is written as a
// negation so that NaN, for which every comparison is false, ends there too.
std::wstring formatTransferRate(double bytesPerSecond)
{
    // A rate that rounds to no bytes at all is not shown as one.
    if (!(bytesPerSecond >= 1.0)) {
        return {};
    }
    // The cap lies just below 2^64 (about 1.845e19): converting a larger double to a 64-bit
    // integer would be undefined.
    const double rounded = std::round(std::min(bytesPerSecond, 1.8e19));
    return formatByteSize(static_cast<std::uint64_t>(rounded)) + L"/s";
}

// Coarser steps the longer the wait. Each limit sits where rounding would reach the next unit, so
// neither "60 seconds" nor "60 minutes" is ever shown: 57 s gives 55 seconds and 58 s gives 1
// minute.
std::wstring formatTimeLeft(std::uint64_t seconds)
{
    if (seconds < 10) {
        return L"即将完成";
    }
    if (seconds < 58) {
        // In fives: a count of single seconds would change at every poll.
        return L"约 " + std::to_wstring((seconds + 2) / 5 * 5) + L" 秒";
    }
    // Rounds to the nearest minute before choosing the form: 3569 s gives 59 minutes, 3570 s gives
    // 60 and so reads as 1 hour.
    const std::uint64_t minutes = (seconds + 30) / 60;
    if (minutes < 60) {
        return L"约 " + std::to_wstring(minutes) + L" 分钟";
    }
    std::wstring text = L"约 " + std::to_wstring(minutes / 60) + L" 小时";
    // Whole hours leave the minutes out: 7200 s reads as 2 hours, 5400 s as 1 hour 30 minutes.
    if (minutes % 60 != 0) {
        text += L" " + std::to_wstring(minutes % 60) + L" 分钟";
    }
    return text;
}

// The time left is shown only beside a rate; with no rate the whole text is empty, even if the
// estimate holds a time.
std::wstring transferText(const TransferEstimate& estimate)
{
    std::wstring text = formatTransferRate(estimate.bytesPerSecond);
    if (!text.empty() && estimate.secondsLeft) {
        text += L" · " + formatTimeLeft(*estimate.secondsLeft);
    }
    return text;
}

// Pairs what the button does with what it says, so the two cannot drift apart; updatePanelText
// takes its label from here.
UpdateAction updateAction(UpdateState state) noexcept
{
    if (isBusy(state)) {
        // The hidden button keeps the check's words.
        return {UpdateActionKind::None, L"重新检查"};
    }
    if (state == UpdateState::UpdateAvailable) {
        return {UpdateActionKind::Install, L"开始更新"};
    }
    if (state == UpdateState::LauncherRestartPending) {
        return {UpdateActionKind::RestartLauncher, L"重启更新"};
    }
    // Any other idle state, a failed or cancelled update included, offers a new check.
    return {UpdateActionKind::Check, L"重新检查"};
}

bool offersFileVerification(UpdateState state) noexcept
{
    return !isBusy(state) && state != UpdateState::LauncherRestartPending;
}

// The switch gives each state its words, then the pending cancel and close overwrite parts of
// them. Those later steps must stay after the switch, or the state's own words would win.
UpdatePanelText updatePanelText(const UpdateSnapshot& snapshot, bool cancelRequested, bool closePending,
                                const TransferEstimate& estimate)
{
    UpdatePanelText text;
    switch (snapshot.state) {
    case UpdateState::Recovering:
        text.heading = L"正在整理更新文件";
        text.body = L"请稍候，启动器正在检查本地更新记录。";
        break;
    case UpdateState::Checking:
        if (snapshot.verifyingFiles) {
            text.heading = L"正在校验游戏文件";
            text.body = L"正在重新读取并核对每个游戏文件，游戏较大时需要几分钟。";
        } else {
            text.heading = L"正在检查更新";
            text.body = L"正在获取版本并核对本机文件。";
        }
        break;
    case UpdateState::UpdateAvailable:
        text.heading = L"发现可用更新";
        text.body =
            std::to_wstring(snapshot.fileCount) + L" 个文件待更新 · 下载最多 " + formatByteSize(snapshot.bytesTotal);
        if (snapshot.launcherUpdateIncluded) {
            text.body += L"\n启动器准备完成后会提示重启。";
        }
        break;
    case UpdateState::Downloading:
        text.heading = L"正在下载并校验";
        text.body = formatByteSize(snapshot.bytesDone) + L" / " + formatByteSize(snapshot.bytesTotal);
        if (fetchesLessThanBuilt(snapshot)) {
            // The rate beside the bytes follows only what comes from the
            // feed: this line says why it is far below what the bytes grow by.
            text.body += snapshot.bytesToFetch == 0
                             ? std::wstring(L"\n无需下载，全部由本机已有文件生成")
                             : L"\n需下载 " + formatByteSize(snapshot.bytesToFetch) + L"，其余由本机已有文件生成";
        }
        // A total of zero would divide by zero, so the bar stays off until the total is known.
        // With 150 of 200 bytes done the progress is 0.75; the cap keeps the bar inside its track
        // if the count passes the total.
        if (snapshot.bytesTotal != 0) {
            const double ratio = static_cast<double>(snapshot.bytesDone) / static_cast<double>(snapshot.bytesTotal);
            text.showProgress = true;
            text.progress = std::min(static_cast<float>(ratio), 1.0f);
        }
        // A download being cancelled has no time left to tell.
        if (!cancelRequested) {
            text.rate = transferText(estimate);
        }
        break;
    case UpdateState::Installing:
        text.heading = L"正在安装更新";
        text.body = L"正在替换游戏文件，请稍候。";
        break;
    case UpdateState::UpToDate:
        text.heading = L"已是最新版本";
        text.body = L"本机文件已和发布版本核对。";
        break;
    case UpdateState::GameUpdated:
        text.heading = L"游戏更新完成";
        text.body = L"返回启动器后即可进入游戏。";
        break;
    case UpdateState::Cancelled:
        text.heading = L"更新已取消";
        text.body = L"重新检查后可继续下载。";
        break;
    case UpdateState::Failed:
        text.heading = L"更新未完成";
        text.headingColour = WarningAmber;
        // A failed snapshot may carry no failure; a default one then stands in so that failureText
        // still has a value to describe.
        text.body = failureText(snapshot.failure.value_or(aw::update::Failure{}));
        break;
    case UpdateState::FeedNotConfigured:
        text.heading = L"更新源尚未配置";
        text.body = L"连接发布服务器后，即可在这里下载新版本。";
        break;
    case UpdateState::LauncherRestartPending:
        text.heading = L"等待重启启动器";
        text.body = L"下载和校验已完成。重启后启用新版启动器。";
        break;
    case UpdateState::NotChecked:
    default:
        text.heading = L"检查可用版本";
        break;
    }
    if (cancelRequested) {
        text.heading = L"正在取消更新";
    }
    // Checking and downloading keep their own body here; in the other states the notice replaces
    // it, a failure's text included.
    if (closePending && snapshot.state != UpdateState::Checking && snapshot.state != UpdateState::Downloading) {
        text.body = L"当前操作完成后，启动器将关闭。";
    }
    // In the two states named here the button's words speak of cancelling, otherwise of going back
    // to the launcher.
    text.closeLabel = snapshot.state == UpdateState::Downloading ? L"取消下载"
                      : snapshot.state == UpdateState::Checking ? (snapshot.verifyingFiles ? L"取消校验" : L"取消检查")
                                                                : L"返回启动器";
    text.actionLabel = updateAction(snapshot.state).label;
    return text;
}

namespace {

// Unscaled distances from the panel's top, shared by updatePanelPlaces and the painter so that the
// reported rows match the drawn ones.
constexpr float kGameRowOffset = 63;
constexpr float kLauncherRowOffset = 85;

}  // namespace

// All distances are for 96 DPI and multiplied by s. With s = 1.5, a panel at x = 100 and 600 wide
// gives texts from 145, 510 wide. The rectangles fill the struct by position, so their order must
// follow its declaration. Body and rate share a top edge, and the bar at 200 starts below the
// body's end at 194.
UpdatePanelPlaces updatePanelPlaces(const RectF& P, float s) noexcept
{
    const float ix = P.x + 30 * s;
    const float iw = P.w - 60 * s;
    return UpdatePanelPlaces{RectF{ix, P.y + 16 * s, iw, 40 * s},
                             RectF{ix, P.y + kGameRowOffset * s, iw, 22 * s},
                             RectF{ix, P.y + kLauncherRowOffset * s, iw, 22 * s},
                             RectF{ix, P.y + 116 * s, iw, 30 * s},
                             RectF{ix, P.y + 154 * s, iw, 40 * s},
                             RectF{ix, P.y + 154 * s, iw, 22 * s},
                             RectF{ix, P.y + 200 * s, iw, 5 * s}};
}

// The right half stays empty when the newest version is unknown or already installed. With nothing
// recorded as installed, a known newest version still appears.
VersionRowText versionRowText(std::wstring_view label, std::wstring_view installed, std::wstring_view newest)
{
    VersionRowText row;
    row.left.assign(label);
    row.left += L"  ";
    row.left += installed.empty() ? std::wstring_view(L"未记录") : installed;
    if (!newest.empty() && newest != installed) {
        row.right = L"发布版本  ";
        row.right += newest;
    }
    return row;
}

// Each text gets half of the inner width, the left one aligned to the near edge and the right one
// to the far edge, so they do not share space.
void drawVersionRow(Gfx& gfx, FontCache& fonts, float s, const RectF& P, std::wstring_view label,
                    std::wstring_view installed, std::wstring_view newest, float rowOffset)
{
    const float ix = P.x + 30 * s;
    const float iw = P.w - 60 * s;
    const VersionRowText row = versionRowText(label, installed, newest);
    drawText(gfx, fonts, s, row.left, Body14, RectF{ix, P.y + rowOffset * s, iw / 2, 22 * s}, SecondaryText, AlignNear,
             false);
    if (!row.right.empty()) {
        drawText(gfx, fonts, s, row.right, Body14, RectF{ix + iw / 2, P.y + rowOffset * s, iw / 2, 22 * s}, AccentGreen,
                 AlignFar, false);
    }
}

void drawUpdatePanel(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const WindowLayout& layout,
                     Gdiplus::GpBitmap* backdrop)
{
    // 96 DPI is scale 1, so 144 DPI gives 1.5.
    const float s = static_cast<float>(state.dpi) / 96.0f;
    const RectF& P = layout.panelRect;
    const UpdateSnapshot& snapshot = state.updateSnapshot;
    const UpdatePanelText text = updatePanelText(snapshot, state.cancelRequested, state.closePending,
                                                 downloadEstimate(state.downloadRate, snapshot));

    const UpdatePanelPlaces places = updatePanelPlaces(P, s);
    drawText(gfx, fonts, s, kUpdatePanelTitle, Heading26, places.title, PrimaryText, AlignNear, false);
    drawVersionRow(gfx, fonts, s, P, kGameVersionLabel, snapshot.installedVersion, snapshot.latestVersion,
                   kGameRowOffset);
    drawVersionRow(gfx, fonts, s, P, kLauncherVersionLabel, snapshot.launcherVersion, snapshot.latestLauncherVersion,
                   kLauncherRowOffset);
    drawText(gfx, fonts, s, text.heading, Headline23, places.heading, text.headingColour, AlignNear, false);
    drawText(gfx, fonts, s, text.body, Body14, places.body, SecondaryText, AlignNear, true);
    // Laid out as the body is, so both sit on one line.
    drawText(gfx, fonts, s, text.rate, Body14, places.rate, SecondaryText, AlignFar, true);
    if (text.showProgress) {
        const RectF& bar = places.progress;
        fillRoundedRect(gfx, bar, 2.5f * s, ProgressTrack);
        // At zero progress only the track is drawn.
        if (text.progress > 0) {
            fillRoundedRect(gfx, RectF{bar.x, bar.y, bar.w * text.progress, bar.h}, 2.5f * s, AccentGreen);
        }
    }
    const RectF& verify = layout.control(VerifyFilesButton);
    // A control without width is one the layout does not show; the same test guards the two
    // buttons below. The action button needs it because its label is filled in even while the
    // engine is busy.
    if (verify.w > 0) {
        drawButton(gfx, state, fonts, nullptr, verify, VerifyFilesButton, kVerifyFilesLabel, NoIcon, false, false);
    }
    const RectF& close = layout.control(ClosePanelButton);
    if (close.w > 0) {
        drawButton(gfx, state, fonts, backdrop, close, ClosePanelButton, text.closeLabel, NoIcon, false, false);
    }
    const RectF& action = layout.control(UpdateActionButton);
    if (action.w > 0) {
        drawButton(gfx, state, fonts, backdrop, action, UpdateActionButton, text.actionLabel, NoIcon, true, false);
    }
}

}  // namespace aw
