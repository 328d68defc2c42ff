/*
 * Finds processes, windows and message boxes by polling, since the tests hold no handle to
 * processes that others started. Each wait takes a fresh look, by process snapshot or window
 * search, and sleeps briefly between looks until its deadline. Running out of time is reported
 * through an empty result or STILL_ACTIVE, not as an error.
 */
#include "replacement_processes.h"

#include "support/child_process.h"

#include <tlhelp32.h>

namespace aw::test {

namespace {

constexpr DWORD kPollMs = 20;
constexpr wchar_t kMessageBoxClass[] = L"#32770";

// Sleeps before it checks, so the do-while callers look at least once even with a timeout of 0,
// and a wait can overrun its deadline by about one poll.
bool timeLeft(ULONGLONG deadline)
{
    ::Sleep(kPollMs);
    return ::GetTickCount64() < deadline;
}

std::wstring windowText(HWND window)
{
    wchar_t text[1024] = {};
    ::GetWindowTextW(window, text, 1024);
    return text;
}

// `param` points to the caller's string, which stays valid because EnumChildWindows returns only
// after the last callback. Several texts are joined without a separator.
BOOL CALLBACK collectStaticText(HWND child, LPARAM param)
{
    wchar_t className[64] = {};
    ::GetClassNameW(child, className, 64);
    if (::CompareStringOrdinal(className, -1, L"Static", -1, TRUE) == CSTR_EQUAL) {
        auto* text = reinterpret_cast<std::wstring*>(param);
        *text += windowText(child);
    }
    return TRUE;
}

}  // namespace

std::vector<DWORD> childProcessIds(DWORD parentId, std::wstring_view programName)
{
    std::vector<DWORD> ids;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        // A failed snapshot looks the same as having no children; the polling callers simply try
        // again.
        return ids;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        // The view's length is passed along because it need not end in a null character.
        if (entry.th32ParentProcessID == parentId &&
            ::CompareStringOrdinal(entry.szExeFile, -1, programName.data(), static_cast<int>(programName.size()),
                                   TRUE) == CSTR_EQUAL) {
            ids.push_back(entry.th32ProcessID);
        }
    }
    return ids;
}

UniqueHandle waitForChildProcess(DWORD parentId, std::wstring_view programName, DWORD timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    do {
        for (DWORD id : childProcessIds(parentId, programName)) {
            UniqueHandle process(
                ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id));
            // A process that cannot be opened, perhaps because it has just ended, is skipped and
            // the search goes on.
            if (process) {
                return process;
            }
        }
    } while (timeLeft(deadline));
    return {};
}

HWND waitForChildWindow(DWORD parentId, std::wstring_view programName, const wchar_t* className, DWORD timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    do {
        for (DWORD id : childProcessIds(parentId, programName)) {
            // The zero timeout leaves the waiting to the outer loop, so one process without a
            // window does not use up the time of the others.
            if (HWND window = waitForProcessWindow(id, className, 0)) {
                return window;
            }
        }
    } while (timeLeft(deadline));
    return nullptr;
}

DWORD exitCodeWithin(HANDLE process, DWORD timeoutMs)
{
    // STILL_ACTIVE is 259, so a process that really exits with 259 cannot be told from one still
    // running.
    DWORD code = STILL_ACTIVE;
    if (::WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process, &code);
    }
    return code;
}

DWORD closeWindowOfProcess(HWND window, DWORD timeoutMs)
{
    DWORD id = 0;
    ::GetWindowThreadProcessId(window, &id);
    // Opened before WM_CLOSE is posted: afterwards the process could end and its id no longer lead
    // to it.
    UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    return process ? exitCodeWithin(process.get(), timeoutMs) : STILL_ACTIVE;
}

ShownMessageBox waitForMessageBox(DWORD processId, DWORD timeoutMs)
{
    // The dialog exists before its texts are filled in; it is read once it
    // is on screen.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    do {
        HWND window = waitForProcessWindow(processId, kMessageBoxClass, 0);
        if (window != nullptr && ::IsWindowVisible(window)) {
            ShownMessageBox box{window, windowText(window), {}};
            ::EnumChildWindows(window, collectStaticText, reinterpret_cast<LPARAM>(&box.text));
            return box;
        }
    } while (timeLeft(deadline));
    return {};
}

// Returns once the message is queued, possibly before the box has closed. Check that the window is
// not null first, as a post to a null window goes to the calling thread's own queue.
void pressOk(const ShownMessageBox& box)
{
    ::PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

}  // namespace aw::test
