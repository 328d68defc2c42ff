// Probe mode ("--openxr-probe"): asks the OpenXR runtime, through the loader
// shipped in the install tree, for a head-mounted system and, for the PICO
// streaming application's runtime, that application too. Reports through the
// exit code and, when connected, one line on standard output.
#pragma once

#include "vr/headset_status.h"

#include <string>

namespace aw {

inline constexpr wchar_t kOpenXrLoaderPath[] = L"Engine\\Binaries\\ThirdParty\\OpenXR\\win64\\openxr_loader.dll";

// Returns the status kind (0 to 4) as the process exit code.
int runHeadsetProbe(const std::wstring& installDir);

// installDir ends with a separator.
HeadsetStatus queryOpenXrSystem(const std::wstring& installDir);

}  // namespace aw
