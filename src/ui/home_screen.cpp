/*
 * Paints the home screen from the interface state and an already computed layout. The words and
 * rectangles come from small functions that draw nothing, so they can be asked for without
 * painting; the drawing functions call them and pass the results to the toolkit. Design lengths
 * are multiplied by DPI / 96. Painting runs back to front, each glass panel before the texts and
 * buttons that lie on it, and the device row is added only for a connected headset.
 */
#include "ui/home_screen.h"

#include "ui/control_labels.h"
#include "ui/interface_state.h"
#include "ui/layout.h"

#include <algorithm>

namespace aw {

using namespace Gdiplus;

namespace {

// The top byte is alpha: 0x7D is 125 of 255, so about half of the card shows through the line. The
// battery track below is a little fainter at 0x6F, 111 of 255.
constexpr Argb kSeparator = 0x7D72909A;
constexpr Argb kBatteryTrack = 0x6F859FA3;
constexpr std::wstring_view kSpriteDevicePrefix = L"PICO 4 Ultra";

struct SpriteRect {
    int x, y, w, h;
};

// Where the device picture keeps each item, in its own pixels.
constexpr SpriteRect kLeftControllerSprite{71, 156, 77, 112};
// All three sprites are 112 pixels high, so drawSprite shrinks them by the same factor, 70 / 112 =
// 0.625, and their relative sizes stay true. A new picture needs these rectangles measured again.
constexpr SpriteRect kHeadsetSprite{237, 156, 212, 112};
constexpr SpriteRect kRightControllerSprite{513, 157, 78, 112};
// Used as both ends of the colour key, so only pixels of exactly this colour become transparent.
constexpr ARGB kSpriteBackground = 0xFF1F1F1F;

// Folds a to z only and returns anything else unchanged. That is enough for a prefix made of ASCII
// characters, and it does not depend on the locale.
wchar_t foldAscii(wchar_t c) noexcept
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Draws one item 70 units high, centred on cx, with the width following the source's proportions:
// the 212 x 112 headset becomes 132.5 x 70 at scale 1.
void drawSprite(Gfx& gfx, GpImage* picture, const SpriteRect& source, float cx, float top, float s)
{
    const float height = 70.0f * s;
    const float width = static_cast<float>(source.w) * 70.0f / static_cast<float>(source.h) * s;
    GdipImageAttributes attributes;
    gfx.note(gdip::GdipCreateImageAttributes(attributes.put()));
    // Without attributes the picture is still drawn, but its background colour stays visible.
    if (attributes) {
        gfx.note(gdip::GdipSetImageAttributesColorKeys(attributes.get(), ColorAdjustTypeDefault, TRUE,
                                                       kSpriteBackground, kSpriteBackground));
    }
    gfx.note(gdip::GdipSetInterpolationMode(gfx.get(), InterpolationModeHighQualityBilinear));
    gfx.note(gdip::GdipDrawImageRectRect(gfx.get(), picture, cx - width / 2.0f, top, width, height,
                                         static_cast<float>(source.x), static_cast<float>(source.y),
                                         static_cast<float>(source.w), static_cast<float>(source.h), UnitPixel,
                                         attributes.get(), nullptr, nullptr));
    // The mode found on entry is not saved: after this call the graphics object is left at nearest
    // neighbour, and later image drawing depends on that.
    gfx.note(gdip::GdipSetInterpolationMode(gfx.get(), InterpolationModeNearestNeighbor));
}

// Stands in for a controller when the device picture is not used. `h` is the glyph's top; the
// strokes reach down to about h + 31 units, which keeps them above the label.
void drawControllerGlyph(Gfx& gfx, float cx, float h, float s)
{
    GdipPen pen;
    gfx.note(gdip::GdipCreatePen1(static_cast<ARGB>(PrimaryText), 2.0f * s, UnitPixel, pen.put()));
    if (!gfx || !pen) {
        return;
    }
    gfx.note(gdip::GdipDrawEllipse(gfx.get(), pen.get(), cx - 9 * s, h + 2 * s, 18 * s, 14 * s));
    gfx.note(gdip::GdipDrawLine(gfx.get(), pen.get(), cx - 6 * s, h + 15 * s, cx - 11 * s, h + 30 * s));
    gfx.note(gdip::GdipDrawLine(gfx.get(), pen.get(), cx + 4 * s, h + 15 * s, cx - 5 * s, h + 31 * s));
}

}  // namespace

// Only a connected headset shows its own name; the other states put a fixed text in the headline.
// Detecting is the one state in a neutral colour, since it is neither a success nor a problem.
HeadsetCardText headsetCardText(const HeadsetStatus& status)
{
    switch (status.kind) {
    case Connected: {
        // A link that is neither USB nor Wi-Fi still counts as connected; only the wording admits
        // that its type is unknown.
        const wchar_t* line = status.connection == UsbLink    ? L"有线（USB） · 已连接"
                              : status.connection == WifiLink ? L"无线（Wi-Fi） · 已连接"
                                                              : L"已连接 · 方式未知";
        return {status.deviceName, line, AccentGreen};
    }
    case NotConnected:
        return {L"未知", L"未连接", WarningAmber};
    case RuntimeUnavailable:
        return {L"打开串流软件后刷新", L"运行时不可用", WarningAmber};
    case Undetectable:
        return {L"未知", L"无法检测", WarningAmber};
    case Unconfirmed:
        return {L"未知", L"未确认连接", WarningAmber};
    case TimedOut:
        return {L"未知", L"检测超时", WarningAmber};
    case Detecting:
        return {L"正在查询头显", L"检测中", SecondaryText};
    }
    return {L"未知", L"", WarningAmber};
}

// Compares only the first 12 characters, so "pico 4 ultra" with anything after it matches.
bool useDeviceSprites(std::wstring_view deviceName, bool haveDeviceImage) noexcept
{
    // The length test must come first: it keeps deviceName[i] in range in the loop, and a short
    // name such as "PICO 4" is refused here.
    if (!haveDeviceImage || deviceName.size() < kSpriteDevicePrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kSpriteDevicePrefix.size(); ++i) {
        if (foldAscii(deviceName[i]) != foldAscii(kSpriteDevicePrefix[i])) {
            return false;
        }
    }
    return true;
}

// Any negative value counts as unknown, while 0 is a real reading and gives "0%". Values above 100
// are printed as they are; only the bar is capped.
std::wstring batteryText(int battery)
{
    if (battery < 0) {
        return L"—";
    }
    return std::to_wstring(battery) + L"%";
}

// The lines stack without overlap at 13 to 41, 43 to 82 and 86 to 110 units below the card's top,
// clear of the separator at 118. The status line starts at 35 to leave room for the dot, which
// ends at 28.
HeadsetCardPlaces headsetCardPlaces(const RectF& C, float s) noexcept
{
    return HeadsetCardPlaces{RectF{C.x + 20 * s, C.y + 13 * s, 200 * s, 28 * s},
                             RectF{C.x + 20 * s, C.y + 43 * s, C.w - 40 * s, 39 * s},
                             RectF{C.x + 35 * s, C.y + 86 * s, 375 * s, 24 * s}};
}

// Returns how many entries were filled, 1 to 3; entries beyond that are left untouched, so callers
// must stop at the count. The order of the three blocks is the order on screen.
int deviceRowItems(const HeadsetStatus& headset, const RectF& C, float s, DeviceRowItem (&items)[3]) noexcept
{
    int count = 0;
    int controllers = 0;
    if (headset.leftControllerBattery >= 0) {
        items[count++] = {LeftControllerItem, L"左手柄", headset.leftControllerBattery, 0, {}};
        ++controllers;
    }
    items[count++] = {HeadsetItem, L"头显", headset.headsetBattery, 0, {}};
    if (headset.rightControllerBattery >= 0) {
        items[count++] = {RightControllerItem, L"右手柄", headset.rightControllerBattery, 0, {}};
        ++controllers;
    }
    // Centres are 132 units apart, so each controller moves the start left by half a step. With
    // two, the centres lie at -132, 0 and 132 from the card's middle; with one, at -66 and 66;
    // with none, at 0.
    float cx = C.x + C.w / 2.0f - static_cast<float>(controllers) * 66.0f * s;
    for (int i = 0; i < count; ++i, cx += 132.0f * s) {
        items[i].centreX = cx;
        // At 128 units wide in steps of 132, neighbouring areas keep a gap of 4. The height ends
        // at 260, the lower edge of the battery bar.
        items[i].area = RectF{cx - 64 * s, C.y + 125 * s, 128 * s, 135 * s};
    }
    return count;
}

RectF gameTitleRect(const WindowLayout& layout, float s) noexcept
{
    const RectF& F = layout.footer;
    const float titleLeft = F.x + 82 * s;
    // Stops 18 units short of the desktop button. At scale 1, with the title starting at 122, a
    // button at 600 leaves 460; a button at 130 would give -10, which the clamp turns into 0.
    return RectF{titleLeft, F.y, std::max(layout.control(DesktopLaunchButton).x - titleLeft - 18 * s, 0.0f), F.h};
}

// Draws within the card at offsets that must agree with the area set in deviceRowItems: picture
// from 125, label at 205, figure at 224, bar at 256.
void drawDeviceRow(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const RectF& C)
{
    const float s = static_cast<float>(state.dpi) / 96.0f;
    const HeadsetStatus& headset = state.headset;

    drawLine(gfx, C.x + 17 * s, C.y + 118 * s, C.x + C.w - 17 * s, C.y + 118 * s, kSeparator, 1.0f * s);

    DeviceRowItem items[3];
    const int count = deviceRowItems(headset, C, s, items);
    // Decided once for the whole row, so photographed items and drawn glyphs are not mixed.
    const bool sprites = useDeviceSprites(headset.deviceName, state.deviceImage != nullptr);
    const float h = C.y + 144.0f * s;
    for (int i = 0; i < count; ++i) {
        const DeviceRowItem& item = items[i];
        const float cx = item.centreX;
        if (sprites) {
            const SpriteRect& sprite = item.kind == LeftControllerItem ? kLeftControllerSprite
                                       : item.kind == HeadsetItem      ? kHeadsetSprite
                                                                       : kRightControllerSprite;
            drawSprite(gfx, state.deviceImage, sprite, cx, C.y + 125.0f * s, s);
        } else if (item.kind == HeadsetItem) {
            // The icon's box is 18 units of 2 * s, that is 36 * s wide, so starting 18 * s to the
            // left centres it on cx.
            drawIcon(gfx, VrIcon, cx - 18.0f * s, h, 2.0f * s, PrimaryText);
        } else {
            drawControllerGlyph(gfx, cx, h, s);
        }

        drawText(gfx, fonts, s, item.label, Caption13, RectF{cx - 64 * s, C.y + 205 * s, 128 * s, 19 * s},
                 SecondaryText, AlignCentre, false);
        // The string from batteryText is a temporary; it lives until the call returns, which is as
        // long as the view passed to drawText needs it.
        drawText(gfx, fonts, s, batteryText(item.battery), Figure22, RectF{cx - 64 * s, C.y + 224 * s, 128 * s, 30 * s},
                 PrimaryText, AlignCentre, false);

        const RectF track{cx - 48 * s, C.y + 256 * s, 96 * s, 4 * s};
        fillRoundedRect(gfx, track, 2 * s, kBatteryTrack);
        // An unknown or empty battery leaves the bare track. The cap at 100 keeps the fill inside
        // it: 45 percent fills 43.2 of 96 units. At 20 the bar is amber, at 21 green.
        if (item.battery > 0) {
            const float share = static_cast<float>(std::min(item.battery, 100)) / 100.0f;
            fillRoundedRect(gfx, RectF{track.x, track.y, track.w * share, track.h}, 2 * s,
                            item.battery <= 20 ? WarningAmber : AccentGreen);
        }
    }
}

void drawHomeScreen(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const WindowLayout& layout,
                    GpBitmap* backdrop)
{
    using namespace aw::update;
    const float s = static_cast<float>(state.dpi) / 96.0f;
    const int level = state.settings.uiTransparency;
    const RectF& C = layout.headsetCard;
    const RectF& F = layout.footer;

    drawGlassPanel(gfx, backdrop, C, 17 * s, level, 218, false);
    const HeadsetCardPlaces places = headsetCardPlaces(C, s);
    drawText(gfx, fonts, s, kHeadsetCardCaption, Body14, places.caption, SecondaryText, AlignNear, false);
    // Kept in a local so that the strings outlive the calls that view them, and so that the dot
    // and the status line share one colour.
    const HeadsetCardText text = headsetCardText(state.headset);
    drawText(gfx, fonts, s, text.headline, Headline23, places.headline, PrimaryText, AlignNear, false);
    fillEllipse(gfx, RectF{C.x + 21 * s, C.y + 94 * s, 7 * s, 7 * s}, text.statusColour);
    drawText(gfx, fonts, s, text.statusLine, Body14, places.statusLine, text.statusColour, AlignNear, false);
    if (state.headset.kind == Connected) {
        drawDeviceRow(gfx, state, fonts, C);
    }

    // No backdrop is passed here or for the two launch buttons, while the tutorial, settings and
    // update buttons receive it.
    drawButton(gfx, state, fonts, nullptr, layout.control(RefreshButton), RefreshButton,
               controlLabel(state, RefreshButton), RefreshIcon, false, false);
    drawButton(gfx, state, fonts, backdrop, layout.control(TutorialButton), TutorialButton,
               controlLabel(state, TutorialButton), BookIcon, false, false);
    drawButton(gfx, state, fonts, backdrop, layout.control(SettingsButton), SettingsButton,
               controlLabel(state, SettingsButton), GearIcon, false, false);
    // The update button takes the primary look only while there is something to act on: an update
    // to fetch or a launcher restart still pending.
    const UpdateState updateState = state.updateSnapshot.state;
    const bool updateKnown =
        updateState == UpdateState::UpdateAvailable || updateState == UpdateState::LauncherRestartPending;
    drawButton(gfx, state, fonts, backdrop, layout.control(UpdateButton), UpdateButton,
               controlLabel(state, UpdateButton), RefreshIcon, updateKnown, false);

    // Has to precede the title and the launch buttons, which lie on this panel and would otherwise
    // be painted over.
    drawGlassPanel(gfx, backdrop, F, 17 * s, level, 221, false);
    drawText(gfx, fonts, s, kGameTitle, Title37, gameTitleRect(layout, s), PrimaryText, AlignNear, false);
    drawButton(gfx, state, fonts, nullptr, layout.control(DesktopLaunchButton), DesktopLaunchButton,
               controlLabel(state, DesktopLaunchButton), DesktopIcon, false, false);
    drawButton(gfx, state, fonts, nullptr, layout.control(VrLaunchButton), VrLaunchButton,
               controlLabel(state, VrLaunchButton), VrIcon, true, false);
}

}  // namespace aw
