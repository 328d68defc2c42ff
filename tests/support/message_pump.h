// Driving a real window from its test: messages pumped until a condition
// holds, and GDI+ started for the whole test program.
#pragma once

#include <windows.h>

#include <functional>

namespace aw::test {

// Pumps messages until the predicate holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Runs the window's timers only, leaving paints pending, so a test can see
// whether the window asked for one.
bool runTimersUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Linking message_pump.cpp starts GDI+ before the first test and shuts it
// down after the last.

}  // namespace aw::test
