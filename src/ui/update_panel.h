// The update panel: a view of the engine's last snapshot. The texts are
// worked out apart from the drawing so every state's words can be checked
// without a window.
#pragma once

#include "ui/drawing.h"
#include "ui/transfer_rate.h"
#include "update/engine/update_state.h"

#include <cstdint>
#include <string>

namespace aw {

struct InterfaceState;
struct WindowLayout;

// "0 B", "512 B", then one decimal in KB, MB or GB.
std::wstring formatByteSize(std::uint64_t bytes);

// "12.3 MB/s", in formatByteSize's units; empty below one byte a second.
std::wstring formatTransferRate(double bytesPerSecond);
// "即将完成" for the last few seconds, then "约 45 秒" (in fives), "约 2 分钟",
// "约 1 小时 20 分钟", rounded to the nearest.
std::wstring formatTimeLeft(std::uint64_t seconds);
// "12.3 MB/s · 约 2 分钟", the rate alone while the time left is not known,
// nothing while the rate is not.
std::wstring transferText(const TransferEstimate& estimate);

// What the panel's action button does and the words it shows, chosen in one
// place so the label and the command cannot part.
enum class UpdateActionKind {
    None,             // a job runs: the layout hides the button and it does nothing
    Check,            // check again
    Install,          // download and install the update found
    RestartLauncher,  // hand over to the launcher's own update; the window closes once it starts
};

struct UpdateAction {
    UpdateActionKind kind = UpdateActionKind::None;
    const wchar_t* label = L"";
};

// The update's state alone decides: a cancel request or a pending close
// changes neither the action nor its label.
UpdateAction updateAction(aw::update::UpdateState state) noexcept;

// The panel's secondary button, which reads and hashes every game file
// again: offered whenever no job runs, except while a launcher waits to be
// restarted, when a check would take the restart button away.
bool offersFileVerification(aw::update::UpdateState state) noexcept;
inline constexpr wchar_t kVerifyFilesLabel[] = L"校验文件";

struct UpdatePanelText {
    std::wstring heading;
    Argb headingColour = PrimaryText;
    std::wstring body;
    std::wstring closeLabel;
    std::wstring actionLabel;
    bool showProgress = false;
    float progress = 0;  // 0..1, meaningful when showProgress
    std::wstring rate;   // a download's transferText, at the right of its bytes; empty: nothing there
};

// The estimate is the window's measure of the download in hand; the callers
// that want only the buttons' words need none.
UpdatePanelText updatePanelText(const aw::update::UpdateSnapshot& snapshot, bool cancelRequested, bool closePending,
                                const TransferEstimate& estimate = {});

// One version line: the label and the installed version on the left, the
// newest in green on the right only when it differs.
struct VersionRowText {
    std::wstring left;
    std::wstring right;  // empty: nothing on the right
};
VersionRowText versionRowText(std::wstring_view label, std::wstring_view installed, std::wstring_view newest);

inline constexpr wchar_t kUpdatePanelTitle[] = L"启动器与游戏更新";
inline constexpr wchar_t kGameVersionLabel[] = L"游戏本体";
inline constexpr wchar_t kLauncherVersionLabel[] = L"启动器";

// Where the panel's texts and progress bar are, for the painter and for the
// window's UI Automation tree alike.
struct UpdatePanelPlaces {
    RectF title;
    RectF gameRow;
    RectF launcherRow;
    RectF heading;
    RectF body;
    RectF rate;  // the body's first line, where the rate ends at the right
    RectF progress;
};
UpdatePanelPlaces updatePanelPlaces(const RectF& panel, float scale) noexcept;

void drawVersionRow(Gfx& gfx, FontCache& fonts, float scale, const RectF& panel, std::wstring_view label,
                    std::wstring_view installed, std::wstring_view newest, float rowOffset);

// The panel's content, on the card the painter has drawn.
void drawUpdatePanel(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const WindowLayout& layout,
                     Gdiplus::GpBitmap* backdrop);

}  // namespace aw
