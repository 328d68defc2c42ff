// The painter's fonts, created once per size and style.
#pragma once

namespace aw {

struct FontCache {
    FontCache() = default;
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;
};

}  // namespace aw
