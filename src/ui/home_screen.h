// The home screen: the headset card, the corner buttons, the update button
// and the footer with the launch buttons.
#pragma once

#include "ui/drawing.h"
#include "vr/headset_status.h"

#include <string>
#include <string_view>

namespace aw {

struct InterfaceState;
struct WindowLayout;

struct HeadsetCardText {
    std::wstring headline;
    std::wstring statusLine;
    Argb statusColour = WarningAmber;
};

HeadsetCardText headsetCardText(const HeadsetStatus& status);

// "PICO 4 Ultra" at the start of the name, any letter case, and a picture.
bool useDeviceSprites(std::wstring_view deviceName, bool haveDeviceImage) noexcept;

// "—" when unknown or inactive, else the percent.
std::wstring batteryText(int battery);

void drawHomeScreen(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const WindowLayout& layout,
                    Gdiplus::GpBitmap* backdrop);
void drawDeviceRow(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const RectF& card);

}  // namespace aw
