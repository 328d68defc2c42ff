/*
 * Hands out GDI+ fonts by id and scale, creating each on first request and keeping it in the
 * caller's cache until the scale changes. A request multiplies the table's pixel size by the
 * scale, then tries one face after another until a font is made. The cache keeps ownership of the
 * returned pointer, so a call with another scale ends its life.
 */
#include "ui/font_cache.h"

#include <cstddef>

namespace aw {

using namespace Gdiplus;

namespace {

struct FontFace {
    float size;
    const wchar_t* face;
};

// Indexed by the FontId value, so the rows must keep the enum's order: index 4 is Headline23 at 23
// pixels.
constexpr std::array<FontFace, kFontCount> kFontFaces{{
    {13.0f, L"Microsoft YaHei UI"},
    {14.0f, L"Microsoft YaHei UI"},
    {15.0f, L"Microsoft YaHei UI"},
    {17.0f, L"Microsoft YaHei UI"},
    {23.0f, L"Microsoft YaHei UI"},
    {22.0f, L"Segoe UI"},
    {26.0f, L"Microsoft YaHei UI"},
    {37.0f, L"Microsoft YaHei UI Light"},
}};

GdipFontFamily fontFamily(const wchar_t* face) noexcept
{
    GdipFontFamily family;
    if (face != nullptr) {
        gdip::GdipCreateFontFamilyFromName(face, nullptr, family.put());
    }
    if (!family) {
        // An installed but different face would change the look more than
        // the system's generic one; the generic face is the first fallback.
        gdip::GdipGetGenericFontFamilySansSerif(family.put());
    }
    return family;
}

GdipFont createFont(const wchar_t* face, float pixels) noexcept
{
    GdipFont font;
    GdipFontFamily family = fontFamily(face);
    if (family) {
        gdip::GdipCreateFont(family.get(), pixels, FontStyleRegular, UnitPixel, font.put());
    }
    return font;
}

}  // namespace

GpFont* getFont(FontCache& cache, FontId id, float scale)
{
    // Any change of scale drops all the fonts, because a slot doesn't record its own size. Body14
    // at scale 1.5 is made at 21 pixels.
    if (scale != cache.scale) {
        for (GdipFont& font : cache.fonts) {
            font.reset();
        }
        cache.scale = scale;
    }
    const int index = static_cast<int>(id);
    if (index < 0 || index >= kFontCount) {
        return nullptr;
    }
    GdipFont& slot = cache.fonts[static_cast<std::size_t>(index)];
    if (!slot) {
        const float pixels = kFontFaces[static_cast<std::size_t>(index)].size * scale;
        slot = createFont(kFontFaces[static_cast<std::size_t>(index)].face, pixels);
        // fontFamily already replaces a face it can't find, so this retry and the next run only
        // when the font itself could not be made.
        if (!slot && (id == Title37 || id == Figure22)) {
            slot = createFont(L"Microsoft YaHei UI", pixels);
        }
        if (!slot) {
            slot = createFont(nullptr, pixels);
        }
    }
    return slot.get();
}

}  // namespace aw
