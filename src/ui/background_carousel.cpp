#include "ui/background_carousel.h"

#include "shell/main_window.h"
#include "shell/window_state.h"

#include <algorithm>

namespace aw {

namespace {

// Only the blend weights or a slot's picture change here, and the painter
// sees both itself: the cached foreground stays valid, unlike after repaint.
void invalidate(WindowState& state)
{
    if (state.hwnd != nullptr) {
        ::InvalidateRect(state.hwnd, nullptr, FALSE);
    }
}

void armTimer(WindowState& state, UINT_PTR id, std::uint64_t periodMs)
{
    if (state.hwnd != nullptr) {
        ::SetTimer(state.hwnd, id, static_cast<UINT>(std::min<std::uint64_t>(periodMs, USER_TIMER_MAXIMUM)), nullptr);
    }
}

}  // namespace

std::array<double, 4> blendWeights(const BackgroundCarousel& carousel, std::uint64_t now) noexcept
{
    double t = 1.0;
    if (carousel.animating) {
        // A tick before the start (a clock that was set back by a caller)
        // counts as the very start rather than wrapping to the end.
        const double elapsed = now >= carousel.transitionStart
                                   ? static_cast<double>(now - carousel.transitionStart)
                                   : 0.0;
        t = std::min(elapsed / static_cast<double>(kCrossfadeMs), 1.0);
    }
    const double e = t * t * (3.0 - 2.0 * t);
    std::array<double, 4> weights{};
    for (std::size_t i = 0; i < 4; ++i) {
        weights[i] = (1.0 - e) * carousel.fromWeights[i];
    }
    const int current = std::clamp(carousel.current, 0, 3);
    weights[static_cast<std::size_t>(current)] += e;
    return weights;
}

void selectBackground(WindowState& state, int index, std::uint64_t now)
{
    index = std::clamp(index, 0, 3);
    BackgroundCarousel& carousel = state.carousel;
    if (index != carousel.current) {
        carousel.fromWeights = blendWeights(carousel, now);
        carousel.current = index;
        carousel.transitionStart = now;
        carousel.animating = true;
    }
    if (carousel.animating) {
        armTimer(state, CrossfadeTimer, kCrossfadeTimerMs);
    }
    state.nextRotationTick = now + kRotationTimerMs;
    armTimer(state, RotationTimer, kRotationTimerMs);
    invalidate(state);
}

void setCustomBackground(WindowState& state, int index, GdipImage bitmap)
{
    if (index < 0 || index > 3) {
        return;
    }
    const auto slot = static_cast<std::size_t>(index);
    // The new picture is stored before the old one is freed, so the two can
    // never share an address; the layer is still marked for redrawing in case
    // a later picture is allocated where an earlier one was.
    GdipImage previous = std::move(state.customBackgrounds[slot]);
    state.customBackgrounds[slot] = std::move(bitmap);
    previous.reset();
    state.backgrounds[slot] = state.builtinBackgrounds[slot];
    if (state.customBackgrounds[slot]) {
        state.backgrounds[slot] = BackgroundSlot{state.customBackgrounds[slot].get(), 0.5f};
    }
    state.frameCache.layerKeys[slot].stale = true;
}

void onCrossfadeTick(WindowState& state, std::uint64_t now)
{
    BackgroundCarousel& carousel = state.carousel;
    if (now >= carousel.transitionStart && now - carousel.transitionStart >= kCrossfadeMs) {
        carousel.animating = false;
        if (state.hwnd != nullptr) {
            ::KillTimer(state.hwnd, CrossfadeTimer);
        }
    }
    invalidate(state);
}

void onRotationTick(WindowState& state, std::uint64_t now)
{
    if (now < state.nextRotationTick) {
        armTimer(state, RotationTimer, state.nextRotationTick - now);
        return;
    }
    selectBackground(state, (state.carousel.current + 1) % 4, now);
}

void onCrossfadeTimer(WindowState& state)
{
    onCrossfadeTick(state, ::GetTickCount64());
}

void onRotationTimer(WindowState& state)
{
    onRotationTick(state, ::GetTickCount64());
}

}  // namespace aw
