#pragma once

#include "common/unique_resource.h"

#include <windows.h>

#include <filesystem>
#include <string>

namespace aw::test {

// A child process started the way Windows starts the launcher.
class ChildProcess {
public:
    // commandTail follows the quoted program path after one blank (nothing
    // when empty). Returns false when CreateProcessW fails, with the reason
    // on standard error.
    bool start(const std::filesystem::path& program, const std::wstring& commandTail, bool inheritHandles = false,
               const std::filesystem::path& currentDirectory = {});

    // Exit code, or STILL_ACTIVE when it has not ended within timeoutMs.
    DWORD waitExit(DWORD timeoutMs);
    void terminate();

    DWORD id() const { return id_; }
    HANDLE handle() const { return process_.get(); }

    ~ChildProcess() { terminate(); }

private:
    UniqueHandle process_;
    DWORD id_ = 0;
};

struct CapturedRun {
    // The child's own exit code; STILL_ACTIVE when it has none (see notRun).
    DWORD exitCode = STILL_ACTIVE;
    // Standard output and standard error together, as written; notRun, when
    // set, follows on a line of its own, so that every failure message that
    // shows the output also says why the child gave no exit code.
    std::string output;
    // Why there is no exit code, empty when the child ended by itself: the
    // call that failed and its GetLastError code ("CreateProcessW failed,
    // error 2"), or "still running after 60000 ms" when it was killed.
    std::string notRun;
};

// Runs a console program to its end with its output captured. A start that
// failed says so, with the reason Windows gave; only a start that ended
// before any of the program's code ran is tried again.
CapturedRun runCaptured(const std::filesystem::path& program, const std::wstring& commandTail, DWORD timeoutMs = 60000);

// The shown top-level window of the given class owned by the process, or
// null when none is on screen within timeoutMs.
HWND waitForProcessWindow(DWORD processId, const wchar_t* className, DWORD timeoutMs);

// A Win32 event this process can hand to a child by value.
UniqueHandle createInheritableEvent();

}  // namespace aw::test
