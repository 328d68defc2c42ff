/*
 * Derives the tests' paths from the running program's own location, and turns Unix paths into the
 * form Wine gives them on drive Z.
 */
#include "support/test_paths.h"

#include "shell/launcher_main.h"

#include <cstdlib>
#include <string>

namespace aw::test {

std::filesystem::path binDir()
{
    return std::filesystem::path(getLauncherPath()).parent_path();
}

std::filesystem::path launcherExe()
{
    return binDir() / L"AshgroveWardenLauncher.exe";
}

std::filesystem::path hostPath(std::string_view unixPath)
{
    // Relative and empty paths pass through without a drive.
    if (unixPath.empty() || unixPath.front() != '/') {
        return std::filesystem::path(unixPath);
    }
    std::string path = "Z:";
    for (char c : unixPath) {
        path += c == '/' ? '\\' : c;
    }
    return std::filesystem::path(path);
}

std::filesystem::path buildDir()
{
    const char* value = std::getenv("AW_BUILD_DIR");
    // An unset or empty variable falls back to the folder above bin.
    return value != nullptr && *value != '\0' ? hostPath(value) : binDir().parent_path();
}

}  // namespace aw::test
