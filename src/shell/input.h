// Every control of the window with the mouse and with the keyboard alone:
// hit-testing, hover, press and capture, focus cycling and the slider. What a
// control does once activated is in shell/control_commands.h.
#pragma once

#include "ui/control_id.h"

#include <windows.h>

namespace aw {

struct InterfaceState;
struct WindowState;

// The open panel's control under a client point (its rectangles tried in
// the panel's order), or NoControl.
ControlId hitTest(const InterfaceState& state, int x, int y) noexcept;

// The open panel's controls in hit-test and focus order, those shown only.
int focusCandidates(const InterfaceState& state, ControlId (&out)[kControlCount]) noexcept;

// The keyboard focus moves to a control shown in the open panel, with its
// ring, as Tab would move it there; any other control is left alone.
void focusOnControl(WindowState& state, ControlId id);

// True when the virtual key was handled.
bool handleKeyDown(WindowState& state, WPARAM key);

// Clamped to 0..60; repaints only on a change.
void setTransparency(WindowState& state, int value);
// The value nearest a client x on the slider.
void setTransparencyFromX(WindowState& state, int x);
// The level a point on a slider maps to, halves away from zero, 0..60.
int transparencyAtX(float left, float width, int x) noexcept;

// The input messages, as the window procedure receives them.
LRESULT onSetCursor(WindowState& state, WPARAM wParam, LPARAM lParam);
void onMouseMove(WindowState& state, LPARAM lParam);
void onLeftButtonDown(WindowState& state, LPARAM lParam);
void onLeftButtonUp(WindowState& state, LPARAM lParam);
void onCaptureChanged(WindowState& state);
void onMouseLeave(WindowState& state);

}  // namespace aw
