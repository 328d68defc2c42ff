// The panels and the commands behind the sixteen controls, however a control
// is reached: a click, Enter or Space on the focus, or UI Automation.
#pragma once

#include "ui/control_id.h"

namespace aw {

struct WindowState;

void activateControl(WindowState& state, ControlId id);

// Closes the open panel, or, on the update panel while a check or a download
// runs, asks that job to cancel and keeps the panel open.
void closePanel(WindowState& state);

}  // namespace aw
