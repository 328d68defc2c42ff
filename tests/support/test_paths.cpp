#include "support/test_paths.h"

#include "shell/launcher_main.h"

namespace aw::test {

std::filesystem::path binDir()
{
    return std::filesystem::path(getLauncherPath()).parent_path();
}

std::filesystem::path launcherExe()
{
    return binDir() / L"AshgroveWardenLauncher.exe";
}

}  // namespace aw::test
