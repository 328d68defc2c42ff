#include "ui/background_carousel.h"

#include "ui/interface_state.h"

#include <algorithm>

namespace aw {

std::array<double, 4> blendWeights(const BackgroundCarousel& carousel, std::uint64_t now) noexcept
{
    double t = 1.0;
    if (carousel.animating) {
        // A tick before the start (a clock that was set back by a caller)
        // counts as the very start rather than wrapping to the end.
        const double elapsed =
            now >= carousel.transitionStart ? static_cast<double>(now - carousel.transitionStart) : 0.0;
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

CarouselRequest selectBackground(InterfaceState& state, int index, std::uint64_t now) noexcept
{
    index = std::clamp(index, 0, 3);
    BackgroundCarousel& carousel = state.carousel;
    CarouselRequest request;
    if (index != carousel.current) {
        carousel.fromWeights = blendWeights(carousel, now);
        carousel.current = index;
        carousel.transitionStart = now;
        carousel.animating = true;
        // Only the settings panel draws which season is shown; elsewhere a
        // crossfade changes the blend alone and keeps the cached foreground.
        request.contentChanged = state.panel == Panel::Settings;
    }
    request.startCrossfadeTimer = carousel.animating;
    state.nextRotationTick = now + kRotationMs;
    request.rotationTimerMs = kRotationMs;
    request.repaint = true;
    return request;
}

CarouselRequest onCrossfadeTick(InterfaceState& state, std::uint64_t now) noexcept
{
    BackgroundCarousel& carousel = state.carousel;
    CarouselRequest request;
    if (now >= carousel.transitionStart && now - carousel.transitionStart >= kCrossfadeMs) {
        carousel.animating = false;
        request.stopCrossfadeTimer = true;
    }
    request.repaint = true;
    return request;
}

CarouselRequest onRotationTick(InterfaceState& state, std::uint64_t now) noexcept
{
    if (now < state.nextRotationTick) {
        CarouselRequest request;
        request.rotationTimerMs = state.nextRotationTick - now;
        return request;
    }
    return selectBackground(state, (state.carousel.current + 1) % 4, now);
}

}  // namespace aw
