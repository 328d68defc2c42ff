// Pictures compiled into the executable, decoded by GDI+ from memory.
#pragma once

#include "common/gdiplus_resource.h"

namespace aw {

// The stream must outlive its image: members are released image first.
struct ResourceImage {
    ComPtr<IStream> stream;
    GdipImage image;
};

// An empty ResourceImage when any step fails.
ResourceImage loadResourceImage(HINSTANCE instance, int resourceId);

}  // namespace aw
