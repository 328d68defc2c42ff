#include "ui/background_carousel.h"

#include "shell/main_window.h"
#include "shell/window_state.h"

namespace aw {

// No crossfade is ever started yet; a stray tick just stops the timer.
void onCrossfadeTimer(WindowState& state)
{
    ::KillTimer(state.hwnd, CrossfadeTimer);
}

void onRotationTimer(WindowState&) {}

}  // namespace aw
