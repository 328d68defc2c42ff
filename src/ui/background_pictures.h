// The four seasons' pictures, built in or imported, and the headset picture:
// each decoded only when first needed, on the UI thread or by the
// preparation thread.
#pragma once

#include "common/gdiplus_resource.h"
#include "ui/picture.h"

#include <array>
#include <cstddef>
#include <string>

namespace aw {

struct InterfaceState;
struct FrameCache;

struct BackgroundSlot {
    const Picture* image = nullptr;  // not owned
    float anchorX = 0.5f;            // horizontal anchor of the cover crop
};

// The bytes of a picture compiled into the executable; they live as long as
// the process.
struct PictureBytes {
    const void* data = nullptr;
    std::size_t size = 0;

    friend bool operator==(const PictureBytes&, const PictureBytes&) = default;
};

// What is not decoded yet, and the owners of the decoded pictures that are
// not imported ones.
struct PictureSources {
    std::array<PictureBytes, 4> builtin{};
    std::array<SharedPicture, 4> builtinPictures{};
    std::array<bool, 4> builtinPending{};
    std::array<bool, 4> customPending{};  // an imported picture's file waits to be read
    PictureBytes device;
    SharedPicture devicePicture;
    GdipImage deviceView;  // GDI+'s view of devicePicture's pixels, for the sprites
    bool devicePending = false;
};

// The waiting pictures of one slot, as any thread can decode them.
struct SlotRecipe {
    std::wstring customPath;  // empty: no imported picture file to read
    PictureBytes builtin;     // empty: the built-in picture is not wanted

    bool empty() const noexcept { return customPath.empty() && builtin.data == nullptr; }
    friend bool operator==(const SlotRecipe&, const SlotRecipe&) = default;
};

struct DecodedSlot {
    bool customRead = false;
    SharedPicture custom;
    bool builtinRead = false;
    SharedPicture builtin;
};

// The season label of a background index: "冬", "春", "夏" or "秋".
const wchar_t* seasonLabel(int index) noexcept;

// "选择" + the season label + "季图片": the import button's text and the
// picture dialog's title.
std::wstring importPictureText(int index);

// The imported picture when its file decodes, else the built-in one.
DecodedSlot decodeSlot(const SlotRecipe& recipe);

// Slot i's picture is known: nothing waits to be decoded for what it shows.
bool pictureReady(const InterfaceState& state, int slot) noexcept;
SlotRecipe slotRecipe(const InterfaceState& state, int slot);

// Takes in what was decoded for a recipe, as far as the slot still waits for it.
void applyDecodedSlot(InterfaceState& state, int slot, const SlotRecipe& recipe, const DecodedSlot& decoded);

// Decodes slot i's waiting pictures now, on this thread.
void preparePicture(InterfaceState& state, int slot);

// The owner of the picture slot i shows, or null.
SharedPicture shownPicture(const InterfaceState& state, int slot);

// Replaces slot i's imported picture (none restores the built-in one, decoded
// now if it was not yet) and marks the slot's layers for redrawing.
void setCustomBackground(InterfaceState& state, FrameCache& cache, int index, SharedPicture picture);

// The headset picture: the sprites are cut from it only when it is 625 x 377.
void applyDevicePicture(InterfaceState& state, SharedPicture picture);
void prepareDevicePicture(InterfaceState& state);
// The headset card shows the sprites only for a connected PICO 4 Ultra.
bool deviceSpritesWanted(const InterfaceState& state) noexcept;

}  // namespace aw
