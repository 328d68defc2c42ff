#pragma once

#include <string>

namespace aw {

// Probe mode: queries the VR runtime and returns the status kind as the
// process exit code.
int runHeadsetProbe(const std::wstring& installDir);

}  // namespace aw
