// The settings panel: the transparency slider, the season buttons and the
// buttons that import or restore the shown season's picture.
#pragma once

#include "ui/drawing.h"

namespace aw {

struct InterfaceState;
struct WindowLayout;

// The slider's thumb centre for a level 0..60 on the slider's rectangle.
float sliderThumbX(const RectF& slider, int level) noexcept;

// The panel's content, on the card the painter has drawn.
void drawSettingsPanel(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const WindowLayout& layout,
                       Gdiplus::GpBitmap* backdrop);

}  // namespace aw
