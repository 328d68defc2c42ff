// The window as a screen reader sees it: every control of the open panel and
// every text a sighted user reads there, as a tree of elements with names,
// roles and rectangles. Built from the same layout and the same words as the
// frame, whenever UI Automation asks; never stored by the window.
#pragma once

#include "ui/control_id.h"
#include "ui/drawing.h"

#include <string>
#include <vector>

namespace aw {

struct InterfaceState;

// Every element the window can offer. The numbers are the elements' runtime
// ids within the window: one number never means two things, so an element
// a client still holds from a closed panel is simply no longer there.
enum class AutomationElement : int {
    Window = 0,
    // Home screen
    HeadsetCard,
    HeadsetHeadline,
    HeadsetStatusLine,
    LeftControllerBattery,
    HeadsetBattery,
    RightControllerBattery,
    Refresh,
    Tutorial,
    Settings,
    Update,
    GameTitle,
    DesktopLaunch,
    VrLaunch,
    // Settings panel
    SettingsPanel,
    SettingsHeading,
    Transparency,
    Seasons,
    Spring,
    Summer,
    Autumn,
    Winter,
    ImportPicture,
    RestorePicture,
    SettingsClose,
    // Tutorial panel
    TutorialPanel,
    TutorialHeading,
    TutorialIntroduction,
    UsbCard,
    UsbFirstStep,
    UsbSecondStep,
    WifiCard,
    WifiFirstStep,
    WifiSecondStep,
    TutorialNote,
    TutorialClose,
    // Update panel
    UpdatePanel,
    UpdateTitle,
    GameVersion,
    LauncherVersion,
    UpdateHeading,
    UpdateBody,
    DownloadProgress,
    UpdateClose,
    UpdateAction,
    VerifyFiles,
    Count,
    None = -1,
};

inline constexpr int kAutomationElementCount = static_cast<int>(AutomationElement::Count);

enum class AutomationRole : int {
    Window,
    Group,
    Button,
    Slider,       // range value 0..60, settable
    RadioButton,  // one of the seasons; selected when it is the one shown
    Text,
    ProgressBar,  // range value 0..100, read only
};

struct AutomationNode {
    AutomationElement element = AutomationElement::None;
    AutomationElement parent = AutomationElement::None;
    AutomationRole role = AutomationRole::Text;
    std::wstring name;
    std::wstring helpText;
    RectF bounds;                   // client pixels; empty for the window, whose frame gives it
    ControlId control = NoControl;  // the control behind a button, the slider or a season
    double value = 0;               // the slider's level, the download's percent
    bool selected = false;          // a season button showing the background on screen

    friend bool operator==(const AutomationNode&, const AutomationNode&) = default;
};

inline constexpr double kTransparencyMaximum = 60;
inline constexpr double kTransparencySmallChange = 1;
inline constexpr double kTransparencyLargeChange = 5;

enum class TreeDirection : int {
    Parent,
    NextSibling,
    PreviousSibling,
    FirstChild,
    LastChild,
};

class AutomationTree {
public:
    // Depth first, the window first; controls come in the order Tab visits them.
    std::vector<AutomationNode> nodes;

    const AutomationNode* find(AutomationElement element) const noexcept;
    const AutomationNode* findControl(ControlId control) const noexcept;
    const AutomationNode* navigate(AutomationElement from, TreeDirection direction) const noexcept;
    // The innermost element under a client point, the window when none is.
    const AutomationNode& at(float x, float y) const noexcept;
};

AutomationTree buildAutomationTree(const InterfaceState& state);

}  // namespace aw
