// The launcher's settings key in the test prefix's real registry.
#pragma once

#include <windows.h>

#include <optional>

namespace aw::test {

// A DWORD value under the settings key, or nothing when it is missing or of
// another type.
std::optional<DWORD> storedSettingsValue(const wchar_t* name);

// Every test that writes settings starts and ends without the key.
void deleteSettingsKey();

}  // namespace aw::test
