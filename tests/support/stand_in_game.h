// Driving the stand-in game of tests/fakes from a test.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace aw::test {

// The stand-in built under one of the two names the launcher knows.
std::filesystem::path standInGame(const wchar_t* name = L"AshgroveWarden.exe");

// What a started stand-in reports about itself.
struct GameRecord {
    std::wstring commandLine;
    std::wstring currentDirectory;
    DWORD processId = 0;
};

// The environment variable through which a stand-in started by this process
// learns where to write its record.
inline constexpr wchar_t kGameRecordVariable[] = L"AW_FAKE_GAME_RECORD";

// False when no record appears within timeoutMs.
bool waitForGameRecord(const std::filesystem::path& file, GameRecord& record, DWORD timeoutMs);

// Closes the stand-in's window and waits for it to end; ends it otherwise.
void closeStandInGame(DWORD processId);

}  // namespace aw::test
