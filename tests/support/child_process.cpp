#include "support/child_process.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace aw::test {

namespace {

// Under Wine, now and then a new process cannot map the shared user data
// page at its fixed address because its randomised layout already put
// something there ("failed to map the shared user data: c0000018" on the
// virtual channel); it ends before its start-up reaches the server, which
// CreateProcessW reports as ERROR_INTERNAL_ERROR. No code of the program
// ran, and the next start draws a new layout, so it is started again; each
// retry is written to standard error, so that a run that needed one says so.
constexpr int kStartAttempts = 3;

constexpr ULONGLONG kPipeGraceMs = 10000;

bool createProcess(const std::filesystem::path& program, std::wstring commandLine, BOOL inheritHandles, DWORD flags,
                   const wchar_t* currentDirectory, STARTUPINFOW& startup, PROCESS_INFORMATION& info, DWORD& error)
{
    for (int attempt = 1;; ++attempt) {
        std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
        buffer.push_back(L'\0');
        if (::CreateProcessW(program.wstring().c_str(), buffer.data(), nullptr, nullptr, inheritHandles, flags, nullptr,
                             currentDirectory, &startup, &info)) {
            return true;
        }
        error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) {
            return false;
        }
        std::fprintf(stderr, "CreateProcessW failed for %s, error %lu (ended before its start-up finished); again\n",
                     program.filename().string().c_str(), error);
        std::fflush(stderr);
    }
}

}  // namespace

bool ChildProcess::start(const std::filesystem::path& program, const std::wstring& commandTail, bool inheritHandles,
                         const std::filesystem::path& currentDirectory)
{
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    if (!commandTail.empty()) {
        commandLine += L" " + commandTail;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const std::wstring cwd = currentDirectory.wstring();
    DWORD error = 0;
    if (!createProcess(program, commandLine, inheritHandles, 0, cwd.empty() ? nullptr : cwd.c_str(), startup, info,
                       error)) {
        // The caller's assertion only says false; the reason is here.
        std::fprintf(stderr, "CreateProcessW failed for %s, error %lu\n", program.filename().string().c_str(), error);
        std::fflush(stderr);
        return false;
    }
    const UniqueHandle thread(info.hThread);  // never waited on
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
    return true;
}

DWORD ChildProcess::waitExit(DWORD timeoutMs)
{
    if (!process_) {
        return STILL_ACTIVE;
    }
    if (::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) {
        return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

void ChildProcess::terminate()
{
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.get(), 99);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

namespace {

// Records why the child gave no exit code where every reader of the run sees it.
void noteNotRun(CapturedRun& run, std::string reason)
{
    run.exitCode = STILL_ACTIVE;
    run.notRun = std::move(reason);
    if (!run.output.empty() && run.output.back() != '\n') {
        run.output += '\n';
    }
    run.output += "runCaptured: " + run.notRun + "\n";
}

std::string callFailed(const char* call, DWORD error)
{
    return std::string(call) + " failed, error " + std::to_string(error);
}

}  // namespace

CapturedRun runCaptured(const std::filesystem::path& program, const std::wstring& commandTail, DWORD timeoutMs)
{
    CapturedRun run;
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0)) {
        noteNotRun(run, callFailed("CreatePipe", ::GetLastError()));
        return run;
    }
    if (!::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
        noteNotRun(run, callFailed("SetHandleInformation", ::GetLastError()));
        return run;
    }
    const std::wstring commandLine = L"\"" + program.wstring() + L"\" " + commandTail;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION info{};
    DWORD error = 0;
    if (!createProcess(program, commandLine, TRUE, CREATE_NO_WINDOW, nullptr, startup, info, error)) {
        noteNotRun(run, callFailed("CreateProcessW", error));
        return run;
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    // Only the child holds the write end now, so the pipe ends with it.
    writeEnd.reset();
    // Under Wine a child's own children share its output whatever their
    // handle inheritance says, so one that outlives the child keeps the pipe
    // open: once the child has ended, the rest is read for a while, then
    // given up with a note instead of waiting for ever.
    std::atomic<ULONGLONG> giveUpAt{0};
    bool gaveUp = false;
    std::thread reader([&] {
        char chunk[4096];
        for (;;) {
            DWORD available = 0;
            if (!::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) {
                return;  // every writer has closed its end
            }
            if (available == 0) {
                const ULONGLONG limit = giveUpAt.load();
                if (limit != 0 && ::GetTickCount64() >= limit) {
                    gaveUp = true;
                    return;
                }
                ::Sleep(2);
                continue;
            }
            DWORD read = 0;
            if (!::ReadFile(readEnd.get(), chunk, std::min<DWORD>(available, sizeof(chunk)), &read, nullptr) ||
                read == 0) {
                return;
            }
            run.output.append(chunk, read);
        }
    });
    const auto joinReader = [&] {
        giveUpAt = ::GetTickCount64() + kPipeGraceMs;
        reader.join();
        if (gaveUp) {
            run.output += "runCaptured: its output was still open " + std::to_string(kPipeGraceMs) +
                          " ms after it ended; a process it started holds it\n";
        }
    };
    const DWORD waited = ::WaitForSingleObject(process.get(), timeoutMs);
    if (waited != WAIT_OBJECT_0) {
        // The exit code of a process that has not ended reads as
        // STILL_ACTIVE, which looks like an exit code and is none.
        const DWORD waitError = ::GetLastError();
        ::TerminateProcess(process.get(), 99);
        ::WaitForSingleObject(process.get(), 5000);
        joinReader();
        noteNotRun(run, waited == WAIT_TIMEOUT ? "still running after " + std::to_string(timeoutMs) + " ms, then killed"
                                               : callFailed("WaitForSingleObject", waitError));
        return run;
    }
    joinReader();
    if (!::GetExitCodeProcess(process.get(), &run.exitCode)) {
        noteNotRun(run, callFailed("GetExitCodeProcess", ::GetLastError()));
    }
    return run;
}

namespace {
struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    wchar_t name[256] = {};
    ::GetClassNameW(hwnd, name, 256);
    // A window is looked for to be used: one created but not yet shown takes
    // no input and reads as not visible, so only shown windows count.
    if (owner == search->processId && std::wstring(name) == search->className && ::IsWindowVisible(hwnd)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}
}  // namespace

HWND waitForProcessWindow(DWORD processId, const wchar_t* className, DWORD timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    do {
        WindowSearch search{processId, className, nullptr};
        ::EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            return search.found;
        }
        ::Sleep(20);
    } while (::GetTickCount64() < deadline);
    return nullptr;
}

UniqueHandle createInheritableEvent()
{
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, TRUE};
    return UniqueHandle(::CreateEventW(&attributes, TRUE, FALSE, nullptr));
}

}  // namespace aw::test
