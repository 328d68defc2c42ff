#include "update/core/game_process.h"

#include "support/child_process.h"
#include "support/stand_in_game.h"
#include "support/temp_dir.h"
#include "support/test_text.h"
#include "update/core/file_operations.h"

#include <gtest/gtest.h>

#include <cwctype>

namespace aw::update {
namespace {

using test::ChildProcess;
using test::TempDir;

TEST(IsGameImagePath, MatchesBothGameExecutablesHoweverTheirPathIsSpelled)
{
    struct Case {
        const wchar_t* root;
        const wchar_t* image;
        bool expected;
    };
    const Case cases[] = {
        {L"C:\\Games\\Ashgrove", L"C:\\Games\\Ashgrove\\AshgroveWarden.exe", true},
        {L"C:\\Games\\Ashgrove", L"c:\\GAMES\\ashgrove\\ashgrovewarden.EXE", true},
        {L"C:\\Games\\Ashgrove", L"C:/Games/Ashgrove/AshgroveWarden.exe", true},
        {L"C:\\Games\\Ashgrove", L"C:\\Games\\Other\\..\\Ashgrove\\.\\AshgroveWarden.exe", true},
        {L"C:\\Games\\Ashgrove",
         L"C:\\Games\\Ashgrove\\AshgroveWarden\\Binaries\\Win64\\AshgroveWarden-Win64-Shipping.exe", true},
        {L"C:\\Games\\Ashgrove",
         L"C:/games/ashgrove/AshgroveWarden/Binaries/x/../Win64/ASHGROVEWARDEN-WIN64-SHIPPING.exe", true},
        {L"C:\\", L"C:\\AshgroveWarden.exe", true},
        // The right names in the wrong places, and the wrong installation.
        {L"C:\\Games\\Ashgrove", L"C:\\Games\\Ashgrove\\AshgroveWarden-Win64-Shipping.exe", false},
        {L"C:\\Games\\Ashgrove", L"C:\\Games\\Ashgrove\\AshgroveWarden\\Binaries\\Win64\\AshgroveWarden.exe", false},
        {L"C:\\Games\\Ashgrove", L"C:\\Games\\Ashgrove2\\AshgroveWarden.exe", false},
        {L"C:\\Games\\Ashgrove", L"C:\\Games\\Ashgrove\\Sub\\AshgroveWarden.exe", false},
        {L"C:\\Games\\Ashgrove", L"D:\\Games\\Ashgrove\\AshgroveWarden.exe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isGameImagePath(c.root, c.image), c.expected) << c.image;
    }
}

// An install folder with both stand-ins in their places, and a second copy
// of the game elsewhere.
class GameProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = normalizeInstallRoot(install.path().wstring());
        shipping = install / L"AshgroveWarden" / L"Binaries" / L"Win64";
        // The folders have to exist first, since copy_file does not create missing parents.
        std::filesystem::create_directories(shipping);
        std::filesystem::copy_file(test::standInGame(), install / L"AshgroveWarden.exe");
        std::filesystem::copy_file(test::standInGame(L"AshgroveWarden-Win64-Shipping.exe"),
                                   shipping / L"AshgroveWarden-Win64-Shipping.exe");
        std::filesystem::copy_file(test::standInGame(), elsewhere / L"AshgroveWarden.exe");
        std::filesystem::copy_file(test::standInGame(L"AshgroveWarden-Win64-Shipping.exe"),
                                   elsewhere / L"AshgroveWarden-Win64-Shipping.exe");
    }

    TempDir install;
    TempDir elsewhere;
    std::wstring root;
    std::filesystem::path shipping;
};

TEST_F(GameProcess, CountsTheGameRunningFromThisInstallOnly)
{
    // Both executables are already on disk here, so this shows that their presence alone does not
    // count.
    EXPECT_FALSE(isGameRunning(root));
    {
        ChildProcess other;
        ChildProcess otherShipping;
        ASSERT_TRUE(other.start(elsewhere / L"AshgroveWarden.exe", L"-nohmd -dx12"));
        ASSERT_TRUE(otherShipping.start(elsewhere / L"AshgroveWarden-Win64-Shipping.exe", L""));
        EXPECT_FALSE(isGameRunning(root));
    }

    const std::wstring game = (install / L"AshgroveWarden.exe").wstring();
    std::wstring slashed = game;
    for (wchar_t& c : slashed) {
        if (c == L'\\') {
            c = L'/';
        }
    }
    // Two files under five spellings. Only the path given at start varies; the root passed to
    // isGameRunning stays the same.
    const std::wstring programs[] = {
        game,
        aw::test::upper(game),
        slashed,
        (install / L"AshgroveWarden" / L".." / L"AshgroveWarden.exe").wstring(),
        (shipping / L"AshgroveWarden-Win64-Shipping.exe").wstring(),
    };
    for (const std::wstring& program : programs) {
        ChildProcess running;
        ASSERT_TRUE(running.start(program, L"-vr -dx12")) << program;
        EXPECT_TRUE(isGameRunning(root)) << program;
        running.terminate();
        // Without this the next round would prove nothing, as the previous child could still be
        // the one found.
        EXPECT_FALSE(isGameRunning(root)) << program;
    }
}

}  // namespace
}  // namespace aw::update
