// Draws the whole client area of the launcher window.
#pragma once

#include "common/gdiplus_api.h"

#include <windows.h>

#include <array>
#include <cstdint>

namespace aw {

struct InterfaceState;
struct FrameCache;
struct FontCache;

// Brings the frame up to date off screen, at tick now, and copies it with
// one BitBlt. The state is only read; the caches are the painter's own. The
// foreground is redrawn only after markContentChanged or a new size or DPI,
// the frame recomposed only when that or the blend weights changed. Layers
// the frame shows are drawn now if they are not ready.
void paintWindowAt(const InterfaceState& state, FrameCache& frames, FontCache& fonts, HDC target, std::uint64_t now);

// Everything drawn straight into the frame, cards over the blended layers:
// what the cached composition must look like, and the way to paint when the
// foreground cannot be made. The surfaces must be valid.
void composeFrameDirect(const InterfaceState& state, FrameCache& frames, FontCache& fonts, std::uint64_t now);

// The blurred picture glass cards show through: none at level 0, the shown
// layer at rest, the blend of the blurred layers during a crossfade.
Gdiplus::GpBitmap* chooseBackdrop(FrameCache& cache, int level, const std::array<double, 4>& weights) noexcept;

}  // namespace aw
