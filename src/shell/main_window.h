// The launcher's one top-level window: class, placement, frame colours,
// message loop and timers.
#pragma once

#include "common/unique_resource.h"

#include <windows.h>

namespace aw {

struct WindowState;
struct CarouselRequest;

inline constexpr wchar_t kWindowClassName[] = L"AshgroveWardenLauncher";
inline constexpr wchar_t kWindowTitle[] = L"灰林守望启动器";

enum TimerId : UINT_PTR {
    ProbeTimer = 1,
    CrossfadeTimer = 2,
    RotationTimer = 3,
    UpdatePollTimer = 4,
};

inline constexpr UINT kProbeTimerMs = 225;
inline constexpr UINT kUpdatePollTimerMs = 150;

// Posted by the picture preparation thread when a job has finished.
inline constexpr UINT kPicturesPreparedMessage = WM_APP + 1;
// Sent by a UI Automation thread that waits for the window to answer its
// call (shell/automation/window_thread_calls.h).
inline constexpr UINT kAutomationCallMessage = WM_APP + 2;
// Posted by an element's Invoke; wParam is the control.
inline constexpr UINT kAutomationInvokeMessage = WM_APP + 3;

// Registers the class, creates, colours and shows the window, signals the
// startup event, runs the message loop. Returns the exit code.
int runMainWindow(HINSTANCE instance, int showCommand, WindowState& state, UniqueHandle& startupEvent);

// The parts of runMainWindow, for callers that pump messages themselves.
// createMainWindow covers registration to the first paint, the rotation
// timer, the startup event (when given) and the first headset probe; it
// returns null when the class or the window cannot be created.
HWND createMainWindow(HINSTANCE instance, int showCommand, WindowState& state, UniqueHandle* startupEvent = nullptr);
void signalStartupEvent(UniqueHandle& startupEvent);
int runMessageLoop();

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void requestClose(WindowState& state);
void pollUpdateSnapshot(WindowState& state);

// Whole client area, no erase; the frame is drawn only in WM_PAINT.
void repaint(WindowState& state);

// Arms or kills the carousel's timers and repaints as the step asks.
void applyCarouselRequest(WindowState& state, const CarouselRequest& request);

// Brings the pictures the frame shows up to date, paints, and queues the
// preparation of the rest.
void paintWindow(WindowState& state, HDC target);

// The text of the box that reports an exception no handler expected.
inline constexpr wchar_t kUnexpectedFailureText[] = L"启动器遇到异常。请稍后重试。";

}  // namespace aw
