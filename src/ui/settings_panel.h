// The settings panel: the transparency slider, the season buttons and the
// buttons that import or restore the shown season's picture.
#pragma once

#include "ui/drawing.h"

namespace aw {

struct InterfaceState;
struct WindowLayout;

// Where the panel's heading and its background row (the "背景" label, the
// rotation note and the season buttons) are, for the painter and for the
// window's UI Automation tree alike.
struct SettingsPanelPlaces {
    RectF heading;
    RectF backgroundRow;
};
SettingsPanelPlaces settingsPanelPlaces(const RectF& panel, float scale) noexcept;
inline constexpr wchar_t kSettingsHeading[] = L"设置";
inline constexpr wchar_t kBackgroundLabel[] = L"背景";
inline constexpr wchar_t kRotationNote[] = L"每 30 秒自动切换";
inline constexpr wchar_t kOpaqueEnd[] = L"不透明";
inline constexpr wchar_t kTransparentEnd[] = L"更透明";

// The slider's thumb centre for a level 0..60 on the slider's rectangle.
float sliderThumbX(const RectF& slider, int level) noexcept;

// The panel's content, on the card the painter has drawn.
void drawSettingsPanel(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const WindowLayout& layout,
                       Gdiplus::GpBitmap* backdrop);

}  // namespace aw
