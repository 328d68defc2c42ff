// Draws the whole client area of the launcher window.
#pragma once

#include "common/gdiplus_api.h"

#include <windows.h>

#include <array>
#include <cstdint>

namespace aw {

struct WindowState;
struct FrameCache;

// Composes the frame off screen and copies it with one BitBlt.
void paintWindow(WindowState& state, HDC target);
// The same at a given tick, for callers that control time.
void paintWindowAt(WindowState& state, HDC target, std::uint64_t now);

// The blurred picture glass cards show through: none at level 0, the shown
// layer at rest, the blend of the blurred layers during a crossfade.
Gdiplus::GpBitmap* chooseBackdrop(FrameCache& cache, int level, const std::array<double, 4>& weights) noexcept;

}  // namespace aw
