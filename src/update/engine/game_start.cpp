#include "update/engine/game_start.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/engine/recovery_job.h"

namespace aw::update {

GameStartPermit holdForGameStart(const std::wstring& installRoot)
{
    InstallLock lock = acquireInstallLock(installRoot, 0);
    if (gameFilesAwaitRecovery(installRoot)) {
        raiseFailure(L"游戏文件等待恢复，请先打开「游戏更新」完成恢复。");
    }
    if (!pathExists(installFilePath(installRoot, "AshgroveWarden.exe", false))) {
        raiseFailure(L"找不到游戏启动文件。请检查游戏更新，或重新解压完整游戏包。");
    }
    return GameStartPermit(std::move(lock));
}

}  // namespace aw::update
