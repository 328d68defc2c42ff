// Which background shows, and the crossfade between two of them.
#pragma once

#include "common/gdiplus_resource.h"

#include <array>
#include <cstdint>

namespace aw {

struct WindowState;
struct BackgroundCarousel;

inline constexpr std::uint64_t kCrossfadeMs = 420;

// The share of each slot in the frame at tick now; they add up to 1, and at
// rest the shown slot's share is exactly 1.0.
std::array<double, 4> blendWeights(const BackgroundCarousel& carousel, std::uint64_t now) noexcept;

// Shows background index (0..3), fading from whatever is on screen at now;
// postpones the automatic rotation by a full period either way.
void selectBackground(WindowState& state, int index, std::uint64_t now);

// Takes ownership of the bitmap (or removes the slot's imported picture).
void setCustomBackground(WindowState& state, int index, GdipImage bitmap);

// Timer 2 and timer 3.
void onCrossfadeTimer(WindowState& state);
void onRotationTimer(WindowState& state);
void onCrossfadeTick(WindowState& state, std::uint64_t now);
void onRotationTick(WindowState& state, std::uint64_t now);

}  // namespace aw
