/*
 * Starts the game process and turns a refusal or failure into a message box and a false result.
 * launchGame first obtains a permit from the update engine, then calls startGameProcess while
 * holding it. A Failure thrown on the way is caught there, while a failed process creation is
 * reported where it happens.
 */
#include "shell/game_launch.h"

#include "common/unique_resource.h"
#include "shell/message_box.h"
#include "ui/failure_text.h"
#include "update/core/failure.h"
#include "update/engine/game_start.h"
#include "update/engine/update_controller.h"

#include <vector>

namespace aw {

using namespace aw::update;

bool launchGame(UpdateController& controller, HWND owner, const std::wstring& installDir, bool vr)
{
    try {
        // Let go once the process exists, not when the game ends.
        const GameStartPermit permit = holdForGameStart(controller.installRoot);
        return startGameProcess(owner, installDir, vr);
    } catch (const Failure& failure) {
        showMessageBox(owner, failureText(failure), MB_ICONERROR);
        return false;
    }
}

bool startGameProcess(HWND owner, const std::wstring& installDir, bool vr)
{
    const std::wstring application = installDir + kGameExecutableName;
    const std::wstring commandLine = L"\"" + application + L"\" " + (vr ? L"-vr -dx12" : L"-nohmd -dx12");
    // CreateProcessW may write into the command line.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    // The copied range has no terminator of its own.
    buffer.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(application.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, installDir.c_str(),
                          &startup, &created)) {
        // Read at once, before another call can overwrite it.
        const DWORD error = ::GetLastError();
        showMessageBox(owner, L"无法启动游戏。Windows 错误代码 " + std::to_wstring(error) + L"。", MB_ICONERROR);
        return false;
    }
    // Closing these handles does not end the game.
    UniqueHandle process(created.hProcess);
    UniqueHandle thread(created.hThread);
    return true;
}

}  // namespace aw
