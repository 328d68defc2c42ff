/*
 * Decodes the season and headset pictures at first need and keeps the pointers that drawing uses
 * in step with their owners. For a season, slotRecipe notes what still waits, decodeSlot decodes
 * it without touching the interface state, and applyDecodedSlot stores the result; preparePicture
 * runs the three in a row. The pending flags join these steps: they say what to decode and whether
 * a finished result is still wanted. Background slots hold bare pointers into shared pictures
 * owned by the same state, so refreshSlot has to follow a change of owner.
 */
#include "ui/background_pictures.h"

#include "ui/frame_cache.h"
#include "ui/home_screen.h"
#include "ui/interface_state.h"
#include "ui/picture_file.h"

#include <algorithm>
#include <span>

namespace aw {

namespace {

constexpr int kDeviceImageWidth = 625;
constexpr int kDeviceImageHeight = 377;

bool validSlot(int slot) noexcept
{
    return slot >= 0 && slot < 4;
}

// Callers check validSlot first: a negative slot would become a huge index here.
std::size_t at(int slot) noexcept
{
    return static_cast<std::size_t>(slot);
}

SharedPicture decodeBytes(const PictureBytes& bytes)
{
    if (bytes.data == nullptr || bytes.size == 0) {
        return nullptr;
    }
    return decodePicture(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes.data), bytes.size));
}

// The effective slot: the imported picture, anchored in the middle, or the
// built-in one with its own anchor.
void refreshSlot(InterfaceState& state, int slot) noexcept
{
    const SharedPicture& custom = state.customBackgrounds[at(slot)];
    state.backgrounds[at(slot)] = custom ? BackgroundSlot{custom.get(), 0.5f} : state.builtinBackgrounds[at(slot)];
}

}  // namespace

const wchar_t* seasonLabel(int index) noexcept
{
    static constexpr const wchar_t* kLabels[4] = {L"冬", L"春", L"夏", L"秋"};
    // An index out of range takes the nearest label: -1 gives the first one, 7 the last.
    return kLabels[std::clamp(index, 0, 3)];
}

std::wstring importPictureText(int index)
{
    return std::wstring(L"选择") + seasonLabel(index) + L"季图片";
}

DecodedSlot decodeSlot(const SlotRecipe& recipe)
{
    DecodedSlot decoded;
    if (!recipe.customPath.empty()) {
        // Set even when the file does not load, so that applyDecodedSlot stops waiting for it.
        decoded.customRead = true;
        decoded.custom = loadPictureFile(recipe.customPath);
    }
    // When the imported picture decodes, builtinRead stays false and the built-in one goes on
    // waiting, until a restore asks for it.
    if (!decoded.custom && recipe.builtin.data != nullptr) {
        decoded.builtinRead = true;
        decoded.builtin = decodeBytes(recipe.builtin);
    }
    return decoded;
}

bool pictureReady(const InterfaceState& state, int slot) noexcept
{
    if (!validSlot(slot)) {
        return true;
    }
    const PictureSources& sources = state.pictures;
    // A waiting file makes the slot unready even if the built-in picture is decoded, because the
    // file may take its place. An imported picture in memory makes a waiting built-in one
    // irrelevant.
    return !sources.customPending[at(slot)] && (state.customBackgrounds[at(slot)] || !sources.builtinPending[at(slot)]);
}

SlotRecipe slotRecipe(const InterfaceState& state, int slot)
{
    SlotRecipe recipe;
    if (!validSlot(slot)) {
        return recipe;
    }
    const PictureSources& sources = state.pictures;
    if (sources.customPending[at(slot)]) {
        recipe.customPath = customBackgroundPath(state.customBackgroundDir, slot);
    }
    // With a file also waiting, both go into the recipe, so the built-in picture can stand in if
    // the file fails.
    if (sources.builtinPending[at(slot)] && !state.customBackgrounds[at(slot)]) {
        recipe.builtin = sources.builtin[at(slot)];
    }
    return recipe;
}

void applyDecodedSlot(InterfaceState& state, int slot, const SlotRecipe& recipe, const DecodedSlot& decoded)
{
    if (!validSlot(slot)) {
        return;
    }
    PictureSources& sources = state.pictures;
    // The flag is tested again because setCustomBackground may have cleared it since the recipe
    // was made; a late result must not replace the newer choice.
    if (!recipe.customPath.empty() && decoded.customRead && sources.customPending[at(slot)]) {
        // A file that no longer decodes is ignored; it stays on disk until
        // it is restored or replaced.
        sources.customPending[at(slot)] = false;
        state.customBackgrounds[at(slot)] = decoded.custom;
    }
    if (recipe.builtin.data != nullptr && decoded.builtinRead && sources.builtinPending[at(slot)]) {
        sources.builtinPending[at(slot)] = false;
        sources.builtinPictures[at(slot)] = decoded.builtin;
        // The drawn pointer changes together with its owner; shownPicture compares the two.
        state.builtinBackgrounds[at(slot)].image = decoded.builtin.get();
    }
    refreshSlot(state, slot);
}

void preparePicture(InterfaceState& state, int slot)
{
    if (pictureReady(state, slot)) {
        return;
    }
    const SlotRecipe recipe = slotRecipe(state, slot);
    applyDecodedSlot(state, slot, recipe, decodeSlot(recipe));
}

SharedPicture shownPicture(const InterfaceState& state, int slot)
{
    if (!validSlot(slot)) {
        return nullptr;
    }
    if (state.customBackgrounds[at(slot)]) {
        return state.customBackgrounds[at(slot)];
    }
    const SharedPicture& builtin = state.pictures.builtinPictures[at(slot)];
    // An owner is returned only if it holds the very image the slot draws; otherwise the caller
    // gets null rather than a different picture.
    return builtin.get() == state.builtinBackgrounds[at(slot)].image ? builtin : nullptr;
}

void setCustomBackground(InterfaceState& state, FrameCache& cache, int index, SharedPicture picture)
{
    if (!validSlot(index)) {
        return;
    }
    PictureSources& sources = state.pictures;
    // Clearing the flag also makes applyDecodedSlot drop a file result that arrives later.
    sources.customPending[at(index)] = false;
    // Noted now, since the move below empties the parameter.
    const bool restoring = !picture;
    // The new picture is stored before the old one can be freed.
    state.customBackgrounds[at(index)] = std::move(picture);
    if (restoring && sources.builtinPending[at(index)]) {
        // The empty path limits this recipe to the built-in picture.
        const SlotRecipe recipe{{}, sources.builtin[at(index)]};
        applyDecodedSlot(state, index, recipe, decodeSlot(recipe));
    }
    refreshSlot(state, index);
    // A later picture may be allocated where an earlier one was: the layer
    // is redrawn whatever its key says.
    cache.layerKeys[at(index)].stale = true;
}

void applyDevicePicture(InterfaceState& state, SharedPicture picture)
{
    PictureSources& sources = state.pictures;
    // Cleared whatever the outcome, so a picture that fails to decode is not tried again.
    sources.devicePending = false;
    // The order matters: the GDI+ bitmap uses the picture's pixels without copying them, so the
    // pointer and the view go before the picture they depend on is released.
    state.deviceImage = nullptr;
    sources.deviceView.reset();
    sources.devicePicture = std::move(picture);
    const Picture* device = sources.devicePicture.get();
    if (device == nullptr || device->width != kDeviceImageWidth || device->height != kDeviceImageHeight) {
        return;
    }
    // GDI+ only reads these pixels: the picture is drawn from, never onto.
    Gdiplus::GpBitmap* view = nullptr;
    auto* pixels = reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(device->pixels.data()));
    if (gdip::GdipCreateBitmapFromScan0(device->width, device->height, 4 * device->width, PixelFormat32bppPARGB, pixels,
                                        &view) == Gdiplus::Ok &&
        view != nullptr) {
        sources.deviceView.reset(view);
        state.deviceImage = view;
    }
}

void prepareDevicePicture(InterfaceState& state)
{
    if (state.pictures.devicePending) {
        applyDevicePicture(state, decodeBytes(state.pictures.device));
    }
}

bool deviceSpritesWanted(const InterfaceState& state) noexcept
{
    return state.headset.kind == Connected && useDeviceSprites(state.headset.deviceName, true);
}

}  // namespace aw
