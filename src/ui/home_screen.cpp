#include "ui/home_screen.h"

#include "ui/interface_state.h"
#include "ui/layout.h"

#include <algorithm>

namespace aw {

using namespace Gdiplus;

namespace {

constexpr Argb kSeparator = 0x7D72909A;
constexpr Argb kBatteryTrack = 0x6F859FA3;
constexpr std::wstring_view kSpriteDevicePrefix = L"PICO 4 Ultra";

struct SpriteRect {
    int x, y, w, h;
};

// Where the device picture keeps each item, in its own pixels.
constexpr SpriteRect kLeftControllerSprite{71, 156, 77, 112};
constexpr SpriteRect kHeadsetSprite{237, 156, 212, 112};
constexpr SpriteRect kRightControllerSprite{513, 157, 78, 112};
constexpr ARGB kSpriteBackground = 0xFF1F1F1F;

wchar_t foldAscii(wchar_t c) noexcept
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

void drawSprite(Gfx& gfx, GpImage* picture, const SpriteRect& source, float cx, float top, float s)
{
    const float height = 70.0f * s;
    const float width = static_cast<float>(source.w) * 70.0f / static_cast<float>(source.h) * s;
    GdipImageAttributes attributes;
    gfx.note(gdip::GdipCreateImageAttributes(attributes.put()));
    if (attributes) {
        gfx.note(gdip::GdipSetImageAttributesColorKeys(attributes.get(), ColorAdjustTypeDefault, TRUE,
                                                       kSpriteBackground, kSpriteBackground));
    }
    gfx.note(gdip::GdipSetInterpolationMode(gfx.get(), InterpolationModeHighQualityBilinear));
    gfx.note(gdip::GdipDrawImageRectRect(gfx.get(), picture, cx - width / 2.0f, top, width, height,
                                         static_cast<float>(source.x), static_cast<float>(source.y),
                                         static_cast<float>(source.w), static_cast<float>(source.h), UnitPixel,
                                         attributes.get(), nullptr, nullptr));
    gfx.note(gdip::GdipSetInterpolationMode(gfx.get(), InterpolationModeNearestNeighbor));
}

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

HeadsetCardText headsetCardText(const HeadsetStatus& status)
{
    switch (status.kind) {
    case Connected: {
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

bool useDeviceSprites(std::wstring_view deviceName, bool haveDeviceImage) noexcept
{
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

std::wstring batteryText(int battery)
{
    if (battery < 0) {
        return L"—";
    }
    return std::to_wstring(battery) + L"%";
}

void drawDeviceRow(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const RectF& C)
{
    const float s = static_cast<float>(state.dpi) / 96.0f;
    const HeadsetStatus& headset = state.headset;

    drawLine(gfx, C.x + 17 * s, C.y + 118 * s, C.x + C.w - 17 * s, C.y + 118 * s, kSeparator, 1.0f * s);

    struct Item {
        const wchar_t* label;
        int battery;
        const SpriteRect* sprite;
        bool headset;
    };
    Item items[3];
    int count = 0;
    int controllers = 0;
    if (headset.leftControllerBattery >= 0) {
        items[count++] = {L"左手柄", headset.leftControllerBattery, &kLeftControllerSprite, false};
        ++controllers;
    }
    items[count++] = {L"头显", headset.headsetBattery, &kHeadsetSprite, true};
    if (headset.rightControllerBattery >= 0) {
        items[count++] = {L"右手柄", headset.rightControllerBattery, &kRightControllerSprite, false};
        ++controllers;
    }

    const bool sprites = useDeviceSprites(headset.deviceName, state.deviceImage != nullptr);
    float cx = C.x + C.w / 2.0f - static_cast<float>(controllers) * 66.0f * s;
    const float h = C.y + 144.0f * s;
    for (int i = 0; i < count; ++i, cx += 132.0f * s) {
        const Item& item = items[i];
        if (sprites) {
            drawSprite(gfx, state.deviceImage, *item.sprite, cx, C.y + 125.0f * s, s);
        } else if (item.headset) {
            drawIcon(gfx, VrIcon, cx - 18.0f * s, h, 2.0f * s, PrimaryText);
        } else {
            drawControllerGlyph(gfx, cx, h, s);
        }

        drawText(gfx, fonts, s, item.label, Caption13, RectF{cx - 64 * s, C.y + 205 * s, 128 * s, 19 * s},
                 SecondaryText, AlignCentre, false);
        drawText(gfx, fonts, s, batteryText(item.battery), Figure22, RectF{cx - 64 * s, C.y + 224 * s, 128 * s, 30 * s},
                 PrimaryText, AlignCentre, false);

        const RectF track{cx - 48 * s, C.y + 256 * s, 96 * s, 4 * s};
        fillRoundedRect(gfx, track, 2 * s, kBatteryTrack);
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
    using namespace LauncherUpdate;
    const float s = static_cast<float>(state.dpi) / 96.0f;
    const int level = state.settings.uiTransparency;
    const RectF& C = layout.headsetCard;
    const RectF& F = layout.footer;

    drawGlassPanel(gfx, backdrop, C, 17 * s, level, 218, false);
    drawText(gfx, fonts, s, L"VR 设备", Body14, RectF{C.x + 20 * s, C.y + 13 * s, 200 * s, 28 * s}, SecondaryText,
             AlignNear, false);
    const HeadsetCardText text = headsetCardText(state.headset);
    drawText(gfx, fonts, s, text.headline, Headline23, RectF{C.x + 20 * s, C.y + 43 * s, C.w - 40 * s, 39 * s},
             PrimaryText, AlignNear, false);
    fillEllipse(gfx, RectF{C.x + 21 * s, C.y + 94 * s, 7 * s, 7 * s}, text.statusColour);
    drawText(gfx, fonts, s, text.statusLine, Body14, RectF{C.x + 35 * s, C.y + 86 * s, 375 * s, 24 * s},
             text.statusColour, AlignNear, false);
    if (state.headset.kind == Connected) {
        drawDeviceRow(gfx, state, fonts, C);
    }

    drawButton(gfx, state, fonts, nullptr, layout.control(RefreshButton), RefreshButton,
               state.refreshInProgress ? L"刷新中…" : L"刷新", RefreshIcon, false, false);
    drawButton(gfx, state, fonts, backdrop, layout.control(TutorialButton), TutorialButton, L"VR 头显连接教程",
               BookIcon, false, false);
    drawButton(gfx, state, fonts, backdrop, layout.control(SettingsButton), SettingsButton, L"设置", GearIcon, false,
               false);
    const UpdateState updateState = state.updateSnapshot.state;
    const bool updateKnown = updateState == UpdateAvailable || updateState == LauncherRestartPending;
    drawButton(gfx, state, fonts, backdrop, layout.control(UpdateButton), UpdateButton,
               updateKnown ? L"有可用更新" : L"检查更新", RefreshIcon, updateKnown, false);

    drawGlassPanel(gfx, backdrop, F, 17 * s, level, 221, false);
    const RectF& desktop = layout.control(DesktopLaunchButton);
    const float titleLeft = F.x + 82 * s;
    drawText(gfx, fonts, s, L"灰林守望", Title37,
             RectF{titleLeft, F.y, std::max(desktop.x - titleLeft - 18 * s, 0.0f), F.h}, PrimaryText, AlignNear, false);
    drawButton(gfx, state, fonts, nullptr, desktop, DesktopLaunchButton, L"PC 桌面启动", DesktopIcon, false, false);
    drawButton(gfx, state, fonts, nullptr, layout.control(VrLaunchButton), VrLaunchButton, L"VR 启动", VrIcon, true,
               false);
}

}  // namespace aw
