/*
 * Turns key and mouse messages into changes of focus, hover, press and transparency, and passes
 * activated controls to activateControl. Hit testing and keyboard focus share one rule: the open
 * panel's order list, less the controls whose rectangle in a freshly computed layout has no width.
 * A mouse press stores the control and captures the mouse; the release acts only if it ends on
 * that same control. Slider keys and dragging both end in setTransparency, which keeps the value
 * in range.
 */
#include "shell/input.h"

#include "shell/control_commands.h"
#include "shell/main_window.h"
#include "shell/window_state.h"
#include "ui/layout.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace aw {

namespace {

constexpr int kMaxTransparency = 60;

// These lists give the Tab order and also the controls a click can reach, so a control missing
// from its panel's list can be neither focused nor clicked.
constexpr ControlId kHomeOrder[] = {RefreshButton, TutorialButton,      SettingsButton,
                                    UpdateButton,  DesktopLaunchButton, VrLaunchButton};
constexpr ControlId kSettingsOrder[] = {TransparencySlider,   SpringButton,    SummerButton,
                                        AutumnButton,         WinterButton,    ImportPictureButton,
                                        RestorePictureButton, ClosePanelButton};
constexpr ControlId kTutorialOrder[] = {ClosePanelButton};
// Left to right, as the buttons sit in their row.
constexpr ControlId kUpdateOrder[] = {VerifyFilesButton, ClosePanelButton, UpdateActionButton};

// The spans refer to the constant arrays above, so they stay valid after the return.
std::span<const ControlId> panelOrder(Panel panel) noexcept
{
    switch (panel) {
    case Panel::Settings:
        return kSettingsOrder;
    case Panel::Tutorial:
        return kTutorialOrder;
    case Panel::Update:
        return kUpdateOrder;
    case Panel::Home:
        break;
    }
    return kHomeOrder;
}

bool shown(const WindowLayout& layout, ControlId id) noexcept
{
    return layout.control(id).w > 0.0f;
}

// Mouse coordinates are the signed low and high words.
POINT pointOf(LPARAM lParam) noexcept
{
    return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

void moveFocus(WindowState& state, bool backwards)
{
    ControlId candidates[kControlCount];
    const int count = focusCandidates(state, candidates);
    if (count == 0) {
        return;
    }
    state.focusVisible = true;
    const std::span<const ControlId> shownControls(candidates, static_cast<std::size_t>(count));
    const auto current = std::find(shownControls.begin(), shownControls.end(), state.focusControl);
    // When the focus is on no shown control, Tab begins at the first and Shift+Tab at the last.
    if (current == shownControls.end()) {
        state.focusControl = backwards ? shownControls.back() : shownControls.front();
    } else {
        const auto index = static_cast<int>(current - shownControls.begin());
        // Going back adds count - 1, which keeps the remainder from being negative. With 6
        // controls, back from index 0 gives 5 % 6 = 5, and forward from 5 gives 6 % 6 = 0.
        state.focusControl = shownControls[static_cast<std::size_t>((index + (backwards ? count - 1 : 1)) % count)];
    }
    repaint(state);
}

bool moveSlider(WindowState& state, WPARAM key)
{
    const int level = state.settings.uiTransparency;
    // May leave the range for now, as setTransparency limits it: Page Up at 58 asks for 63 and
    // gets 60.
    int next = level;
    switch (key) {
    case VK_PRIOR:
        next = level + 5;
        break;
    case VK_NEXT:
        next = level - 5;
        break;
    case VK_HOME:
        next = 0;
        break;
    case VK_END:
        next = kMaxTransparency;
        break;
    case VK_LEFT:
    case VK_DOWN:
        next = level - 1;
        break;
    case VK_UP:
    case VK_RIGHT:
        next = level + 1;
        break;
    default:
        return false;
    }
    // setTransparency repaints only when the value changes, so a key pressed at the end of the
    // range needs this repaint to show the focus.
    if (!state.focusVisible) {
        state.focusVisible = true;
        repaint(state);
    }
    setTransparency(state, next);
    return true;
}

}  // namespace

ControlId hitTest(const InterfaceState& state, int x, int y) noexcept
{
    const WindowLayout layout = computeLayout(state);
    const float px = static_cast<float>(x);
    const float py = static_cast<float>(y);
    for (ControlId id : panelOrder(state.panel)) {
        const RectF& r = layout.control(id);
        // The right and bottom edges are excluded: with x 10 and width 20, pixels 10 to 29 hit,
        // and a neighbour starting at 30 does not overlap.
        if (r.w > 0.0f && px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h) {
            return id;
        }
    }
    return NoControl;
}

// The array has room for every control, but only the entries below the returned count are written.
int focusCandidates(const InterfaceState& state, ControlId (&out)[kControlCount]) noexcept
{
    const WindowLayout layout = computeLayout(state);
    int count = 0;
    for (ControlId id : panelOrder(state.panel)) {
        if (shown(layout, id)) {
            out[count++] = id;
        }
    }
    return count;
}

void focusOnControl(WindowState& state, ControlId id)
{
    ControlId candidates[kControlCount];
    const int count = focusCandidates(state, candidates);
    if (std::find(candidates, candidates + count, id) == candidates + count) {
        return;
    }
    // Set before SetFocus, which sends its messages before it returns, so their handlers already
    // see the new control.
    state.focusControl = id;
    state.focusVisible = true;
    if (state.hwnd != nullptr && ::GetFocus() != state.hwnd) {
        ::SetFocus(state.hwnd);
    }
    repaint(state);
}

bool handleKeyDown(WindowState& state, WPARAM key)
{
    switch (key) {
    case VK_TAB:
        // A negative result means that the high bit is set: Shift is down.
        moveFocus(state, ::GetKeyState(VK_SHIFT) < 0);
        return true;
    case VK_RETURN:
    case VK_SPACE: {
        const bool wasVisible = state.focusVisible;
        state.focusVisible = true;
        // The focused control may have disappeared since it got the focus. In that case the key
        // only makes the focus visible, and nothing is activated.
        if (isControl(state.focusControl) && shown(computeLayout(state), state.focusControl)) {
            activateControl(state, state.focusControl);
        } else if (!wasVisible) {
            repaint(state);
        }
        return true;
    }
    case VK_ESCAPE:
        if (state.panel == Panel::Home) {
            requestClose(state);
        } else {
            closePanel(state);
        }
        return true;
    default:
        break;
    }
    // Only keys not used above get here. False tells the caller that the key had no use.
    if (state.panel == Panel::Settings && state.focusControl == TransparencySlider) {
        return moveSlider(state, key);
    }
    return false;
}

void setTransparency(WindowState& state, int value)
{
    value = std::clamp(value, 0, kMaxTransparency);
    // Compared after the limiting, so pushing against either end causes no repaint.
    if (value != state.settings.uiTransparency) {
        state.settings.uiTransparency = value;
        repaint(state);
    }
}

int transparencyAtX(float left, float width, int x) noexcept
{
    // Written as a negation so that a NaN width is caught as well as zero or less.
    if (!(width > 0.0f)) {
        return 0;
    }
    // A pointer beyond either end counts as that end. With left 100, width 200 and x 150, t is
    // 0.25 and the result 15.
    const double t = std::clamp((static_cast<double>(x) - left) / width, 0.0, 1.0);
    return std::clamp(static_cast<int>(std::round(t * kMaxTransparency)), 0, kMaxTransparency);
}

void setTransparencyFromX(WindowState& state, int x)
{
    const RectF slider = computeLayout(state).control(TransparencySlider);
    // A slider that is not shown leaves the value alone; transparencyAtX would give 0 for it.
    if (slider.w > 0.0f) {
        setTransparency(state, transparencyAtX(slider.x, slider.w, x));
    }
}

LRESULT onSetCursor(WindowState& state, WPARAM wParam, LPARAM lParam)
{
    // Outside the client area Windows chooses the cursor, such as the arrows on a sizing border.
    if (LOWORD(lParam) != HTCLIENT) {
        return ::DefWindowProcW(state.hwnd, WM_SETCURSOR, wParam, lParam);
    }
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(state.hwnd, &cursor);
    // A held control keeps the hand even when the pointer has been dragged off it.
    const bool overControl = hitTest(state, cursor.x, cursor.y) != NoControl || state.pressedControl != NoControl;
    ::SetCursor(::LoadCursorW(nullptr, overControl ? IDC_HAND : IDC_ARROW));
    return TRUE;
}

void onMouseMove(WindowState& state, LPARAM lParam)
{
    const POINT point = pointOf(lParam);
    // Only x counts, so with the mouse captured the drag goes on above, below or outside the
    // window.
    if (state.pressedControl == TransparencySlider) {
        setTransparencyFromX(state, point.x);
    }
    const ControlId hit = hitTest(state, point.x, point.y);
    if (hit == state.hoverControl) {
        return;
    }
    state.hoverControl = hit;
    // TME_LEAVE is spent after one message, so it is asked for again with each newly hovered
    // control. Over empty space there is no hover to clear.
    if (hit != NoControl) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, state.hwnd, 0};
        ::TrackMouseEvent(&track);
    }
    repaint(state);
}

void onLeftButtonDown(WindowState& state, LPARAM lParam)
{
    const POINT point = pointOf(lParam);
    const ControlId hit = hitTest(state, point.x, point.y);
    if (hit == NoControl) {
        return;
    }
    ::SetFocus(state.hwnd);
    // A press moves the focus without showing it; the next handled key makes it visible again.
    state.focusVisible = false;
    state.focusControl = hit;
    state.pressedControl = hit;
    ::SetCapture(state.hwnd);
    if (hit == TransparencySlider) {
        setTransparencyFromX(state, point.x);
    }
    repaint(state);
}

void onLeftButtonUp(WindowState& state, LPARAM lParam)
{
    const POINT point = pointOf(lParam);
    // Copied first, because ReleaseCapture sends WM_CAPTURECHANGED at once, and onCaptureChanged
    // clears the stored control.
    const ControlId pressed = state.pressedControl;
    if (pressed == TransparencySlider) {
        setTransparencyFromX(state, point.x);
    }
    state.pressedControl = NoControl;
    if (::GetCapture() == state.hwnd) {
        ::ReleaseCapture();
    }
    // A click is a press and a release on the same control; the slider is
    // dragged, never clicked.
    if (pressed == NoControl || pressed == TransparencySlider || hitTest(state, point.x, point.y) != pressed) {
        repaint(state);
        return;
    }
    // Nothing may use the state after this, since the command can destroy the window.
    activateControl(state, pressed);
}

void onCaptureChanged(WindowState& state)
{
    // Losing the capture cancels the press: a later release finds NoControl and activates nothing.
    state.pressedControl = NoControl;
    repaint(state);
}

void onMouseLeave(WindowState& state)
{
    state.hoverControl = NoControl;
    repaint(state);
}

}  // namespace aw
