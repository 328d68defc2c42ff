#pragma once

#include <filesystem>
#include <string_view>

namespace aw::test {

// The folder of the running test program: the build tree's bin folder,
// where the launcher and the stand-ins are built too.
std::filesystem::path binDir();

std::filesystem::path launcherExe();

// A Unix path as this Wine process sees it ("/work/x" is "Z:\work\x").
std::filesystem::path hostPath(std::string_view unixPath);

// The build tree the tests run from (AW_BUILD_DIR), as this process sees it.
std::filesystem::path buildDir();

}  // namespace aw::test
