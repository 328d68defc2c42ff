#pragma once

namespace aw {

// The window's clickable controls; the numbers are shared by hit-testing,
// focus cycling and the painter, so a control keeps its number for good.
enum ControlId : int {
    RefreshButton = 0,
    TutorialButton = 1,
    SettingsButton = 2,
    DesktopLaunchButton = 3,
    VrLaunchButton = 4,
    UpdateButton = 5,
    UpdateActionButton = 6,
    TransparencySlider = 7,
    SpringButton = 8,
    SummerButton = 9,
    AutumnButton = 10,
    WinterButton = 11,
    ImportPictureButton = 12,
    RestorePictureButton = 13,
    ClosePanelButton = 14,
    VerifyFilesButton = 15,
    NoControl = 16,
};

inline constexpr int kControlCount = 16;

// One of the sixteen controls: NoControl and any stray value are not.
constexpr bool isControl(ControlId id) noexcept
{
    return static_cast<int>(id) >= 0 && static_cast<int>(id) < kControlCount;
}

}  // namespace aw
