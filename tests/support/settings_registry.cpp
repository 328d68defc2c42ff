/*
 * Reads single DWORD values from the current user's settings key and deletes that key with
 * everything below it; a failed read gives no value.
 */
#include "support/settings_registry.h"

#include "shell/settings_store.h"

namespace aw::test {

std::optional<DWORD> storedSettingsValue(const wchar_t* name)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

void deleteSettingsKey()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
}

}  // namespace aw::test
