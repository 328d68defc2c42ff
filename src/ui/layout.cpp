/*
 * Turns the window's size, DPI, headset kind, open panel and update state into the rectangles of
 * cards, panel and buttons. One overload copies the relevant fields out of InterfaceState and
 * passes them to the other, which does the arithmetic from those inputs alone. Measures are
 * written in 96-dpi units and multiplied by one scale. A control that is not set keeps width zero,
 * which makes it absent.
 */
#include "ui/layout.h"

#include "ui/update_panel.h"

#include <algorithm>

namespace aw {

WindowLayout computeLayout(const LayoutInputs& in) noexcept
{
    // At 96 dpi s is 1; at 144 dpi it is 1.5, so a 30-unit margin becomes 45 pixels.
    const float s = static_cast<float>(in.dpi) / 96.0f;
    const float W = static_cast<float>(in.clientWidth);
    const float H = static_cast<float>(in.clientHeight);
    WindowLayout layout;
    auto set = [&](ControlId id, float x, float y, float w, float h) {
        layout.controls[static_cast<std::size_t>(id)] = RectF{x, y, w, h};
    };

    const float cardHeight = in.headsetKind == Connected ? 278.0f : 128.0f;
    layout.headsetCard = RectF{30 * s, 30 * s, 434 * s, cardHeight * s};
    layout.footer = RectF{30 * s, H - 96 * s, std::max(W - 60 * s, 1.0f), 70 * s};

    set(RefreshButton, (30 + 434 - 110) * s, (30 + 12) * s, 91 * s, 30 * s);
    set(TutorialButton, W - (30 + 275) * s, 30 * s, 173 * s, 41 * s);
    set(SettingsButton, W - (30 + 92) * s, 30 * s, 92 * s, 41 * s);
    set(DesktopLaunchButton, W - 402 * s, H - 88 * s, 177 * s, 54 * s);
    set(VrLaunchButton, W - 213 * s, H - 88 * s, 171 * s, 54 * s);
    set(UpdateButton, W - 190 * s, (H - 96 * s) - 49 * s, 148 * s, 39 * s);

    // The home rectangles above are set whichever panel is open, so a non-empty rectangle does not
    // mean that the control is uncovered.
    if (in.panel == Panel::Home) {
        return layout;
    }

    const float widest = (in.panel == Panel::Tutorial ? 674.0f : 552.0f) * s;
    // At 96 dpi a window 1000 wide gives the update panel its full 552, one 500 wide only 456.
    const float pw = std::min(W - 44 * s, widest);
    const float ph = (in.panel == Panel::Settings ? 318.0f : (in.panel == Panel::Update ? 288.0f : 386.0f)) * s;
    const RectF P{(W - pw) / 2, (H - ph) / 2, pw, ph};
    layout.panelRect = P;

    const RectF close{P.x + P.w - (30 + 118) * s, P.y + P.h - 60 * s, 118 * s, 37 * s};
    set(ClosePanelButton, close.x, close.y, close.w, close.h);

    if (in.panel == Panel::Settings) {
        set(TransparencySlider, P.x + 38 * s, P.y + 103 * s, P.w - 76 * s, 36 * s);
        // The 90 is two margins of 30 and three gaps of 10; a panel 552 wide at 96 dpi gives
        // buttons of 115.5.
        const float tw = (P.w - 90 * s) / 4;
        // Order on screen, left to right. The stored background index starts at winter, so i below
        // is not that index.
        const ControlId seasons[] = {SpringButton, SummerButton, AutumnButton, WinterButton};
        for (int i = 0; i < 4; ++i) {
            set(seasons[i], P.x + 30 * s + static_cast<float>(i) * (tw + 10 * s), P.y + 207 * s, tw, 37 * s);
        }
        set(ImportPictureButton, P.x + 30 * s, P.y + P.h - 60 * s, 146 * s, 37 * s);
        set(RestorePictureButton, P.x + (30 + 146 + 10) * s, P.y + P.h - 60 * s, 108 * s, 37 * s);
    } else if (in.panel == Panel::Update) {
        using namespace aw::update;
        // When idle, the action button takes the corner and the close button, set above, moves 129
        // left: its own 118 and a gap of 11. While busy, the corner keeps the close button only as
        // long as a cancel is possible and not yet requested.
        if (!isBusy(in.updateState)) {
            set(UpdateActionButton, close.x, close.y, close.w, close.h);
            set(ClosePanelButton, close.x - 129 * s, close.y, close.w, close.h);
            if (offersFileVerification(in.updateState)) {
                // Bottom left, where the settings panel keeps its secondary
                // buttons; four characters, as wide as its "恢复默认".
                set(VerifyFilesButton, P.x + 30 * s, close.y, 108 * s, close.h);
            }
        } else if (isCancellable(in.updateState) && !in.cancelRequested) {
            // Only the close button, which cancels.
        } else {
            set(ClosePanelButton, 0, 0, 0, 0);
        }
    }
    return layout;
}

WindowLayout computeLayout(const InterfaceState& state) noexcept
{
    LayoutInputs in;
    in.dpi = state.dpi;
    in.clientWidth = state.clientWidth;
    in.clientHeight = state.clientHeight;
    in.headsetKind = state.headset.kind;
    in.panel = state.panel;
    in.updateState = state.updateSnapshot.state;
    in.cancelRequested = state.cancelRequested;
    return computeLayout(in);
}

}  // namespace aw
