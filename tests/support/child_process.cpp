#include "support/child_process.h"

#include <vector>

namespace aw::test {

bool ChildProcess::start(const std::filesystem::path& program, const std::wstring& commandTail, bool inheritHandles,
                         const std::filesystem::path& currentDirectory)
{
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    if (!commandTail.empty()) {
        commandLine += L" " + commandTail;
    }
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const std::wstring cwd = currentDirectory.wstring();
    if (!::CreateProcessW(program.wstring().c_str(), buffer.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                          cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
        return false;
    }
    ::CloseHandle(info.hThread);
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
    if (owner == search->processId && std::wstring(name) == search->className) {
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
