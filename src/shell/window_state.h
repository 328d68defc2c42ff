// The window's one state record: what the interface shows (InterfaceState)
// and what ties it to the window and the engines. Only the UI thread reads
// or writes it.
#pragma once

#include "shell/automation/window_automation.h"
#include "ui/font_cache.h"
#include "ui/frame_cache.h"
#include "ui/interface_state.h"
#include "ui/launcher_settings.h"
#include "ui/picture_preparation.h"
#include "update/engine/update_controller.h"
#include "vr/headset_probe_client.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace aw {

// Members are destroyed in reverse: the automation elements' link to the
// state (already cut when the window was destroyed), the fonts, the frames, the preparation
// thread (joined), the update controller (joins its job), the probe
// (terminated), then the interface's own state with the imported pictures.
struct WindowState : InterfaceState {
    HWND hwnd = nullptr;
    std::wstring launcherPath;
    std::wstring installDir;
    HeadsetProbeClient probe;
    aw::update::UpdateController updateController;
    std::uint64_t nextProbeTick = 0;
    LauncherSettings settingsAtOpen;
    PicturePreparation preparation;
    FrameCache frameCache;
    FontCache fontCache;
    WindowAutomation automation;

    WindowState() = default;
};

}  // namespace aw
