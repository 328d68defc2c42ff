// The launcher's one top-level window: class, placement, frame colours,
// message loop and timers.
#pragma once

#include "common/unique_resource.h"

#include <windows.h>

namespace aw {

struct WindowState;

inline constexpr wchar_t kWindowClassName[] = L"AshgroveWardenLauncher";
inline constexpr wchar_t kWindowTitle[] = L"灰林守望启动器";

enum TimerId : UINT_PTR {
    ProbeTimer = 1,
    CrossfadeTimer = 2,
    RotationTimer = 3,
    UpdatePollTimer = 4,
};

inline constexpr UINT kProbeTimerMs = 225;
inline constexpr UINT kCrossfadeTimerMs = 16;
inline constexpr UINT kRotationTimerMs = 30000;
inline constexpr UINT kUpdatePollTimerMs = 150;

// Registers the class, creates, colours and shows the window, signals the
// startup event, runs the message loop. Returns the exit code.
int runMainWindow(HINSTANCE instance, int showCommand, WindowState& state, UniqueHandle& startupEvent);

// The parts of runMainWindow, for callers that pump messages themselves.
// createMainWindow covers registration to the first paint and the rotation
// timer; it returns null when the class or the window cannot be created.
HWND createMainWindow(HINSTANCE instance, int showCommand, WindowState& state);
void signalStartupEvent(UniqueHandle& startupEvent);
int runMessageLoop();

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void requestClose(WindowState& state);
void pollUpdateSnapshot(WindowState& state);

// Whole client area, no erase; the frame is drawn only in WM_PAINT.
void repaint(WindowState& state);

}  // namespace aw
