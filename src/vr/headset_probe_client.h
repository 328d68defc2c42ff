// The window's side of the headset probe: the child process and its pipe.
#pragma once

#include "common/unique_resource.h"

#include <cstdint>

namespace aw {

struct WindowState;

struct HeadsetProbeClient {
    UniqueHandle process;
    UniqueHandle pipe;  // read end of the probe's standard output
    std::uint64_t startTick = 0;

    HeadsetProbeClient() = default;
    // A probe still running when the window goes away is ended, not orphaned.
    ~HeadsetProbeClient();
    HeadsetProbeClient(const HeadsetProbeClient&) = delete;
    HeadsetProbeClient& operator=(const HeadsetProbeClient&) = delete;
};

// Starts a headset probe unless one runs; `manual` for the refresh button.
void startProbe(WindowState& state, bool manual);

// Terminates a running probe (exit code 5, at most 150 ms wait) and closes
// its handles.
void stopProbe(HeadsetProbeClient& probe);

}  // namespace aw
