// The VR connection tutorial: how to connect the headset by cable or by
// Wi-Fi through the streaming application. Static text.
#pragma once

#include "ui/drawing.h"

namespace aw {

// The panel's content on its card; the painter adds the close button.
void drawTutorialPanel(Gfx& gfx, FontCache& fonts, float scale, const RectF& panel, Gdiplus::GpBitmap* backdrop,
                       int level);

}  // namespace aw
