// Which background shows, and the crossfade between two of them.
#pragma once

namespace aw {

struct WindowState;

void onCrossfadeTimer(WindowState& state);
void onRotationTimer(WindowState& state);

}  // namespace aw
