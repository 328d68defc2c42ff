/*
 * Carries out the command behind a control: it opens and closes panels, starts the game, runs
 * update jobs and changes the background. activateControl picks the command by id and does not
 * test whether the control is shown, which is up to its caller. The update commands start a job,
 * copy the controller's new snapshot into the state and repaint, since decisions here read that
 * copy. A successful launch or launcher handover destroys the window, and the command then returns
 * without using the state again.
 */
#include "shell/control_commands.h"

#include "shell/game_launch.h"
#include "shell/headset_polling.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/picture_commands.h"
#include "shell/settings_store.h"
#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/control_labels.h"
#include "ui/failure_text.h"
#include "ui/update_panel.h"

namespace aw {

using namespace aw::update;

namespace {

// The hover is cleared because it belonged to the panel shown before. Nothing is repainted here;
// callers do that once the rest of the state is set.
void openPanel(WindowState& state, Panel panel, ControlId focus)
{
    state.panel = panel;
    state.focusControl = focus;
    state.hoverControl = NoControl;
}

void storeFreshSnapshot(WindowState& state)
{
    // Must follow each start of a job; otherwise the next command would decide by the state from
    // before it.
    state.updateSnapshot = state.updateController.snapshot();
}

void launch(WindowState& state, bool vr)
{
    // Comes before the launch, and a refused launch does not start the probe again; that is left
    // to the timer or the refresh button.
    stopProbe(state.probe);
    if (launchGame(state.updateController, state.hwnd, state.installDir, vr)) {
        ::DestroyWindow(state.hwnd);
        return;
    }
    repaint(state);
}

void openUpdatePanel(WindowState& state)
{
    openPanel(state, Panel::Update, ClosePanelButton);
    const UpdateState current = state.updateSnapshot.state;
    // Opening the panel checks, unless an update is already known or running.
    if (!isBusy(current) && current != UpdateState::UpdateAvailable && current != UpdateState::LauncherRestartPending) {
        state.updateController.startCheck();
        storeFreshSnapshot(state);
    }
    repaint(state);
}

void runUpdateAction(WindowState& state)
{
    // The command acts only while its own panel is open, whatever way it was reached.
    if (state.panel != Panel::Update) {
        return;
    }
    switch (updateAction(state.updateSnapshot.state).kind) {
    case UpdateActionKind::None:
        return;
    case UpdateActionKind::RestartLauncher: {
        const LauncherHandover handover = state.updateController.startLauncherUpdate(state.launcherPath);
        // With neither a start nor a failure the window stays open and no box is shown.
        if (handover.started) {
            ::DestroyWindow(state.hwnd);
        } else if (handover.failure) {
            showMessageBox(state.hwnd, failureText(*handover.failure), MB_ICONERROR);
        }
        return;
    }
    case UpdateActionKind::Install:
        // The probe runs the launcher's own executable, which an update may replace.
        stopProbe(state.probe);
        // The stopped probe will bring no result to end a manual refresh. Left set, the flag would
        // make the refresh button do nothing.
        state.refreshInProgress = false;
        state.updateController.startInstall();
        break;
    case UpdateActionKind::Check:
        state.updateController.startCheck();
        break;
    }
    storeFreshSnapshot(state);
    // The action just used may not be offered while the job runs, whereas the close button is the
    // one that can cancel it.
    state.focusControl = ClosePanelButton;
    repaint(state);
}

// Like the check the action button starts, but every game file is read
// again; offered only while no job runs and no launcher waits for a restart.
void runFileVerification(WindowState& state)
{
    if (state.panel != Panel::Update || !offersFileVerification(state.updateSnapshot.state)) {
        return;
    }
    state.updateController.startFileVerification();
    storeFreshSnapshot(state);
    state.focusControl = ClosePanelButton;
    repaint(state);
}

}  // namespace

void activateControl(WindowState& state, ControlId id)
{
    switch (id) {
    case RefreshButton:
        // A second press during a manual refresh is ignored. During an automatic probe the flag is
        // false, so the press goes through and marks the refresh as manual.
        if (!state.refreshInProgress) {
            startProbe(state, true);
        }
        break;
    case TutorialButton:
        openPanel(state, Panel::Tutorial, ClosePanelButton);
        repaint(state);
        break;
    case SettingsButton:
        // Taken before the panel opens, so that it holds the values from before any change made
        // there.
        state.settingsAtOpen = state.settings;
        openPanel(state, Panel::Settings, TransparencySlider);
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
    case VerifyFilesButton:
        runFileVerification(state);
        break;
    // The value is set by dragging or by the arrow and paging keys, so activating the slider
    // changes nothing.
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

void closePanel(WindowState& state)
{
    const UpdateState updateState = state.updateSnapshot.state;
    // While a job runs the panel stays open. The first close asks for the cancel, further ones do
    // nothing, and in a busy state that cannot be cancelled even the first has no effect.
    if (state.panel == Panel::Update && isBusy(updateState)) {
        if (isCancellable(updateState) && !state.cancelRequested) {
            state.cancelRequested = true;
            state.updateController.cancel();
            repaint(state);
        }
        return;
    }
    saveSettingsIfChanged(state);
    // Remembered because the panel is overwritten before the switch, which puts the focus back on
    // the button that opened it: closing the settings leads to SettingsButton.
    const Panel closed = state.panel;
    state.panel = Panel::Home;
    state.hoverControl = NoControl;
    switch (closed) {
    case Panel::Settings:
        state.focusControl = SettingsButton;
        break;
    case Panel::Update:
        state.focusControl = UpdateButton;
        break;
    case Panel::Tutorial:
        state.focusControl = TutorialButton;
        break;
    case Panel::Home:
        break;
    }
    repaint(state);
}

}  // namespace aw
