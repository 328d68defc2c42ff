// When the window probes the headset: about every 8 s, and at once on the
// refresh button; never while the update engine needs the disk to itself.
#pragma once

#include "update/engine/update_state.h"

namespace aw {

struct WindowState;

// Starts a probe (manual: from the refresh button) unless one runs already,
// and schedules the next automatic one 8 s on. A probe that cannot be
// started shows as Undetectable.
void startProbe(WindowState& state, bool manual);

// The update engine's busy states in which no probe starts by itself.
bool automaticProbePaused(update::UpdateState state);

// Timer 1: stores a collected result (repainting only on a change or after a
// manual refresh) and starts the next automatic probe when it is due and the
// update engine is not recovering, downloading or installing.
void onProbeTimer(WindowState& state);

}  // namespace aw
