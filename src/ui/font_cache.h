// The painter's fonts, created once per size and style.
#pragma once

#include "common/gdiplus_resource.h"

#include <array>

namespace aw {

enum FontId : int {
    Caption13 = 0,
    Body14 = 1,
    Button15 = 2,
    Label17 = 3,
    Headline23 = 4,
    Figure22 = 5,
    Heading26 = 6,
    Title37 = 7,
};

inline constexpr int kFontCount = 8;

struct FontCache {
    float scale = 0.0f;  // fonts below were made for this scale
    std::array<GdipFont, kFontCount> fonts{};

    FontCache() = default;
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;
};

// Null when no face at all can be created.
Gdiplus::GpFont* getFont(FontCache& cache, FontId id, float scale);

}  // namespace aw
