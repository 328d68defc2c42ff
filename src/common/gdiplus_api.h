// The GDI+ flat API with NOMINMAX builds: the C++ wrapper headers that come
// with gdiplus.h expect unqualified min and max.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <algorithm>

namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus

#include <gdiplus.h>

namespace gdip = Gdiplus::DllExports;
