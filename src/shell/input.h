// Controls, panels and the commands behind them.
#pragma once

namespace aw {

struct WindowState;

// Closes the open panel, or, on the update panel while a check or a download
// runs, asks that job to cancel and keeps the panel open.
void closePanel(WindowState& state);

}  // namespace aw
