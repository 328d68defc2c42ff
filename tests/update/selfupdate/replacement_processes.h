// What the tests of the launcher replacement see of processes they did not
// start themselves: the worker started by the hand-over, the launchers the
// worker starts, and the worker's message boxes.
#pragma once

#include "common/unique_resource.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace aw::test {

// Ids of the processes started by `parentId` whose program file is named
// `programName` (letter case ignored), oldest first; ended ones included
// while Windows still lists them.
std::vector<DWORD> childProcessIds(DWORD parentId, std::wstring_view programName);

// The first such process to appear within timeoutMs, opened for waiting and
// for its exit code; empty when none appears.
UniqueHandle waitForChildProcess(DWORD parentId, std::wstring_view programName, DWORD timeoutMs);

// The top-level window of `className` that one of those processes shows
// within timeoutMs, or null.
HWND waitForChildWindow(DWORD parentId, std::wstring_view programName, const wchar_t* className, DWORD timeoutMs);

// Exit code, or STILL_ACTIVE when the process has not ended within timeoutMs.
DWORD exitCodeWithin(HANDLE process, DWORD timeoutMs);

// Closes the window as its user would and returns its process's exit code
// (STILL_ACTIVE when it has not ended within timeoutMs).
DWORD closeWindowOfProcess(HWND window, DWORD timeoutMs);

struct ShownMessageBox {
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;
};

// The message box the process shows within timeoutMs (window null when none).
ShownMessageBox waitForMessageBox(DWORD processId, DWORD timeoutMs);

// Presses the box's OK button.
void pressOk(const ShownMessageBox& box);

}  // namespace aw::test
