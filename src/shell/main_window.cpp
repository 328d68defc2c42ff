#include "shell/main_window.h"

#include "common/support_log.h"
#include "common/system_library.h"
#include "shell/control_commands.h"
#include "shell/headset_polling.h"
#include "shell/input.h"
#include "shell/message_box.h"
#include "shell/settings_store.h"
#include "shell/window_placement.h"
#include "shell/window_state.h"
#include "ui/background_carousel.h"
#include "ui/failure_text.h"
#include "ui/painter.h"
#include "ui/transfer_rate.h"
#include "ui/update_panel.h"
#include "update/core/failure.h"

#include <dwmapi.h>

#include <algorithm>

namespace aw {

using namespace aw::update;

namespace {

constexpr int kAppIconResource = 100;

// Newer DWM attributes than some SDKs declare.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmBorderColor = 34;
constexpr DWORD kDwmCaptionColor = 35;
constexpr DWORD kDwmTextColor = 36;

// Null for messages that come before WM_NCCREATE has stored the pointer, such as the first
// WM_GETMINMAXINFO; windowProc leaves those to DefWindowProcW.
WindowState* stateOf(HWND hwnd)
{
    return reinterpret_cast<WindowState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// dwmapi.dll is not a known DLL: loaded from the system folder once the
// first window is made, never linked.
struct DwmFunctions {
    decltype(&::DwmSetWindowAttribute) setWindowAttribute = nullptr;
};

FoundFunctions<DwmFunctions> findDwmFunctions() noexcept
{
    SystemLibrary library(L"dwmapi.dll");
    FoundFunctions<DwmFunctions> found;
    library.find(found.table.setWindowAttribute, "DwmSetWindowAttribute");
    found.complete = library.complete();
    return found;
}

const DwmFunctions* dwmFunctions() noexcept
{
    // The static runs the search once, on first use, and keeps its outcome, a failed search
    // included, for the life of the process.
    static const FoundFunctions<DwmFunctions> found = findDwmFunctions();
    return found.get();
}

// Without the composition library the frame keeps the system's colours.
void colourFrame(HWND hwnd)
{
    const DwmFunctions* dwm = dwmFunctions();
    if (dwm == nullptr) {
        return;
    }
    const BOOL darkMode = FALSE;
    const COLORREF caption = RGB(234, 240, 242);
    const COLORREF text = RGB(29, 49, 55);
    const COLORREF border = RGB(182, 196, 205);
    // The results are ignored: a Windows release that does not know an attribute refuses it and
    // keeps its own colour.
    dwm->setWindowAttribute(hwnd, kDwmUseImmersiveDarkMode, &darkMode, sizeof(darkMode));
    dwm->setWindowAttribute(hwnd, kDwmCaptionColor, &caption, sizeof(caption));
    dwm->setWindowAttribute(hwnd, kDwmTextColor, &text, sizeof(text));
    dwm->setWindowAttribute(hwnd, kDwmBorderColor, &border, sizeof(border));
}

bool registerWindowClass(HINSTANCE instance)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = 0;  // resizing repaints through WM_SIZE
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    // LR_SHARED icons belong to the system and must not be destroyed here.
    windowClass.hIcon =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    windowClass.hIconSm =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWindowClassName;
    return ::RegisterClassExW(&windowClass) != 0;
}

void onCreate(WindowState& state)
{
    // Replaces the system DPI assumed by createMainWindow, since the window may have opened on a
    // monitor with another scale.
    state.dpi = ::GetDpiForWindow(state.hwnd);
    ::SetTimer(state.hwnd, ProbeTimer, kProbeTimerMs, nullptr);
    ::SetTimer(state.hwnd, UpdatePollTimer, kUpdatePollTimerMs, nullptr);
    // The preparation was begun before there was a window; from here on it has one to tell when
    // pictures are ready.
    state.preparation.notify(state.hwnd, kPicturesPreparedMessage);
}

void onDestroy(WindowState& state)
{
    // The window handle is still valid during WM_DESTROY, so automation, timers, picture
    // notifications and the probe are cut off from it here, before the loop is told to end.
    state.automation.disconnect();
    for (UINT_PTR id : {ProbeTimer, CrossfadeTimer, RotationTimer, UpdatePollTimer}) {
        ::KillTimer(state.hwnd, id);
    }
    state.preparation.notify(nullptr, 0);
    stopProbe(state.probe);
    ::PostQuitMessage(0);
}

void onTimer(WindowState& state, UINT_PTR id)
{
    switch (id) {
    case ProbeTimer:
        onProbeTimer(state);
        break;
    case CrossfadeTimer:
        applyCarouselRequest(state, onCrossfadeTick(state, ::GetTickCount64()));
        break;
    case RotationTimer:
        applyCarouselRequest(state, onRotationTick(state, ::GetTickCount64()));
        break;
    case UpdatePollTimer:
        pollUpdateSnapshot(state);
        break;
    default:
        break;
    }
}

void onPicturesPrepared(WindowState& state)
{
    if (schedulePicturePreparation(state, state.frameCache, state.preparation) && state.hwnd != nullptr) {
        ::InvalidateRect(state.hwnd, nullptr, FALSE);
    }
}

// BeginPaint and EndPaint for one scope, so the region is validated on every
// path and a failed paint is not asked for again and again.
class PaintScope {
public:
    explicit PaintScope(HWND hwnd) noexcept : hwnd_(hwnd), dc_(::BeginPaint(hwnd, &paint_)) {}
    ~PaintScope() { ::EndPaint(hwnd_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

    HDC dc() const noexcept { return dc_; }

private:
    HWND hwnd_;
    // Must stay declared before dc_: members are initialized in declaration order, and BeginPaint
    // fills paint_ while dc_ is initialized. The other way round, the {} would wipe what EndPaint
    // needs.
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// One box at a time: a failure that recurs while the box is open (a timer,
// a repaint) is not reported again.
bool reportingFailure = false;

void reportUnexpected(HWND hwnd, const std::wstring& text) noexcept
{
    // The box runs a message loop of its own, so windowProc is entered again while it is open. A
    // plain bool is enough because this all happens on the window's thread.
    if (reportingFailure) {
        return;
    }
    reportingFailure = true;
    // The function is noexcept, so an exception leaving it would end the process; swallowing it
    // also makes sure that the flag is reset.
    try {
        showMessageBox(::IsWindow(hwnd) ? hwnd : nullptr, text, MB_ICONERROR);
    } catch (...) {
    }
    reportingFailure = false;
}

// The download's rate as the update panel words it now.
std::wstring shownRate(const WindowState& state)
{
    return transferText(downloadEstimate(state.downloadRate, state.updateSnapshot));
}

LRESULT handleMessage(WindowState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND hwnd = state.hwnd;
    switch (message) {
    case WM_CREATE:
        onCreate(state);
        return 0;
    case WM_DESTROY:
        onDestroy(state);
        return 0;
    case WM_SIZE:
        // A minimized window reports a size of 0 x 0, so the last real size is kept instead.
        if (wParam != SIZE_MINIMIZED) {
            state.clientWidth = LOWORD(lParam);
            state.clientHeight = HIWORD(lParam);
            repaint(state);
        }
        return 0;
    case WM_PAINT: {
        PaintScope paint(hwnd);
        if (paint.dc() != nullptr) {
            paintWindow(state, paint.dc());
        }
        return 0;
    }
    case WM_PRINTCLIENT:
        // The caller supplies the device context here, and there is no update region to validate,
        // hence no PaintScope.
        paintWindow(state, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        // Claims that the erasing is done, so the system does not fill the background before the
        // frame is drawn, which would flicker.
        return 1;
    case WM_CLOSE:
        requestClose(state);
        return 0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = scaleForDpi(kMinClientWidth, state.dpi);
        info->ptMinTrackSize.y = scaleForDpi(kMinClientHeight, state.dpi);
        return 0;
    }
    case WM_DPICHANGED: {
        // Stored before SetWindowPos, which can send WM_GETMINMAXINFO at once, and that handler
        // scales by this value.
        state.dpi = HIWORD(wParam);
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        repaint(state);
        return 0;
    }
    case WM_TIMER:
        onTimer(state, wParam);
        return 0;
    case WM_SETCURSOR:
        return onSetCursor(state, wParam, lParam);
    case WM_MOUSEMOVE:
        onMouseMove(state, lParam);
        return 0;
    case WM_LBUTTONDOWN:
        onLeftButtonDown(state, lParam);
        return 0;
    case WM_LBUTTONUP:
        onLeftButtonUp(state, lParam);
        return 0;
    case WM_CAPTURECHANGED:
        onCaptureChanged(state);
        return 0;
    case WM_MOUSELEAVE:
        onMouseLeave(state);
        return 0;
    case WM_KEYDOWN:
        return handleKeyDown(state, wParam) ? 0 : ::DefWindowProcW(hwnd, message, wParam, lParam);
    case kPicturesPreparedMessage:
        onPicturesPrepared(state);
        return 0;
    case WM_GETOBJECT:
        return state.automation.onGetObject(state, wParam, lParam);
    case kAutomationCallMessage:
        // Another thread is waiting for its provider call, which runs here because only this
        // thread may touch the state.
        state.automation.runPendingCalls();
        return 0;
    case kAutomationInvokeMessage:
        state.automation.onInvoke(state, wParam);
        return 0;
    default:
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

void repaint(WindowState& state)
{
    // Invalidation only collects, so several calls during one message lead to a single WM_PAINT.
    // Before the window exists, marking the cache is all that happens.
    markContentChanged(state.frameCache);
    if (state.hwnd != nullptr) {
        ::InvalidateRect(state.hwnd, nullptr, FALSE);
    }
}

void applyCarouselRequest(WindowState& state, const CarouselRequest& request)
{
    if (state.hwnd != nullptr) {
        if (request.startCrossfadeTimer) {
            ::SetTimer(state.hwnd, CrossfadeTimer, static_cast<UINT>(kCrossfadeTickMs), nullptr);
        }
        if (request.stopCrossfadeTimer) {
            ::KillTimer(state.hwnd, CrossfadeTimer);
        }
        // Zero leaves the rotation timer as it is. Setting a timer under an id already in use
        // replaces it, so the period starts anew.
        if (request.rotationTimerMs != 0) {
            // Limited before the cast to 32 bits, which would otherwise turn a period of
            // 4294967301 ms into 5 ms.
            const auto period = static_cast<UINT>(std::min<std::uint64_t>(request.rotationTimerMs, USER_TIMER_MAXIMUM));
            ::SetTimer(state.hwnd, RotationTimer, period, nullptr);
        }
    }
    // A new blend or picture alone leaves the cached foreground valid.
    if (request.contentChanged) {
        markContentChanged(state.frameCache);
    }
    if (request.repaint && state.hwnd != nullptr) {
        ::InvalidateRect(state.hwnd, nullptr, FALSE);
    }
}

void paintWindow(WindowState& state, HDC target)
{
    // One time serves the whole frame, so the pictures prepared and the blend drawn belong to the
    // same moment of a crossfade.
    const std::uint64_t now = ::GetTickCount64();
    preparePicturesForFrame(state, state.frameCache, state.preparation, blendWeights(state.carousel, now));
    paintWindowAt(state, state.frameCache, state.fontCache, target, now);
    if (!picturesComplete(state, state.frameCache) &&
        schedulePicturePreparation(state, state.frameCache, state.preparation) && state.hwnd != nullptr) {
        ::InvalidateRect(state.hwnd, nullptr, FALSE);
    }
}

HWND createMainWindow(HINSTANCE instance, int showCommand, WindowState& state, UniqueHandle* startupEvent)
{
    if (!registerWindowClass(instance)) {
        return nullptr;
    }
    state.appIcon =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, 64, 64, LR_SHARED));
    state.dpi = ::GetDpiForSystem();

    RECT frame{0, 0, scaleForDpi(kDesignClientWidth, state.dpi), scaleForDpi(kDesignClientHeight, state.dpi)};
    ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, state.dpi);
    RECT workArea{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
    const RECT placed = placeInWorkArea(SIZE{frame.right - frame.left, frame.bottom - frame.top}, workArea);

    HWND hwnd =
        ::CreateWindowExW(0, kWindowClassName, kWindowTitle, WS_OVERLAPPEDWINDOW, placed.left, placed.top,
                          placed.right - placed.left, placed.bottom - placed.top, nullptr, nullptr, instance, &state);
    if (hwnd == nullptr) {
        return nullptr;
    }
    colourFrame(hwnd);
    ::ShowWindow(hwnd, showCommand);
    ::UpdateWindow(hwnd);

    state.nextRotationTick = ::GetTickCount64() + kRotationMs;
    ::SetTimer(hwnd, RotationTimer, static_cast<UINT>(kRotationMs), nullptr);
    if (startupEvent != nullptr) {
        signalStartupEvent(*startupEvent);
    }
    // The first probe is not part of the first frame: it starts once the
    // window is shown, so that creating its process does not delay it.
    if (state.updateSnapshot.state != UpdateState::Recovering) {
        startProbe(state, false);
    }
    return hwnd;
}

void signalStartupEvent(UniqueHandle& startupEvent)
{
    if (startupEvent) {
        ::SetEvent(startupEvent.get());
        // Emptying the handle makes a second call do nothing.
        startupEvent.reset();
    }
}

int runMessageLoop()
{
    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both,
    // where a plain truth test would go on after an error.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

int runMainWindow(HINSTANCE instance, int showCommand, WindowState& state, UniqueHandle& startupEvent)
{
    if (createMainWindow(instance, showCommand, state, &startupEvent) == nullptr) {
        return 1;
    }
    return runMessageLoop();
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* state = static_cast<WindowState*>(create->lpCreateParams);
        state->hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    WindowState* state = stateOf(hwnd);
    if (state == nullptr) {
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // Nothing may unwind through the window system: an exception no handler
    // expected is told in a box and the window goes on.
    try {
        const LRESULT result = handleMessage(*state, message, wParam, lParam);
        state->automation.reportChanges(*state);
        return result;
    } catch (const aw::update::Failure& failure) {
        reportUnexpected(hwnd, failureText(failure));
    } catch (...) {
        reportUnexpected(hwnd, kUnexpectedFailureText);
    }
    return 0;
}

void requestClose(WindowState& state)
{
    const UpdateState current = state.updateSnapshot.state;
    if (isBusy(current)) {
        // The close is only noted here; pollUpdateSnapshot calls this function again once the job
        // has ended. A job that cannot be cancelled is simply waited for.
        state.closePending = true;
        if (isCancellable(current) && !state.cancelRequested) {
            state.cancelRequested = true;
            state.updateController.cancel();
        }
        repaint(state);
        return;
    }
    saveSettingsIfChanged(state);
    ::DestroyWindow(state.hwnd);
}

void pollUpdateSnapshot(WindowState& state)
{
    UpdateSnapshot latest = state.updateController.snapshot();
    const std::wstring rateBefore = shownRate(state);
    followDownload(state.downloadRate, latest, ::GetTickCount64());
    if (latest == state.updateSnapshot) {
        // No new bytes can still change the rate, which sinks through a stall.
        if (state.panel == Panel::Update && shownRate(state) != rateBefore) {
            repaint(state);
        }
        return;
    }
    const bool recoveryEnded =
        state.updateSnapshot.state == UpdateState::Recovering && latest.state == UpdateState::NotChecked;
    if (latest.failure && latest.failure != state.updateSnapshot.failure) {
        // The words the update panel shows from now on, for support to
        // search by: the engine logged the kind and the code.
        logEventWith("ui.failure-shown", [&](LogFields& fields) { fields.add("text", failureText(*latest.failure)); });
    }
    state.updateSnapshot = std::move(latest);
    if (!isBusy(state.updateSnapshot.state)) {
        state.cancelRequested = false;
        if (state.closePending) {
            requestClose(state);
            return;
        }
    }
    if (state.panel == Panel::Update) {
        if (recoveryEnded) {
            closePanel(state);
        } else {
            repaint(state);
        }
    }
}

}  // namespace aw
