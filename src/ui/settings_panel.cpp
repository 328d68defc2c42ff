/*
 * Paints the settings card from measures taken at 96 DPI and multiplied by the scale s. Two
 * helpers work without drawing anything: one places the heading and the background row, the other
 * finds the slider thumb's centre for a level. The painter takes the rectangles of the controls
 * from the layout and works out the other positions from the panel's rectangle. Later shapes cover
 * earlier ones, so the order of the calls matters around the slider.
 */
#include "ui/settings_panel.h"

#include "ui/control_labels.h"
#include "ui/interface_state.h"
#include "ui/layout.h"

#include <string>

namespace aw {

namespace {

constexpr Argb kSliderTrack = 0x86678288;
constexpr Argb kSliderHalo = 0x4B3A7C78;
constexpr Argb kSliderThumb = 0xFFFCFEFF;
constexpr Argb kSeparator = 0x7772909A;

// In drawing order.
constexpr ControlId kSeasonButtons[] = {WinterButton, SpringButton, SummerButton, AutumnButton};

}  // namespace

// The row starts at the label's top, 177, and ends at 207 + 37 = 244, so it is 67 units high. The
// painter places the label and the note at the same 177; move them together.
SettingsPanelPlaces settingsPanelPlaces(const RectF& P, float s) noexcept
{
    const float ix = P.x + 30 * s;
    const float iw = P.w - 60 * s;
    // From the label's top to the season buttons' bottom.
    return SettingsPanelPlaces{RectF{ix, P.y + 16 * s, iw, 40 * s}, RectF{ix, P.y + 177 * s, iw, (207 + 37 - 177) * s}};
}

float sliderThumbX(const RectF& slider, int level) noexcept
{
    // Level 60 fills the slider's whole width: with x 100 and width 300, level 15 gives 100 + 15 *
    // 300 / 60 = 175. The level is not clamped here.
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

    drawText(gfx, fonts, s, kSettingsHeading, Heading26, settingsPanelPlaces(P, s).heading, PrimaryText, AlignNear,
             false);
    drawText(gfx, fonts, s, controlLabel(state, TransparencySlider), Label17, RectF{ix, P.y + 64 * s, iw / 2, 32 * s},
             PrimaryText, AlignNear, false);
    // The level is itself the percentage shown, so the right end of the slider reads 60%, not
    // 100%.
    drawText(gfx, fonts, s, std::to_wstring(level) + L"%", Figure22, RectF{ir - 80 * s, P.y + 64 * s, 80 * s, 32 * s},
             AccentGreen, AlignFar, false);

    const RectF& S = layout.control(TransparencySlider);
    const float cy = S.y + S.h / 2;
    const float tx = sliderThumbX(S, level);
    fillRoundedRect(gfx, RectF{S.x, cy - 2.5f * s, S.w, 5 * s}, 2.5f * s, kSliderTrack);
    // At level 0 the thumb's centre is on the track's left end and the filled part would have no
    // width.
    if (tx > S.x) {
        fillRoundedRect(gfx, RectF{S.x, cy - 2.5f * s, tx - S.x, 5 * s}, 2.5f * s, AccentGreen);
    }
    // The halo marks the slider as the keys' target whether or not the
    // focus ring is shown.
    if (state.focusControl == TransparencySlider || state.pressedControl == TransparencySlider) {
        fillEllipse(gfx, RectF{tx - 12 * s, cy - 12 * s, 24 * s, 24 * s}, kSliderHalo);
    }
    // The thumb's radius is 9 and the halo's 12 around the same centre, so 3 units of halo stay
    // visible. The halo has to be drawn first.
    const RectF thumb{tx - 9 * s, cy - 9 * s, 18 * s, 18 * s};
    fillEllipse(gfx, thumb, kSliderThumb);
    drawEllipse(gfx, thumb, AccentGreen, 1.5f * s);

    drawText(gfx, fonts, s, kOpaqueEnd, Caption13, RectF{ix, P.y + 138 * s, iw / 2, 24 * s}, SecondaryText, AlignNear,
             false);
    drawText(gfx, fonts, s, kTransparentEnd, Caption13, RectF{ir - iw / 2, P.y + 138 * s, iw / 2, 24 * s},
             SecondaryText, AlignFar, false);
    drawLine(gfx, ix, P.y + 171 * s, ir, P.y + 171 * s, kSeparator, 1.0f);
    drawText(gfx, fonts, s, kBackgroundLabel, Label17, RectF{ix, P.y + 177 * s, iw / 2, 28 * s}, PrimaryText, AlignNear,
             false);
    drawText(gfx, fonts, s, kRotationNote, Caption13, RectF{ir - iw / 2, P.y + 177 * s, iw / 2, 28 * s}, SecondaryText,
             AlignFar, false);

    // The marked season button follows the picture the carousel is on, so it moves when the
    // carousel does.
    const int shown = state.carousel.current;
    for (ControlId button : kSeasonButtons) {
        drawButton(gfx, state, fonts, nullptr, layout.control(button), button, controlLabel(state, button), NoIcon,
                   false, seasonIndexOf(button) == shown);
    }
    for (ControlId button : {ImportPictureButton, RestorePictureButton}) {
        drawButton(gfx, state, fonts, nullptr, layout.control(button), button, controlLabel(state, button), NoIcon,
                   false, false);
    }
    drawButton(gfx, state, fonts, backdrop, layout.control(ClosePanelButton), ClosePanelButton,
               controlLabel(state, ClosePanelButton), NoIcon, true, false);
}

}  // namespace aw
