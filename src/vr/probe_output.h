// The headset probe's one line of output, written by the probe and read by
// the window: UTF-16LE, the marker, four signed numbers (link, left
// controller, headset, right controller), a line feed, the device name.
// Pure: no Windows headers, so it builds and can be fuzzed on any host.
#pragma once

#include "vr/headset_status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace aw {

inline constexpr char16_t kProbeMarker[] = u"Ashgrove OpenXR device: ";

// Exit codes above this are not statuses (a crash, a terminated probe).
inline constexpr std::uint32_t kLastProbeExitCode = Unconfirmed;

// The bytes the probe writes for a connected headset.
std::string formatProbeOutput(const HeadsetStatus& status);

// A connected status from the probe's output bytes, or the empty status of
// kind Undetectable when they hold no usable line (no marker, no line feed
// after the last marker, fewer than four numbers, an empty name). An odd
// last byte is dropped; out-of-range numbers become unknown.
HeadsetStatus parseProbeOutput(std::string_view bytes);

// What a finished probe reported: its exit code as the kind (codes above 4
// give Undetectable) and, for code 0, its output.
HeadsetStatus probeResult(std::uint32_t exitCode, std::string_view output);

}  // namespace aw
