// The built launcher started as a child process, the way Windows and the
// replacement worker start it.
#include "shell/main_window.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include "common/unique_resource.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <string>

namespace aw {
namespace {

using test::ChildProcess;

constexpr DWORD kStartTimeoutMs = 15000;
constexpr DWORD kReaderTimeoutMs = 60000;

// Each test runs its own copy in a fresh install folder.
class LauncherProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher_ = install_ / L"AshgroveWardenLauncher.exe";
        std::filesystem::copy_file(test::launcherExe(), launcher_);
    }

    test::TempDir install_;
    std::filesystem::path launcher_;
};

TEST_F(LauncherProcessTest, ProbeAndWorkerModesReturnTheirCodesWithoutAWindow)
{
    struct Case {
        const wchar_t* tail;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"--openxr-probe", 2},               // no OpenXR loader here: runtime unavailable
        {L"--apply-launcher-update 12x", 1},  // nothing staged: the worker fails
        {L"--apply-launcher-update 0", 1},
    };
    for (const auto& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.start(launcher_, c.tail));
        EXPECT_EQ(child.waitExit(kStartTimeoutMs), c.exitCode);
    }
}

TEST_F(LauncherProcessTest, SignalsTheStartupEventOnceTheWindowIsShownAndExitsWithZero)
{
    UniqueHandle event = test::createInheritableEvent();
    ASSERT_TRUE(event);
    const auto value = reinterpret_cast<std::uintptr_t>(event.get());
    ChildProcess child;
    ASSERT_TRUE(child.start(launcher_, L"--updated-launcher " + std::to_wstring(value), true));
    ASSERT_EQ(::WaitForSingleObject(event.get(), kStartTimeoutMs), WAIT_OBJECT_0);

    HWND window = test::waitForProcessWindow(child.id(), kWindowClassName, 1000);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(::IsWindowVisible(window)) << "signalled before the window was shown";

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.waitExit(kStartTimeoutMs), 0u);
}

TEST_F(LauncherProcessTest, AMalformedEventValueSignalsNothing)
{
    UniqueHandle event = test::createInheritableEvent();
    ASSERT_TRUE(event);
    const auto value = reinterpret_cast<std::uintptr_t>(event.get());
    for (const std::wstring& tail : {L"--updated-launcher " + std::to_wstring(value) + L" ",
                                     L"--updated-launcher 0" + std::to_wstring(value) + L"0000000000000000000"}) {
        ChildProcess child;
        ASSERT_TRUE(child.start(launcher_, tail, true));
        HWND window = test::waitForProcessWindow(child.id(), kWindowClassName, kStartTimeoutMs);
        ASSERT_NE(window, nullptr);
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(child.waitExit(kStartTimeoutMs), 0u);
        EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
}

// The prefix's DPI is read when a process starts: the child sees the value
// the test sets, and the test puts 96 back.
class DpiScope {
public:
    explicit DpiScope(DWORD dpi) { set(dpi); }
    ~DpiScope() { set(96); }

private:
    static void set(DWORD dpi)
    {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
        ::RegSetKeyValueW(HKEY_CURRENT_CONFIG, L"Software\\Fonts", L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
    }
};

TEST_F(LauncherProcessTest, ClientAreaFollowsTheSystemDpi)
{
    struct Case {
        DWORD dpi;
        LONG width;
        LONG height;
    };
    for (const Case& c : {Case{96, 1152, 648}, Case{144, 1728, 972}}) {
        DpiScope scope(c.dpi);
        ChildProcess child;
        ASSERT_TRUE(child.start(launcher_, L""));
        HWND window = test::waitForProcessWindow(child.id(), kWindowClassName, kStartTimeoutMs);
        ASSERT_NE(window, nullptr);
        ::Sleep(200);
        RECT client{};
        ::GetClientRect(window, &client);
        EXPECT_EQ(client.right, c.width) << c.dpi;
        EXPECT_EQ(client.bottom, c.height) << c.dpi;
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(child.waitExit(kStartTimeoutMs), 0u);
    }
}

// An interrupted update whose journal cannot be read: the start-up recovery
// fails, and the window opens on the update panel with its message, read the
// way a screen reader reads it.
TEST_F(LauncherProcessTest, AFailedStartUpRecoveryOpensTheUpdatePanelWithItsMessage)
{
    const auto state = install_ / L"AshgroveWarden" / L".launcher-state";
    std::filesystem::create_directories(state);
    std::ofstream(state / L"active", std::ios::binary) << "ashgrovewarden-transaction/1\n";

    ChildProcess child;
    ASSERT_TRUE(child.start(launcher_, L""));
    HWND window = test::waitForProcessWindow(child.id(), kWindowClassName, kStartTimeoutMs);
    ASSERT_NE(window, nullptr);
    // The panel shows the recovery first, its failure once the job ended:
    // the reader reads until the failure's heading is there.
    ChildProcess reader;
    const auto out = install_ / L"tree.txt";
    EXPECT_TRUE(reader.start(test::binDir() / L"automation_reader.exe",
                             std::to_wstring(reinterpret_cast<std::uintptr_t>(window)) + L" \"" + out.wstring() +
                                 L"\" --until 更新未完成"));
    // A reader's first questions load UI Automation in both processes.
    EXPECT_EQ(reader.waitExit(kReaderTimeoutMs + kReaderTimeoutMs), 0u);
    std::ostringstream text;
    text << std::ifstream(out, std::ios::binary).rdbuf();
    const std::string tree = text.str();
    EXPECT_NE(tree.find(" 启动器与游戏更新\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find(" 更新未完成\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find(" 更新恢复记录无效。\n"), std::string::npos) << tree;
    EXPECT_EQ(tree.find(" PC 桌面启动\n"), std::string::npos) << tree;
    // Nothing was changed: the journal waits for a person or a later check.
    std::ostringstream journal;
    journal << std::ifstream(state / L"active", std::ios::binary).rdbuf();
    EXPECT_EQ(journal.str(), "ashgrovewarden-transaction/1\n");

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.waitExit(kStartTimeoutMs), 0u);
}

}  // namespace
}  // namespace aw
