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

// Where the headset card's texts are drawn, for the painter and for the
// window's UI Automation tree alike.
struct HeadsetCardPlaces {
    RectF caption;  // "VR 设备"
    RectF headline;
    RectF statusLine;
};
HeadsetCardPlaces headsetCardPlaces(const RectF& card, float scale) noexcept;

enum DeviceItemKind : int {
    LeftControllerItem,
    HeadsetItem,
    RightControllerItem,
};

// One item of a connected headset's device row.
struct DeviceRowItem {
    DeviceItemKind kind = HeadsetItem;
    const wchar_t* label = L"";  // "左手柄", "头显" or "右手柄"
    int battery = -2;
    float centreX = 0;
    RectF area;  // picture, label, battery figure and bar
};

// The items drawn left to right: the headset always, each controller only
// while its battery is known; the row is centred in the card.
int deviceRowItems(const HeadsetStatus& headset, const RectF& card, float scale, DeviceRowItem (&items)[3]) noexcept;

// The game's title in the footer; zero wide once the desktop launch button
// has reached it.
RectF gameTitleRect(const WindowLayout& layout, float scale) noexcept;
inline constexpr wchar_t kGameTitle[] = L"灰林守望";
inline constexpr wchar_t kHeadsetCardCaption[] = L"VR 设备";

void drawHomeScreen(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const WindowLayout& layout,
                    Gdiplus::GpBitmap* backdrop);
void drawDeviceRow(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const RectF& card);

}  // namespace aw
