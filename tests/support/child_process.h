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
    // when empty). Returns false when CreateProcessW fails.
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
    DWORD exitCode = STILL_ACTIVE;  // STILL_ACTIVE when it did not end in time (it is then killed)
    std::string output;             // standard output and standard error together, as written
};

// Runs a console program to its end with its output captured.
CapturedRun runCaptured(const std::filesystem::path& program, const std::wstring& commandTail, DWORD timeoutMs = 60000);

// The top-level window of the given class owned by the process, or null
// when none appears within timeoutMs.
HWND waitForProcessWindow(DWORD processId, const wchar_t* className, DWORD timeoutMs);

// A Win32 event this process can hand to a child by value.
UniqueHandle createInheritableEvent();

}  // namespace aw::test
