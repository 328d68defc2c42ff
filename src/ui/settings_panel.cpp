#include "ui/settings_panel.h"

#include "ui/interface_state.h"
#include "ui/layout.h"

#include <string>

namespace aw {

namespace {

constexpr Argb kSliderTrack = 0x86678288;
constexpr Argb kSliderHalo = 0x4B3A7C78;
constexpr Argb kSliderThumb = 0xFFFCFEFF;
constexpr Argb kSeparator = 0x7772909A;

struct SeasonButton {
    ControlId id;
    int index;
};
// In drawing order: winter, spring, summer, autumn.
constexpr SeasonButton kSeasonButtons[] = {{WinterButton, 0}, {SpringButton, 1}, {SummerButton, 2}, {AutumnButton, 3}};

}  // namespace

float sliderThumbX(const RectF& slider, int level) noexcept
{
    return slider.x + static_cast<float>(level) * slider.w / 60.0f;
}

void drawSettingsPanel(Gfx& gfx, const InterfaceState& state, FontCache& fonts, const WindowLayout& layout,
                       Gdiplus::GpBitmap* backdrop)
{
    const float s = static_cast<float>(state.dpi) / 96.0f;
    const RectF& P = layout.panelRect;
    const float ix = P.x + 30 * s;
    const float iw = P.w - 60 * s;
    const float ir = ix + iw;
    const int level = state.settings.uiTransparency;

    drawText(gfx, fonts, s, L"设置", Heading26, RectF{ix, P.y + 16 * s, iw, 40 * s}, PrimaryText, AlignNear, false);
    drawText(gfx, fonts, s, L"界面透明度", Label17, RectF{ix, P.y + 64 * s, iw / 2, 32 * s}, PrimaryText, AlignNear,
             false);
    drawText(gfx, fonts, s, std::to_wstring(level) + L"%", Figure22, RectF{ir - 80 * s, P.y + 64 * s, 80 * s, 32 * s},
             AccentGreen, AlignFar, false);

    const RectF& S = layout.control(TransparencySlider);
    const float cy = S.y + S.h / 2;
    const float tx = sliderThumbX(S, level);
    fillRoundedRect(gfx, RectF{S.x, cy - 2.5f * s, S.w, 5 * s}, 2.5f * s, kSliderTrack);
    if (tx > S.x) {
        fillRoundedRect(gfx, RectF{S.x, cy - 2.5f * s, tx - S.x, 5 * s}, 2.5f * s, AccentGreen);
    }
    // The halo marks the slider as the keys' target whether or not the
    // focus ring is shown.
    if (state.focusControl == TransparencySlider || state.pressedControl == TransparencySlider) {
        fillEllipse(gfx, RectF{tx - 12 * s, cy - 12 * s, 24 * s, 24 * s}, kSliderHalo);
    }
    const RectF thumb{tx - 9 * s, cy - 9 * s, 18 * s, 18 * s};
    fillEllipse(gfx, thumb, kSliderThumb);
    drawEllipse(gfx, thumb, AccentGreen, 1.5f * s);

    drawText(gfx, fonts, s, L"不透明", Caption13, RectF{ix, P.y + 138 * s, iw / 2, 24 * s}, SecondaryText, AlignNear,
             false);
    drawText(gfx, fonts, s, L"更透明", Caption13, RectF{ir - iw / 2, P.y + 138 * s, iw / 2, 24 * s}, SecondaryText,
             AlignFar, false);
    drawLine(gfx, ix, P.y + 171 * s, ir, P.y + 171 * s, kSeparator, 1.0f);
    drawText(gfx, fonts, s, L"背景", Label17, RectF{ix, P.y + 177 * s, iw / 2, 28 * s}, PrimaryText, AlignNear, false);
    drawText(gfx, fonts, s, L"每 30 秒自动切换", Caption13, RectF{ir - iw / 2, P.y + 177 * s, iw / 2, 28 * s},
             SecondaryText, AlignFar, false);

    const int shown = state.carousel.current;
    for (const SeasonButton& button : kSeasonButtons) {
        drawButton(gfx, state, fonts, nullptr, layout.control(button.id), button.id, seasonLabel(button.index), NoIcon,
                   false, button.index == shown);
    }
    drawButton(gfx, state, fonts, nullptr, layout.control(ImportPictureButton), ImportPictureButton,
               importPictureText(shown), NoIcon, false, false);
    drawButton(gfx, state, fonts, nullptr, layout.control(RestorePictureButton), RestorePictureButton, L"恢复默认",
               NoIcon, false, false);
    drawButton(gfx, state, fonts, backdrop, layout.control(ClosePanelButton), ClosePanelButton, L"完成", NoIcon, true,
               false);
}

}  // namespace aw
