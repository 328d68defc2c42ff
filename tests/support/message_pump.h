// Driving a real window from its test: messages pumped until a condition
// holds, and GDI+ started for the whole test program.
#pragma once

#include <windows.h>

#include <functional>

namespace aw::test {

// Pumps messages until the predicate holds or the time is up; with
// `longestMs`, also keeps there the longest any one message took to handle.
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs, double* longestMs = nullptr);

// Runs the window's timers only, leaving paints pending, so a test can see
// whether the window asked for one.
bool runTimersUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Ends a window a test made: destroys it if it is still there, drops what
// is queued (the WM_QUIT its destruction posts among it, so the next test's
// pump does not see it) and unregisters its class.
void closeTestWindow(HWND hwnd, const wchar_t* className);

// Linking message_pump.cpp starts GDI+ before the first test and shuts it
// down after the last.

}  // namespace aw::test
