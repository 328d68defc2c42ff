// Which background shows, the crossfade between two of them and the
// automatic rotation. The carousel does not touch the window: every step
// tells the window which timers to arm and whether to repaint.
#pragma once

#include <array>
#include <cstdint>

namespace aw {

struct InterfaceState;

struct BackgroundCarousel {
    std::array<double, 4> fromWeights{};  // blend when the running crossfade began
    int current = 1;
    std::uint64_t transitionStart = 0;
    bool animating = false;
};

inline constexpr std::uint64_t kCrossfadeMs = 420;
inline constexpr std::uint64_t kCrossfadeTickMs = 16;
inline constexpr std::uint64_t kRotationMs = 30000;

// What a carousel step asks of the window.
struct CarouselRequest {
    bool startCrossfadeTimer = false;  // (re)start the 16 ms crossfade timer
    bool stopCrossfadeTimer = false;
    std::uint64_t rotationTimerMs = 0;  // (re)start the rotation timer with this period; 0 leaves it
    bool repaint = false;               // the blend or the pictures changed
    bool contentChanged = false;        // and what is drawn over them (the selected season button)
};

// The share of each slot in the frame at tick now; they add up to 1, and at
// rest the shown slot's share is exactly 1.0.
std::array<double, 4> blendWeights(const BackgroundCarousel& carousel, std::uint64_t now) noexcept;

// Shows background index (0..3), fading from whatever is on screen at now;
// postpones the automatic rotation by a full period either way.
CarouselRequest selectBackground(InterfaceState& state, int index, std::uint64_t now) noexcept;

// Timer 2 and timer 3.
CarouselRequest onCrossfadeTick(InterfaceState& state, std::uint64_t now) noexcept;
CarouselRequest onRotationTick(InterfaceState& state, std::uint64_t now) noexcept;

}  // namespace aw
