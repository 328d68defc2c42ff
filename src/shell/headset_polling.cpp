/*
 * Starts headset probes and brings their results into the window's state. The timer first collects
 * a finished probe, then starts the next one if none is running, the pause is over and the update
 * engine allows it. A manual start skips those tests.
 */
#include "shell/headset_polling.h"

#include "shell/main_window.h"
#include "shell/window_state.h"
#include "vr/headset_probe_client.h"

#include <utility>

namespace aw {

using namespace aw::update;

// Downloads and installs compete with the probe for the disk; a recovery
// comes before anything.
bool automaticProbePaused(UpdateState state)
{
    return state == UpdateState::Recovering || state == UpdateState::Downloading || state == UpdateState::Installing;
}

void startProbe(WindowState& state, bool manual)
{
    state.refreshInProgress = manual;
    // Set before the start, so a probe that fails to start also waits out the pause.
    state.nextProbeTick = ::GetTickCount64() + kProbePauseMs;
    if (!startProbeProcess(state.probe, state.launcherPath, state.installDir)) {
        state.refreshInProgress = false;
        state.headset = emptyHeadsetStatus(Undetectable);
    }
    repaint(state);
}

void onProbeTimer(WindowState& state)
{
    HeadsetStatus result;
    if (collectProbe(state.probe, result)) {
        // A manual refresh repaints even when the result is the same, so that its end is visible.
        if (state.refreshInProgress || !(result == state.headset)) {
            state.headset = std::move(result);
            repaint(state);
        }
        state.refreshInProgress = false;
    }
    if (!state.probe.process && ::GetTickCount64() >= state.nextProbeTick &&
        !automaticProbePaused(state.updateSnapshot.state)) {
        startProbe(state, false);
    }
}

}  // namespace aw
