// What the launcher window shows: the interface's part of the window's one
// state record. The shell's WindowState extends it with the window handle,
// the engines and the painter's caches. Only the UI thread touches it.
#pragma once

#include "ui/background_carousel.h"
#include "ui/background_pictures.h"
#include "ui/control_id.h"
#include "ui/launcher_settings.h"
#include "ui/transfer_rate.h"
#include "update/engine/update_state.h"
#include "vr/headset_status.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

namespace aw {

enum class Panel : int {
    Home = 0,
    Settings = 1,
    Tutorial = 2,
    Update = 3,
};

// Members are destroyed after the WindowState's own (caches, preparation,
// update controller, probe): the imported pictures go last.
struct InterfaceState {
    UINT dpi = 96;
    int clientWidth = 0;
    int clientHeight = 0;
    HICON appIcon = nullptr;  // loaded shared: never destroyed
    std::array<BackgroundSlot, 4> builtinBackgrounds{};
    std::array<BackgroundSlot, 4> backgrounds{};
    std::array<SharedPicture, 4> customBackgrounds{};
    std::wstring customBackgroundDir;
    Gdiplus::GpImage* deviceImage = nullptr;  // not owned
    PictureSources pictures;
    aw::update::UpdateSnapshot updateSnapshot;
    // Fed at every poll of the snapshot, not only at changes: a stall has
    // to bring the rate down.
    TransferRate downloadRate;
    bool cancelRequested = false;
    bool closePending = false;
    HeadsetStatus headset;
    bool refreshInProgress = false;
    LauncherSettings settings;
    Panel panel = Panel::Home;
    ControlId hoverControl = NoControl;
    ControlId pressedControl = NoControl;
    ControlId focusControl = DesktopLaunchButton;
    bool focusVisible = false;
    BackgroundCarousel carousel;
    std::uint64_t nextRotationTick = 0;

    InterfaceState() = default;
    InterfaceState(const InterfaceState&) = delete;
    InterfaceState& operator=(const InterfaceState&) = delete;
};

}  // namespace aw
