/*
 * Records where each picture can be loaded from and which ones still wait to be decoded, without
 * decoding anything. One index means the same season in the built-in table, the pending flags and
 * the custom file paths, so their order must stay in step.
 */
#include "shell/picture_sources.h"

#include "shell/resource_image.h"
#include "shell/window_state.h"
#include "ui/picture_file.h"

#include <array>

namespace aw {

namespace {

struct BuiltinBackground {
    int resourceId;
    float anchorX;
};
// By background index: winter, spring, summer, autumn.
constexpr std::array<BuiltinBackground, 4> kBuiltinBackgrounds{{{101, 0.6f}, {103, 0.5f}, {104, 0.64f}, {105, 0.42f}}};
constexpr int kDeviceImageResource = 102;

}  // namespace

void findPictures(HINSTANCE instance, WindowState& state, const std::wstring& customBackgroundDir)
{
    PictureSources& sources = state.pictures;
    for (std::size_t i = 0; i < kBuiltinBackgrounds.size(); ++i) {
        sources.builtin[i] = loadResourceBytes(instance, kBuiltinBackgrounds[i].resourceId);
        // A missing resource has null data and is not marked pending, so nobody waits for a
        // picture that cannot come.
        sources.builtinPending[i] = sources.builtin[i].data != nullptr;
        state.builtinBackgrounds[i] = BackgroundSlot{nullptr, kBuiltinBackgrounds[i].anchorX};
    }
    // Copied after the loop, so the shown slots start with the built-in anchors and no picture
    // yet.
    state.backgrounds = state.builtinBackgrounds;
    sources.device = loadResourceBytes(instance, kDeviceImageResource);
    sources.devicePending = sources.device.data != nullptr;

    state.customBackgroundDir = customBackgroundDir;
    for (int slot = 0; slot < 4; ++slot) {
        const std::wstring path = customBackgroundPath(state.customBackgroundDir, slot);
        // Tests only that the file exists, not that it decodes.
        sources.customPending[static_cast<std::size_t>(slot)] =
            !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
}

}  // namespace aw
