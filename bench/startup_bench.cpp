// Time from process start to the window being shown (the startup event the
// replacement worker waits for), for the launcher and for a minimal window
// program in the same run.
#include "bench_timing.h"
#include "common/unique_resource.h"
#include "shell/launcher_main.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using aw::bench::median;
using aw::bench::nowMs;

constexpr int kRuns = 15;
constexpr DWORD kSettleMs = 300;

struct Closer {
    DWORD processId;
};

BOOL CALLBACK closeWindowsOf(HWND hwnd, LPARAM param)
{
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    if (owner == reinterpret_cast<Closer*>(param)->processId) {
        ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

// One start: milliseconds until the event is set, or -1.
double timeOneStart(const std::filesystem::path& program, const wchar_t* option)
{
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, TRUE};
    aw::UniqueHandle event(::CreateEventW(&attributes, TRUE, FALSE, nullptr));
    std::wstring commandLine =
        L"\"" + program.wstring() + L"\" " + option + std::to_wstring(reinterpret_cast<std::uintptr_t>(event.get()));
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const double start = nowMs();
    if (!::CreateProcessW(program.wstring().c_str(), buffer.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          program.parent_path().wstring().c_str(), &startup, &info)) {
        return -1;
    }
    aw::UniqueHandle process(info.hProcess);
    aw::UniqueHandle thread(info.hThread);
    const DWORD waited = ::WaitForSingleObject(event.get(), 20000);
    const double elapsed = nowMs() - start;
    Closer closer{info.dwProcessId};
    ::EnumWindows(closeWindowsOf, reinterpret_cast<LPARAM>(&closer));
    if (::WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 1);
    }
    // What the program left running as it closed (the launcher's headset
    // probe, Wine's own clean-up) must not slow the next start.
    ::Sleep(kSettleMs);
    return waited == WAIT_OBJECT_0 ? elapsed : -1;
}

}  // namespace

int main()
{
    const std::filesystem::path bin = std::filesystem::path(aw::getLauncherPath()).parent_path();
    // The launcher runs from an install folder of its own, as it would.
    const std::filesystem::path install = std::filesystem::temp_directory_path() / L"aw-startup-bench";
    std::filesystem::create_directories(install);
    const std::filesystem::path launcher = install / L"AshgroveWardenLauncher.exe";
    std::filesystem::copy_file(bin / L"AshgroveWardenLauncher.exe", launcher,
                               std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path minimal = bin / L"minimal_window.exe";

    std::vector<double> launcherTimes;
    std::vector<double> minimalTimes;
    // Interleaved, so drift on a noisy machine hits both alike.
    for (int i = 0; i < kRuns; ++i) {
        minimalTimes.push_back(timeOneStart(minimal, L""));
        launcherTimes.push_back(timeOneStart(launcher, L"--updated-launcher "));
    }
    std::error_code ignored;
    std::filesystem::remove_all(install, ignored);
    if (std::find(launcherTimes.begin(), launcherTimes.end(), -1.0) != launcherTimes.end() ||
        std::find(minimalTimes.begin(), minimalTimes.end(), -1.0) != minimalTimes.end()) {
        std::printf("startup: a program did not signal its window\n");
        return 1;
    }
    const double launcherMs = median(launcherTimes);
    const double minimalMs = median(minimalTimes);
    std::printf("startup to window shown (median of %d): launcher %.1f ms, minimal window %.1f ms, ratio %.2f\n", kRuns,
                launcherMs, minimalMs, launcherMs / minimalMs);
    return 0;
}
