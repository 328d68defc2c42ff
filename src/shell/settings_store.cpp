/*
 * Maps two launcher choices to DWORD values under one HKEY_CURRENT_USER key. Reading starts from
 * the defaults of LauncherSettings and replaces a field only when its value was read; writing
 * compares two snapshots and touches only fields that differ. Both directions bound the numbers.
 */
#include "shell/settings_store.h"

#include "common/unique_resource.h"
#include "shell/message_box.h"
#include "shell/window_state.h"

namespace aw {

namespace {

constexpr DWORD kMaxTransparency = 60;
constexpr DWORD kMaxBackgroundIndex = 3;

bool readDword(const wchar_t* name, DWORD& value)
{
    // Holds the buffer's capacity on entry; the type filter makes the call fail for a value that
    // is not a DWORD.
    DWORD size = sizeof(value);
    return ::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
           ERROR_SUCCESS;
}

bool writeDword(HKEY key, const wchar_t* name, DWORD value)
{
    return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
           ERROR_SUCCESS;
}

}  // namespace

LauncherSettings readLauncherSettings()
{
    LauncherSettings settings;
    DWORD value = 0;
    if (readDword(L"UITransparency", value)) {
        // Compared while still unsigned: 0xFFFFFFFF becomes 60, where casting first would give a
        // negative number.
        settings.uiTransparency = static_cast<int>(value > kMaxTransparency ? kMaxTransparency : value);
    }
    if (readDword(L"BackgroundIndex", value)) {
        // An index out of range falls back to 1 and not to the nearest bound: 7 gives 1, not 3.
        settings.backgroundIndex = value > kMaxBackgroundIndex ? 1 : static_cast<int>(value);
    }
    return settings;
}

bool writeLauncherSettings(const LauncherSettings& previous, const LauncherSettings& next)
{
    if (previous == next) {
        return true;
    }
    UniqueRegKey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                          key.put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool written = true;
    if (previous.uiTransparency != next.uiTransparency) {
        int clamped = next.uiTransparency < 0 ? 0 : next.uiTransparency;
        if (clamped > static_cast<int>(kMaxTransparency)) {
            clamped = static_cast<int>(kMaxTransparency);
        }
        written = writeDword(key.get(), L"UITransparency", static_cast<DWORD>(clamped)) && written;
    }
    if (previous.backgroundIndex != next.backgroundIndex) {
        bool inRange = next.backgroundIndex >= 0 && next.backgroundIndex <= static_cast<int>(kMaxBackgroundIndex);
        // The write stands left of && so that it runs even after the transparency write failed.
        written = writeDword(key.get(), L"BackgroundIndex", static_cast<DWORD>(inRange ? next.backgroundIndex : 1)) &&
                  written;
    }
    return written;
}

void saveSettingsIfChanged(WindowState& state)
{
    if (state.panel != Panel::Settings) {
        return;
    }
    if (!writeLauncherSettings(state.settingsAtOpen, state.settings)) {
        showMessageBox(state.hwnd, L"本次设置已应用，保存设置失败。", MB_ICONERROR);
    }
}

}  // namespace aw
