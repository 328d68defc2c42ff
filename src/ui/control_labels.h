// What each control says on screen. The painters draw these words and the
// window's UI Automation tree names the controls with them, so the two can
// never disagree.
#pragma once

#include "ui/control_id.h"

#include <string>

namespace aw {

struct InterfaceState;

// The label the control shows in the current state (the refresh button
// while a probe runs, the update button when an update is known, the close
// button of each panel, the update panel's buttons for each update state).
// The slider draws no words: its label is the one beside it, "界面透明度".
std::wstring controlLabel(const InterfaceState& state, ControlId id);

// The season buttons' background indices: spring 1, summer 2, autumn 3,
// winter 0; -1 for any other control.
int seasonIndexOf(ControlId id) noexcept;

}  // namespace aw
