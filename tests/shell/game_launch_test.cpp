#include "shell/game_launch.h"

#include "shell/message_box.h"
#include "support/stand_in_game.h"
#include "support/temp_dir.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/install_lock.h"
#include "update/engine/update_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace aw {
namespace {

using aw::update::normalizeInstallRoot;

using test::TempDir;
using test::writeFile;

constexpr wchar_t kAwaitingRecovery[] = L"游戏文件等待恢复，请先打开「游戏更新」完成恢复。";

// A named mutex lets the thread that owns it in again, so a lock left behind
// by the launch is only seen from another thread.
bool lockFreeForOthers(const std::wstring& root)
{
    bool taken = false;
    std::thread other([&] {
        // An exception that leaves a thread's function ends the whole process, so Failure is
        // caught here and leaves taken false.
        try {
            taken = aw::update::acquireInstallLock(root, 0).held();
        } catch (const aw::update::Failure&) {
        }
    });
    // The thread writes taken by reference, so it must have ended before the value is read.
    other.join();
    return taken;
}

// A real window to own the boxes, never shown.
class OwnerWindow {
public:
    OwnerWindow()
        : window_(::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr))
    {
    }
    ~OwnerWindow() { ::DestroyWindow(window_); }
    // A copy would destroy the same window a second time.
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND get() const { return window_; }

private:
    HWND window_;
};

class GameLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The constructor can't fail a test, so window creation is checked here; a fatal failure
        // in SetUp skips the test body.
        ASSERT_NE(owner.get(), nullptr);
        setMessageBoxObserver([this](const MessageBoxCall& call) {
            boxes.push_back(call);
            return IDOK;
        });
        ::SetEnvironmentVariableW(test::kGameRecordVariable, record.c_str());
    }
    void TearDown() override
    {
        // The observer captures this fixture and must be gone before the fixture is destroyed.
        setMessageBoxObserver({});
        ::SetEnvironmentVariableW(test::kGameRecordVariable, nullptr);
    }

    // An install folder with the stand-in game in it.
    void makeInstall(const TempDir& dir, bool withGame = true)
    {
        // The trailing backslash lets a file name be appended directly, as the expected command
        // line does. The lock and the expected working directory use the normalized installRoot
        // instead.
        installDir = dir.path().wstring() + L"\\";
        controller.installRoot = normalizeInstallRoot(installDir);
        if (withGame) {
            std::filesystem::copy_file(test::standInGame(), dir / L"AshgroveWarden.exe");
        }
    }

    void expectOneBox(const std::wstring& text)
    {
        // Fatal, because boxes[0] must not be read from an empty vector; it ends only this helper,
        // and the calling test goes on.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, owner.get());
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].caption, kLauncherCaption);
        EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONERROR));
    }

    TempDir records;
    // Built from records, so it must stay declared after it: members are initialized in
    // declaration order.
    std::filesystem::path record = records / L"game-record.txt";
    OwnerWindow owner;
    std::vector<MessageBoxCall> boxes;
    aw::update::UpdateController controller;
    std::wstring installDir;
};

TEST_F(GameLaunch, StartsTheGameInTheChosenModeAndLetsTheLockGo)
{
    TempDir dir;
    makeInstall(dir);
    // A finished install waiting to be tidied does not hold the game back.
    writeFile(dir / L"AshgroveWarden" / L".launcher-state" / L"committed", "journal");

    for (bool vr : {false, true}) {
        SCOPED_TRACE(vr ? "vr" : "desktop");
        // Without this, the vr round could read the record left by the desktop round.
        std::filesystem::remove(record);
        ASSERT_TRUE(launchGame(controller, owner.get(), installDir, vr));
        EXPECT_TRUE(boxes.empty());

        test::GameRecord game;
        ASSERT_TRUE(test::waitForGameRecord(record, game, 20000));
        EXPECT_EQ(game.commandLine,
                  L"\"" + installDir + L"AshgroveWarden.exe\" " + (vr ? L"-vr -dx12" : L"-nohmd -dx12"));
        EXPECT_EQ(game.currentDirectory, controller.installRoot);
        // The running game does not keep updates out.
        EXPECT_TRUE(lockFreeForOthers(controller.installRoot));
        test::closeStandInGame(game.processId);
    }
}

TEST_F(GameLaunch, RefusesWithAMessageBox)
{
    struct Case {
        const char* name;
        bool withGame;
        std::function<void(const TempDir&)> prepare;
        std::wstring expected;
    };
    // The first three cases have a startable game, so only the marker file can cause the refusal.
    // The last two leave it out: one folder stays empty, the other gets a text file under the
    // game's name, which Windows rejects with 193, ERROR_BAD_EXE_FORMAT.
    const Case cases[] = {
        {"install interrupted before its commit", true,
         [](const TempDir& dir) { writeFile(dir / L"AshgroveWarden" / L".launcher-state" / L"active", "j"); },
         kAwaitingRecovery},
        {"an older launcher's committed install", true,
         [](const TempDir& dir) { writeFile(dir / L".ashgrove-update" / L"committed", "j"); }, kAwaitingRecovery},
        {"an older launcher's interrupted install", true,
         [](const TempDir& dir) { writeFile(dir / L".ashgrove-update" / L"active", "j"); }, kAwaitingRecovery},
        {"no game", false, [](const TempDir&) {}, L"找不到游戏启动文件。请检查游戏更新，或重新解压完整游戏包。"},
        {"a game file that is no program", false,
         [](const TempDir& dir) { writeFile(dir / L"AshgroveWarden.exe", "not a program"); },
         L"无法启动游戏。Windows 错误代码 193。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, and expectOneBox counts from zero.
        boxes.clear();
        TempDir dir;
        makeInstall(dir, c.withGame);
        c.prepare(dir);
        EXPECT_FALSE(launchGame(controller, owner.get(), installDir, false));
        expectOneBox(c.expected);
        EXPECT_FALSE(std::filesystem::exists(record));
        // A refusal keeps no lock either.
        EXPECT_TRUE(lockFreeForOthers(controller.installRoot));
    }
}

TEST_F(GameLaunch, RefusesWhileAnUpdateHoldsTheInstallFolder)
{
    TempDir dir;
    makeInstall(dir);
    // A named mutex lets its owning thread in again, so the update's hold
    // lives on a thread of its own.
    UniqueHandle held(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread update([&] {
        aw::update::InstallLock lock = aw::update::acquireInstallLock(controller.installRoot, 0);
        ::SetEvent(held.get());
        ::WaitForSingleObject(done.get(), 30000);
    });
    // The launch may only be tried once the other thread has the lock, or it could win the race
    // and start the game.
    ASSERT_EQ(::WaitForSingleObject(held.get(), 10000), WAIT_OBJECT_0);

    EXPECT_FALSE(launchGame(controller, owner.get(), installDir, true));
    expectOneBox(L"此游戏目录已有启动或更新任务，稍后重试。");
    EXPECT_FALSE(std::filesystem::exists(record));

    ::SetEvent(done.get());
    // The thread uses held, done and controller by reference, so it has to end before they are
    // destroyed.
    update.join();
}

}  // namespace
}  // namespace aw
