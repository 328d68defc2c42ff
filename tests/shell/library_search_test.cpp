// Libraries planted beside the launcher: a marking library under the name of
// every system library the launcher, or the system's libraries on its
// behalf, might look for, in the install folder and in the state folder the
// replacement worker runs from. Each of the three modes runs as a real
// process doing real work (the window checks an HTTPS feed, the worker
// verifies and swaps in a new launcher, which opens its window), and none
// may load any of them.
#include "common/command_line.h"
#include "shell/main_window.h"
#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_releases.h"
#include "update/core/state_directory.h"
#include "update/selfupdate/launcher_release.h"
#include "update/selfupdate/replacement_processes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace aw {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::readFile;
using test::writeFile;

// Long enough for a launcher to open its window under a busy Wine.
constexpr DWORD kProcessTimeoutMs = 30000;

// None of these is one of Windows' known DLLs, which are always mapped from
// the system folder. The launcher's own (bcrypt, winhttp, dwmapi,
// uiautomationcore, and msimg32 that it once linked), what those and the
// known DLLs load in turn on Windows, and what Wine's libraries load by name
// while the window shows, checks for updates and decodes its pictures.
// Known DLLs are left out: Wine has no such list and takes shcore.dll, which
// shlwapi imports, from beside the program before its first instruction runs.
constexpr const wchar_t* kPlantedNames[] = {
    L"bcrypt",
    L"winhttp",
    L"dwmapi",
    L"uiautomationcore",
    L"msimg32",
    L"uxtheme",
    L"comctl32",
    L"version",
    L"crypt32",
    L"ncrypt",
    L"userenv",
    L"propsys",
    L"secur32",
    L"dbghelp",
    L"winmm",
    L"iphlpapi",
    L"dnsapi",
    L"windowscodecs",
    L"actxprxy",
    L"jsproxy",
    L"oleacc",
    L"schannel",
    L"rsaenh",
    L"wintrust",
    L"cryptnet",
    L"cryptbase",
    L"bcryptprimitives",
    L"mswsock",
    L"netapi32",
    L"winnsi",
    L"dhcpcsvc",
    L"wtsapi32",
    L"powrprof",
    L"cfgmgr32",
    L"dxgi",
    L"d3d11",
    L"dwrite",
    L"textinputframework",
    L"ucrtbase",
    L"win32u",
    L"kernelbase",
    L"zlib1",
};

fs::path plantedLibrary()
{
    return test::binDir().parent_path() / L"fakes" / L"planted_library.dll";
}

std::wstring quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

std::wstring handleText(HANDLE handle)
{
    return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

// An install of the built launcher whose game is up to date with a feed
// that offers the launcher's next release, and the planted libraries beside
// the launcher and in the state folder.
class PlantedLibraries : public ::testing::Test {
protected:
    void SetUp() override
    {
        const test::Release game = test::makeRelease(1, "1.0.0", {{"AshgroveWarden/Content/Paks/base.pak", "base 1"}});
        test::plantInstall(install_.path(), game);
        test::publishRelease(feed_.folder(), game);
        oldLauncher_ = readFile(test::launcherExe());
        writeFile(launcher(), oldLauncher_);
        // The built launcher with bytes appended runs as before; its digest differs.
        newLauncher_ = oldLauncher_ + std::string(4096, 'Z');
        test::publishLauncher(feed_.folder(), test::sharedReleaseKey(), update::kBuiltInLauncherRelease + 1, "1.0.2",
                              newLauncher_);
        test::writeFeedSettings(install_.path(), feed_.url(), test::sharedReleaseKey().publicKeyHex);
        for (const fs::path& folder : {install_.path(), state()}) {
            for (const wchar_t* name : kPlantedNames) {
                fs::copy_file(plantedLibrary(), folder / (std::wstring(name) + L".dll"));
            }
        }
    }

    fs::path launcher() const { return install_ / update::kLauncherExecutable; }
    fs::path state() const { return test::stateDir(install_.path()); }

    // The planted libraries that were loaded, by where they lie.
    std::vector<std::string> marks() const
    {
        std::vector<std::string> found;
        for (const fs::path& folder : {install_.path(), state()}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().extension() == L".loaded") {
                    found.push_back(fs::relative(entry.path(), install_.path()).generic_string());
                }
            }
        }
        return found;
    }

    test::TempDir install_;
    test::ServedFeed feed_;
    std::string oldLauncher_;
    std::string newLauncher_;
};

TEST_F(PlantedLibraries, TheHeadsetProbeLoadsNone)
{
    ChildProcess probe;
    ASSERT_TRUE(probe.start(launcher(), kProbeOption));
    EXPECT_EQ(probe.waitExit(kProcessTimeoutMs), 2u);  // no OpenXR loader here: runtime unavailable
    EXPECT_EQ(marks(), std::vector<std::string>{});
}

// The window opens, probes the headset, opens the update panel from the
// keyboard and checks the feed: both manifests are fetched over HTTPS and
// verified, and the window closes as its user would close it.
TEST_F(PlantedLibraries, TheWindowCheckingForUpdatesLoadsNone)
{
    ChildProcess window;
    ASSERT_TRUE(window.start(launcher(), L""));
    const HWND shown = test::waitForProcessWindow(window.id(), kWindowClassName, kProcessTimeoutMs);
    EXPECT_EQ(marks(), std::vector<std::string>{});
    ASSERT_NE(shown, nullptr) << "exit code " << window.waitExit(0);
    EXPECT_TRUE(::IsWindowVisible(shown));

    // Tab from the first focus (PC 桌面启动) to 检查更新, then Enter.
    ChildProcess keys;
    ASSERT_TRUE(keys.start(test::binDir() / L"window_driver.exe",
                           L"keys " + handleText(shown) + L" tab tab tab tab tab enter"));
    EXPECT_EQ(keys.waitExit(kProcessTimeoutMs), 0u);
    const auto fetched = [&](const char* name) {
        for (const test::ServedRequest& request : feed_.requests()) {
            if (request.path.ends_with(name)) {
                return true;
            }
        }
        return false;
    };
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (!(fetched("/latest.manifest") && fetched("/latest-launcher.manifest")) && ::GetTickCount64() < deadline) {
        ::Sleep(100);
    }
    EXPECT_TRUE(fetched("/latest.manifest") && fetched("/latest-launcher.manifest"))
        << "the check did not reach the feed";

    ::PostMessageW(shown, WM_CLOSE, 0, 0);
    EXPECT_EQ(window.waitExit(kProcessTimeoutMs), 0u);
    EXPECT_EQ(marks(), std::vector<std::string>{});
}

// The launcher's hand-over starts the worker copy in the state folder, which
// verifies the staged launcher, swaps it in and starts it; the new launcher
// opens its window in the install folder.
TEST_F(PlantedLibraries, TheReplacementWorkerAndTheLauncherItStartsLoadNone)
{
    writeFile(
        state() / update::kLauncherCandidateRecord,
        test::signedManifest(test::sharedReleaseKey(),
                             test::launcherManifestBody(update::kBuiltInLauncherRelease + 1, "1.0.2", newLauncher_)));
    writeFile(state() / update::kLauncherStagingFile, newLauncher_);

    // The old launcher's side, in a process of its own that ends once the
    // worker is found.
    UniqueHandle mayEnd = test::createInheritableEvent();
    ChildProcess oldLauncher;
    ASSERT_TRUE(oldLauncher.start(test::binDir() / L"launcher_handover_driver.exe",
                                  quoted(install_.path().wstring()) + L" " + quoted(launcher().wstring()) + L" " +
                                      handleText(mayEnd.get()),
                                  true));
    const UniqueHandle worker = test::waitForChildProcess(oldLauncher.id(), update::kLauncherWorkerCopy, 10000);
    ::SetEvent(mayEnd.get());
    EXPECT_EQ(oldLauncher.waitExit(kProcessTimeoutMs), 0u);
    ASSERT_TRUE(worker);
    const DWORD workerExit = test::exitCodeWithin(worker.get(), kProcessTimeoutMs);
    EXPECT_EQ(marks(), std::vector<std::string>{});
    ASSERT_EQ(workerExit, 0u) << "the worker did not confirm the new launcher";
    EXPECT_EQ(readFile(launcher()), newLauncher_);

    const HWND window =
        test::waitForChildWindow(::GetProcessId(worker.get()), update::kLauncherExecutable, kWindowClassName, 5000);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(test::closeWindowOfProcess(window, kProcessTimeoutMs), 0u);
    EXPECT_EQ(marks(), std::vector<std::string>{});
}

}  // namespace
}  // namespace aw
