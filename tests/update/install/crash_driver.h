// Runs install_crash_driver.exe (see its file) and reads what it printed.
#pragma once

#include "support/child_process.h"
#include "support/test_paths.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

namespace LauncherUpdate::test {

// Must equal kKilledExitCode in install_crash_driver.cpp. A driver that runs to its end returns 0,
// or 3 when it does not understand its arguments.
inline constexpr DWORD kDriverKilled = 42;

// A driver killed before it reports prints none of these lines, so steps stays 0 and state stays
// -1.
struct DriverRun {
    DWORD exitCode = STILL_ACTIVE;
    std::uint64_t steps = 0;
    int state = -1;
    std::string message;  // UTF-8
    std::string output;
};

inline std::filesystem::path crashDriver()
{
    return aw::test::binDir() / L"install_crash_driver.exe";
}

inline std::wstring quoted(const std::filesystem::path& path)
{
    return L"\"" + path.wstring() + L"\"";
}

inline DriverRun runDriver(const std::wstring& arguments)
{
    const aw::test::CapturedRun run = aw::test::runCaptured(crashDriver(), arguments, 120000);
    DriverRun result{run.exitCode, 0, -1, {}, run.output};
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        // The driver writes in text mode, which ends lines with \r\n, and getline removes only the
        // \n. The \r would otherwise become part of the message.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("steps ", 0) == 0) {
            result.steps = std::stoull(line.substr(6));
        } else if (line.rfind("state ", 0) == 0) {
            result.state = std::stoi(line.substr(6));
        } else if (line.rfind("message ", 0) == 0) {
            // Kept as printed: four hexadecimal digits for each UTF-16 unit, so "A" arrives as
            // 0041.
            result.message = line.substr(8);
        } else if (line == "message") {
            result.message.clear();
        }
    }
    return result;
}

// The launcher's start-up recovery in a fresh process, killed after step
// `killAfter` unless it is 0.
inline DriverRun recoverInStartUpProcess(const std::filesystem::path& root, std::uint64_t killAfter = 0)
{
    return runDriver(L"recover " + quoted(root) + L" " + std::to_wstring(killAfter));
}

}  // namespace LauncherUpdate::test
