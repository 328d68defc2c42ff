// The import and restore buttons of the settings panel: replace the shown
// season's picture with one the user picks, or go back to the built-in one.
#pragma once

namespace aw {

struct WindowState;

// Picks a PNG or JPEG file, keeps a copy as the season's picture file, and
// shows it at once; the season becomes the saved choice. Cancelling is
// silent; every failure is told in a box and changes nothing.
void importBackground(WindowState& state);

// Deletes the shown season's picture file and shows the built-in picture;
// with no file it simply succeeds.
void restoreBackground(WindowState& state);

}  // namespace aw
