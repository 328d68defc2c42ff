#pragma once

#include <filesystem>

namespace aw::test {

// The folder of the running test program: the build tree's bin folder,
// where the launcher and the stand-ins are built too.
std::filesystem::path binDir();

std::filesystem::path launcherExe();

}  // namespace aw::test
