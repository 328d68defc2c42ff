#include "support/stand_in_game.h"

#include "common/unique_resource.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_text.h"

#include <sstream>

namespace aw::test {

std::filesystem::path standInGame(const wchar_t* name)
{
    return binDir().parent_path() / L"fakes" / name;
}

bool waitForGameRecord(const std::filesystem::path& file, GameRecord& record, DWORD timeoutMs)
{
    // The game renames its record into place, yet under load a read has come
    // back short; a record counts only once all three lines are there.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    // The file is tried before the clock is checked, so even a timeout of 0 gets one attempt.
    for (;;) {
        if (std::filesystem::exists(file)) {
            const std::string content = readFile(file);
            std::istringstream lines(content);
            std::string commandLine;
            std::string directory;
            std::string processId;
            // The digit check keeps std::stoul from throwing on text that is no number, and record
            // stays untouched until the whole content has passed.
            if (std::getline(lines, commandLine) && std::getline(lines, directory) && std::getline(lines, processId) &&
                !processId.empty() && processId.find_first_not_of("0123456789") == std::string::npos) {
                record.commandLine = wide(commandLine);
                record.currentDirectory = wide(directory);
                record.processId = static_cast<DWORD>(std::stoul(processId));
                return true;
            }
        }
        if (::GetTickCount64() >= deadline) {
            return false;
        }
        ::Sleep(20);
    }
}

void closeStandInGame(DWORD processId)
{
    // While this handle is open the process id cannot be given to another process, so the window
    // search and the waits concern the same one.
    UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId));
    if (!process) {
        return;
    }
    if (HWND window = waitForProcessWindow(processId, L"AshgroveWardenStandIn", 5000)) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (::WaitForSingleObject(process.get(), 5000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 99);
        ::WaitForSingleObject(process.get(), 5000);
    }
}

}  // namespace aw::test
