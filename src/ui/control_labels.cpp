/*
 * Turns a control and the current interface state into the words shown for it. Fixed labels are
 * returned directly, while the refresh, update, import and close labels are chosen afresh on each
 * call from the state passed in. The update panel's two button texts come from updatePanelText
 * with the same three inputs, and the season names from seasonLabel by way of seasonIndexOf.
 * Nothing is cached or changed here.
 */
#include "ui/control_labels.h"

#include "ui/background_pictures.h"
#include "ui/interface_state.h"
#include "ui/update_panel.h"

namespace aw {

using namespace aw::update;

int seasonIndexOf(ControlId id) noexcept
{
    switch (id) {
    case SpringButton:
        return 1;
    case SummerButton:
        return 2;
    case AutumnButton:
        return 3;
    case WinterButton:
        return 0;
    default:
        return -1;
    }
}

std::wstring controlLabel(const InterfaceState& state, ControlId id)
{
    const UpdateState updateState = state.updateSnapshot.state;
    switch (id) {
    case RefreshButton:
        return state.refreshInProgress ? L"刷新中…" : L"刷新";
    case TutorialButton:
        return L"VR 头显连接教程";
    case SettingsButton:
        return L"设置";
    case DesktopLaunchButton:
        return L"PC 桌面启动";
    case VrLaunchButton:
        return L"VR 启动";
    case UpdateButton:
        // A pending launcher restart shares the label of an available update; the other states
        // fall back to the wording that offers a check.
        return updateState == UpdateState::UpdateAvailable || updateState == UpdateState::LauncherRestartPending
                   ? L"有可用更新"
                   : L"检查更新";
    case UpdateActionButton:
        return updatePanelText(state.updateSnapshot, state.cancelRequested, state.closePending).actionLabel;
    case TransparencySlider:
        return L"界面透明度";
    case SpringButton:
    case SummerButton:
    case AutumnButton:
    case WinterButton:
        return seasonLabel(seasonIndexOf(id));
    case ImportPictureButton:
        return importPictureText(state.carousel.current);
    case RestorePictureButton:
        return L"恢复默认";
    case VerifyFilesButton:
        return kVerifyFilesLabel;
    case ClosePanelButton:
        switch (state.panel) {
        case Panel::Settings:
            return L"完成";
        case Panel::Update:
            return updatePanelText(state.updateSnapshot, state.cancelRequested, state.closePending).closeLabel;
        case Panel::Tutorial:
        case Panel::Home:
            break;
        }
        // Reached from the tutorial and home panels, whose cases leave only the inner switch.
        return L"返回启动器";
    case NoControl:
        break;
    }
    // NoControl and values outside the enum end here with an empty label.
    return {};
}

}  // namespace aw
