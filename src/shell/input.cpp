#include "shell/input.h"

#include "shell/main_window.h"
#include "shell/settings_store.h"
#include "shell/window_state.h"

namespace aw {

using namespace LauncherUpdate;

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

}  // namespace aw
