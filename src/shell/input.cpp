#include "shell/input.h"

#include "shell/game_launch.h"
#include "shell/headset_polling.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/picture_commands.h"
#include "shell/settings_store.h"
#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/control_labels.h"
#include "ui/layout.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace aw {

using namespace aw::update;

namespace {

constexpr int kMaxTransparency = 60;

constexpr ControlId kHomeOrder[] = {RefreshButton, TutorialButton,      SettingsButton,
                                    UpdateButton,  DesktopLaunchButton, VrLaunchButton};
constexpr ControlId kSettingsOrder[] = {TransparencySlider,   SpringButton,    SummerButton,
                                        AutumnButton,         WinterButton,    ImportPictureButton,
                                        RestorePictureButton, ClosePanelButton};
constexpr ControlId kTutorialOrder[] = {ClosePanelButton};
constexpr ControlId kUpdateOrder[] = {ClosePanelButton, UpdateActionButton};

std::span<const ControlId> panelOrder(Panel panel) noexcept
{
    switch (panel) {
    case Settings:
        return kSettingsOrder;
    case Tutorial:
        return kTutorialOrder;
    case Update:
        return kUpdateOrder;
    case Home:
        break;
    }
    return kHomeOrder;
}

bool shown(const WindowLayout& layout, ControlId id) noexcept
{
    return layout.control(id).w > 0.0f;
}

// Mouse coordinates are the signed low and high words.
POINT pointOf(LPARAM lParam) noexcept
{
    return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

void openPanel(WindowState& state, Panel panel, ControlId focus)
{
    state.panel = panel;
    state.focusControl = focus;
    state.hoverControl = NoControl;
}

void storeFreshSnapshot(WindowState& state)
{
    state.updateSnapshot = state.updateController.snapshot();
}

void launch(WindowState& state, bool vr)
{
    stopProbe(state.probe);
    if (launchGame(state.updateController, state.hwnd, state.installDir, vr)) {
        ::DestroyWindow(state.hwnd);
        return;
    }
    repaint(state);
}

void openUpdatePanel(WindowState& state)
{
    openPanel(state, Update, ClosePanelButton);
    const UpdateState current = state.updateSnapshot.state;
    // Opening the panel checks, unless an update is already known or running.
    if (!isBusy(current) && current != UpdateAvailable && current != LauncherRestartPending) {
        state.updateController.startCheck();
        storeFreshSnapshot(state);
    }
    repaint(state);
}

void runUpdateAction(WindowState& state)
{
    const UpdateState current = state.updateSnapshot.state;
    if (state.panel != Update || isBusy(current)) {
        return;
    }
    if (current == LauncherRestartPending) {
        const LauncherHandover handover = state.updateController.startLauncherUpdate(state.launcherPath);
        if (handover.started) {
            ::DestroyWindow(state.hwnd);
        } else if (!handover.failure.empty()) {
            showMessageBox(state.hwnd, handover.failure, MB_ICONERROR);
        }
        return;
    }
    if (current == UpdateAvailable) {
        // The probe runs the launcher's own executable, which an update may replace.
        stopProbe(state.probe);
        state.refreshInProgress = false;
        state.updateController.startInstall();
    } else {
        state.updateController.startCheck();
    }
    storeFreshSnapshot(state);
    state.focusControl = ClosePanelButton;
    repaint(state);
}

void moveFocus(WindowState& state, bool backwards)
{
    ControlId candidates[kControlCount];
    const int count = focusCandidates(state, candidates);
    if (count == 0) {
        return;
    }
    state.focusVisible = true;
    const std::span<const ControlId> shownControls(candidates, static_cast<std::size_t>(count));
    const auto current = std::find(shownControls.begin(), shownControls.end(), state.focusControl);
    if (current == shownControls.end()) {
        state.focusControl = backwards ? shownControls.back() : shownControls.front();
    } else {
        const auto index = static_cast<int>(current - shownControls.begin());
        state.focusControl = shownControls[static_cast<std::size_t>((index + (backwards ? count - 1 : 1)) % count)];
    }
    repaint(state);
}

bool moveSlider(WindowState& state, WPARAM key)
{
    const int level = state.settings.uiTransparency;
    int next = level;
    switch (key) {
    case VK_PRIOR:
        next = level + 5;
        break;
    case VK_NEXT:
        next = level - 5;
        break;
    case VK_HOME:
        next = 0;
        break;
    case VK_END:
        next = kMaxTransparency;
        break;
    case VK_LEFT:
    case VK_DOWN:
        next = level - 1;
        break;
    case VK_UP:
    case VK_RIGHT:
        next = level + 1;
        break;
    default:
        return false;
    }
    if (!state.focusVisible) {
        state.focusVisible = true;
        repaint(state);
    }
    setTransparency(state, next);
    return true;
}

}  // namespace

ControlId hitTest(const InterfaceState& state, int x, int y) noexcept
{
    const WindowLayout layout = computeLayout(state);
    const float px = static_cast<float>(x);
    const float py = static_cast<float>(y);
    for (ControlId id : panelOrder(state.panel)) {
        const RectF& r = layout.control(id);
        if (r.w > 0.0f && px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h) {
            return id;
        }
    }
    return NoControl;
}

int focusCandidates(const InterfaceState& state, ControlId (&out)[kControlCount]) noexcept
{
    const WindowLayout layout = computeLayout(state);
    int count = 0;
    for (ControlId id : panelOrder(state.panel)) {
        if (shown(layout, id)) {
            out[count++] = id;
        }
    }
    return count;
}

void activateControl(WindowState& state, ControlId id)
{
    switch (id) {
    case RefreshButton:
        if (!state.refreshInProgress) {
            startProbe(state, true);
        }
        break;
    case TutorialButton:
        openPanel(state, Tutorial, ClosePanelButton);
        repaint(state);
        break;
    case SettingsButton:
        state.settingsAtOpen = state.settings;
        openPanel(state, Settings, TransparencySlider);
        repaint(state);
        break;
    case DesktopLaunchButton:
    case VrLaunchButton:
        launch(state, id == VrLaunchButton);
        break;
    case UpdateButton:
        openUpdatePanel(state);
        break;
    case UpdateActionButton:
        runUpdateAction(state);
        break;
    case TransparencySlider:
        repaint(state);
        break;
    case SpringButton:
    case SummerButton:
    case AutumnButton:
    case WinterButton:
        state.settings.backgroundIndex = seasonIndexOf(id);
        applyCarouselRequest(state, selectBackground(state, seasonIndexOf(id), ::GetTickCount64()));
        break;
    case ImportPictureButton:
        importBackground(state);
        break;
    case RestorePictureButton:
        restoreBackground(state);
        break;
    case ClosePanelButton:
        closePanel(state);
        break;
    case NoControl:
        break;
    }
}

void focusOnControl(WindowState& state, ControlId id)
{
    ControlId candidates[kControlCount];
    const int count = focusCandidates(state, candidates);
    if (std::find(candidates, candidates + count, id) == candidates + count) {
        return;
    }
    state.focusControl = id;
    state.focusVisible = true;
    if (state.hwnd != nullptr && ::GetFocus() != state.hwnd) {
        ::SetFocus(state.hwnd);
    }
    repaint(state);
}

void closePanel(WindowState& state)
{
    const UpdateState updateState = state.updateSnapshot.state;
    if (state.panel == Update && isBusy(updateState)) {
        if (isCancellable(updateState) && !state.cancelRequested) {
            state.cancelRequested = true;
            state.updateController.cancel();
            repaint(state);
        }
        return;
    }
    saveSettingsIfChanged(state);
    const Panel closed = state.panel;
    state.panel = Home;
    state.hoverControl = NoControl;
    switch (closed) {
    case Settings:
        state.focusControl = SettingsButton;
        break;
    case Update:
        state.focusControl = UpdateButton;
        break;
    case Tutorial:
        state.focusControl = TutorialButton;
        break;
    case Home:
        break;
    }
    repaint(state);
}

bool handleKeyDown(WindowState& state, WPARAM key)
{
    switch (key) {
    case VK_TAB:
        moveFocus(state, ::GetKeyState(VK_SHIFT) < 0);
        return true;
    case VK_RETURN:
    case VK_SPACE: {
        const bool wasVisible = state.focusVisible;
        state.focusVisible = true;
        if (isControl(state.focusControl) && shown(computeLayout(state), state.focusControl)) {
            activateControl(state, state.focusControl);
        } else if (!wasVisible) {
            repaint(state);
        }
        return true;
    }
    case VK_ESCAPE:
        if (state.panel == Home) {
            requestClose(state);
        } else {
            closePanel(state);
        }
        return true;
    default:
        break;
    }
    if (state.panel == Settings && state.focusControl == TransparencySlider) {
        return moveSlider(state, key);
    }
    return false;
}

void setTransparency(WindowState& state, int value)
{
    value = std::clamp(value, 0, kMaxTransparency);
    if (value != state.settings.uiTransparency) {
        state.settings.uiTransparency = value;
        repaint(state);
    }
}

int transparencyAtX(float left, float width, int x) noexcept
{
    if (!(width > 0.0f)) {
        return 0;
    }
    const double t = std::clamp((static_cast<double>(x) - left) / width, 0.0, 1.0);
    return std::clamp(static_cast<int>(std::round(t * kMaxTransparency)), 0, kMaxTransparency);
}

void setTransparencyFromX(WindowState& state, int x)
{
    const RectF slider = computeLayout(state).control(TransparencySlider);
    if (slider.w > 0.0f) {
        setTransparency(state, transparencyAtX(slider.x, slider.w, x));
    }
}

LRESULT onSetCursor(WindowState& state, WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(lParam) != HTCLIENT) {
        return ::DefWindowProcW(state.hwnd, WM_SETCURSOR, wParam, lParam);
    }
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(state.hwnd, &cursor);
    const bool overControl = hitTest(state, cursor.x, cursor.y) != NoControl || state.pressedControl != NoControl;
    ::SetCursor(::LoadCursorW(nullptr, overControl ? IDC_HAND : IDC_ARROW));
    return TRUE;
}

void onMouseMove(WindowState& state, LPARAM lParam)
{
    const POINT point = pointOf(lParam);
    if (state.pressedControl == TransparencySlider) {
        setTransparencyFromX(state, point.x);
    }
    const ControlId hit = hitTest(state, point.x, point.y);
    if (hit == state.hoverControl) {
        return;
    }
    state.hoverControl = hit;
    if (hit != NoControl) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, state.hwnd, 0};
        ::TrackMouseEvent(&track);
    }
    repaint(state);
}

void onLeftButtonDown(WindowState& state, LPARAM lParam)
{
    const POINT point = pointOf(lParam);
    const ControlId hit = hitTest(state, point.x, point.y);
    if (hit == NoControl) {
        return;
    }
    ::SetFocus(state.hwnd);
    state.focusVisible = false;
    state.focusControl = hit;
    state.pressedControl = hit;
    ::SetCapture(state.hwnd);
    if (hit == TransparencySlider) {
        setTransparencyFromX(state, point.x);
    }
    repaint(state);
}

void onLeftButtonUp(WindowState& state, LPARAM lParam)
{
    const POINT point = pointOf(lParam);
    const ControlId pressed = state.pressedControl;
    if (pressed == TransparencySlider) {
        setTransparencyFromX(state, point.x);
    }
    state.pressedControl = NoControl;
    if (::GetCapture() == state.hwnd) {
        ::ReleaseCapture();
    }
    // A click is a press and a release on the same control; the slider is
    // dragged, never clicked.
    if (pressed == NoControl || pressed == TransparencySlider || hitTest(state, point.x, point.y) != pressed) {
        repaint(state);
        return;
    }
    activateControl(state, pressed);
}

void onCaptureChanged(WindowState& state)
{
    state.pressedControl = NoControl;
    repaint(state);
}

void onMouseLeave(WindowState& state)
{
    state.hoverControl = NoControl;
    repaint(state);
}

}  // namespace aw
