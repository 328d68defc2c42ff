// What the crash tests share: the releases they install, the driver process
// they kill (install_crash_driver.cpp), the judgement of a recovered folder
// and the tally each test program prints at its end.
#pragma once

#include "support/child_process.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_releases.h"
#include "support/test_text.h"
#include "update/engine/update_controller.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace aw::test {

// These helpers speak the update engine's language.
using namespace aw::update;

inline constexpr DWORD kDriverKilled = 42;

// Release 1 installed and release 2 to come: "R" of the game executable and
// of a 3 MiB pak whose middle MiB changed (built from the chunks the old pak
// holds, the rest fetched by range), "A" into new nested folders and the
// root (a 2 MiB pak fetched whole keeps the downloads busy long enough to be
// cut off), "D" of files in nested folders.
inline const std::string& crashOldPak()
{
    static const std::string pak = packBytes(3u << 20, 1);
    return pak;
}

inline const Release& crashOldRelease()
{
    static const Release release = makeRelease(1, "1.0.0",
                                               {{"AshgroveWarden/Content/Paks/base.pak", crashOldPak()},
                                                {"AshgroveWarden/Content/Movies/Intro/intro.mp4", "intro"},
                                                {"Engine/Binaries/Win64/engine.dll", "engine"},
                                                {"Engine/Content/Old/Legacy/a.bin", "legacy"}});
    return release;
}

inline const Release& crashNewRelease()
{
    static const Release release = [] {
        std::string pak = crashOldPak();
        pak.replace(1u << 20, 1u << 20, packBytes(1u << 20, 2));
        return makeRelease(2, "2.0.0",
                           {{"AshgroveWarden.exe", "game 2"},
                            {"AshgroveWarden/Content/Paks/base.pak", pak},
                            {"AshgroveWarden/Content/Paks/Extra/Deep/patch.pak", std::string(2u << 20, 'p')},
                            {"Engine/Binaries/Win64/engine.dll", "engine"},
                            {"Engine/Content/New/X/y.bin", "y"},
                            {"Notices.txt", "notices"}});
    }();
    return release;
}

// Releases whose finish has many backups to delete, so that its threads all
// delete at once: 18 files replaced in three folders, 3 added and 3 deleted.
inline Release largeCrashRelease(std::uint64_t number)
{
    aw::test::ReleaseFiles files;
    for (int i = 0; i < 18; ++i) {
        files["AshgroveWarden/Content/Paks/Set" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".pak"] =
            "pak " + std::to_string(i) + " of release " + std::to_string(number);
    }
    for (int i = 0; i < 3; ++i) {
        const std::string folder = number == 1 ? "Engine/Content/Gone/g" : "Engine/Content/Added/a";
        files[folder + std::to_string(i) + ".bin"] = "only in release " + std::to_string(number);
    }
    return makeRelease(number, std::to_string(number) + ".0.0", files);
}

inline const Release& crashLargeOldRelease()
{
    static const Release release = largeCrashRelease(1);
    return release;
}

inline const Release& crashLargeNewRelease()
{
    static const Release release = largeCrashRelease(2);
    return release;
}

struct DriverRun {
    DWORD exitCode = STILL_ACTIVE;
    std::uint64_t steps = 0;
    int state = -1;
    std::wstring message;
    std::uint64_t elapsedMs = 0;  // from the driver's start to its report
    std::string output;
    // From the step a delayed kill counts from to the report, when the kill
    // came later than that; 0 otherwise.
    std::uint64_t markedUs = 0;
    // Still running at the time-out, so ended by the harness. A driver told
    // to end itself at a time does so, except that under Wine, now and then,
    // a thread it ends that way is inside glibc's dlopen at that moment: the
    // loader asserts ("Inconsistency detected by ld.so" on the test's own
    // error output) and the process hangs instead of ending. For the folder
    // that is a kill like any other, a little later.
    bool endedByHarness = false;
};

// The driver's job ended in `expected`; else its state, message and
// output, which holds the events its job logged.
template <typename State>
::testing::AssertionResult driverEndedIn(const DriverRun& run, State expected)
{
    if (run.state == static_cast<int>(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the driver's job ended in state " << run.state << ", expected "
                                         << static_cast<int>(expected) << " (exit code " << run.exitCode
                                         << ")\n  message: \"" << utf8(run.message) << "\"\n  output:\n"
                                         << run.output;
}

// A count or seed the environment sets for a longer or a replayed run;
// `fallback` when it is unset or empty.
inline unsigned long long environmentNumber(const char* name, unsigned long long fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

inline std::wstring quoted(const std::filesystem::path& path)
{
    return L"\"" + path.wstring() + L"\"";
}

inline DriverRun runDriver(const std::wstring& arguments, DWORD timeoutMs = 60000)
{
    const aw::test::CapturedRun run =
        aw::test::runCaptured(aw::test::binDir() / L"install_crash_driver.exe", arguments, timeoutMs);
    DriverRun result{run.exitCode, 0, -1, {}, 0, run.output};
    result.endedByHarness = run.notRun.rfind("still running", 0) == 0;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("steps ", 0) == 0) {
            result.steps = std::stoull(line.substr(6));
        } else if (line.rfind("state ", 0) == 0) {
            result.state = std::stoi(line.substr(6));
        } else if (line.rfind("message ", 0) == 0) {
            for (std::size_t i = 8; i + 4 <= line.size(); i += 4) {
                result.message += static_cast<wchar_t>(std::stoul(line.substr(i, 4), nullptr, 16));
            }
        } else if (line.rfind("elapsed ", 0) == 0) {
            result.elapsedMs = std::stoull(line.substr(8));
        } else if (line.rfind("marked ", 0) == 0) {
            result.markedUs = std::stoull(line.substr(7));
        }
    }
    return result;
}

// A copy of the prepared install in a fresh folder of its own.
inline std::filesystem::path freshCopy(const std::filesystem::path& prepared, const aw::test::TempDir& scratch)
{
    const auto root = scratch / L"install";
    copyTree(prepared, root);
    return root;
}

// The launcher's start-up recovery in a fresh process, killed after step
// `killAfter` unless it is 0.
inline DriverRun recoverInStartUpProcess(const std::filesystem::path& root, std::uint64_t killAfter = 0)
{
    return runDriver(L"recover " + quoted(root) + L" " + std::to_wstring(killAfter));
}

// The same, ended `delayUs` microseconds after its step `step`.
inline DriverRun recoverInStartUpProcess(const std::filesystem::path& root, std::uint64_t step, std::uint64_t delayUs)
{
    return runDriver(L"recover " + quoted(root) + L" " + std::to_wstring(step) + L"+" + std::to_wstring(delayUs));
}

// What a count of kills and recoveries came to, printed when the program ends.
struct CrashTally {
    const char* suite;
    int killPoints = 0;
    int randomKills = 0;
    int recoveries = 0;
    int oldRelease = 0;
    int newRelease = 0;
    int neither = 0;

    ~CrashTally()
    {
        std::printf("[ crash tally ] %s: kill points %d, random kills %d, recoveries %d; ended in the old release %d, "
                    "the new one %d, neither %d\n",
                    suite, killPoints, randomKills, recoveries, oldRelease, newRelease, neither);
    }

    // Counts a recovered folder and fails the test when it holds neither release.
    OnDisk judge(const std::filesystem::path& root, const Release& oldOne, const Release& newOne,
                 const std::string& context)
    {
        const OnDisk onDisk = releaseOnDisk(root, oldOne, newOne);
        switch (onDisk) {
        case OnDisk::OldRelease:
            ++oldRelease;
            break;
        case OnDisk::NewRelease:
            ++newRelease;
            break;
        case OnDisk::Neither: {
            ++neither;
            std::string stateFiles;
            for (const auto& [path, content] : stateTreeOf(root)) {
                stateFiles += "  " + path + "\n";
            }
            ADD_FAILURE() << context << ": neither release\ngame tree against the old release:\n"
                          << treeDifference(gameTreeOf(root), expectedGameTree(oldOne)) << "state directory:\n"
                          << stateFiles;
            break;
        }
        }
        return onDisk;
    }
};

// The state directory holds "active" or "committed".
inline bool journalPresent(const std::filesystem::path& root, const char* name)
{
    return std::filesystem::exists(root / (std::string(kStateDir) + name));
}

}  // namespace aw::test
