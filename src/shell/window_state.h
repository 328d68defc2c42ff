// The window's one state record. Only the UI thread reads or writes it.
#pragma once

#include "common/gdiplus_resource.h"
#include "shell/control_id.h"
#include "shell/launcher_settings.h"
#include "ui/font_cache.h"
#include "ui/frame_cache.h"
#include "update/install/update_controller.h"
#include "vr/headset_probe_client.h"
#include "vr/headset_status.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

namespace aw {

enum Panel : int {
    Home = 0,
    Settings = 1,
    Tutorial = 2,
    Update = 3,
};

struct BackgroundSlot {
    Gdiplus::GpImage* image = nullptr;  // not owned
    float anchorX = 0.5f;               // horizontal anchor of the cover crop
};

struct BackgroundCarousel {
    std::array<double, 4> fromWeights{};  // blend when the running crossfade began
    int current = 1;
    std::uint64_t transitionStart = 0;
    bool animating = false;
};

// Members are declared in the order of the record so that destruction runs
// the teardown order: fonts, frames, the update controller (joins its job),
// the probe (terminated), then the imported pictures.
struct WindowState {
    HWND hwnd = nullptr;
    UINT dpi = 96;
    int clientWidth = 0;
    int clientHeight = 0;
    HICON appIcon = nullptr;  // loaded shared: never destroyed
    std::array<BackgroundSlot, 4> builtinBackgrounds{};
    std::array<BackgroundSlot, 4> backgrounds{};
    std::array<GdipImage, 4> customBackgrounds{};
    std::wstring customBackgroundDir;
    Gdiplus::GpImage* deviceImage = nullptr;  // not owned
    std::wstring launcherPath;
    std::wstring installDir;
    HeadsetProbeClient probe;
    LauncherUpdate::UpdateController updateController;
    LauncherUpdate::UpdateSnapshot updateSnapshot;
    bool cancelRequested = false;
    bool closePending = false;
    HeadsetStatus headset;
    std::uint64_t nextProbeTick = 0;
    bool refreshInProgress = false;
    LauncherSettings settings;
    LauncherSettings settingsAtOpen;
    Panel panel = Home;
    ControlId hoverControl = NoControl;
    ControlId pressedControl = NoControl;
    ControlId focusControl = DesktopLaunchButton;
    bool focusVisible = false;
    BackgroundCarousel carousel;
    std::uint64_t nextRotationTick = 0;
    FrameCache frameCache;
    FontCache fontCache;

    WindowState() = default;
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;
};

}  // namespace aw
