// The window's side of the headset probe: runs the probe as a child process,
// at most one at a time, and collects its exit code and line from a pipe
// without ever waiting on it. When probes run is the window's policy, not
// this client's.
#pragma once

#include "common/unique_resource.h"
#include "vr/headset_status.h"

#include <cstdint>
#include <string>

namespace aw {

inline constexpr std::uint64_t kProbeTimeLimitMs = 5000;
inline constexpr std::uint64_t kProbePauseMs = 8000;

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

// Terminates a running probe (exit code 5, at most 150 ms wait) and closes
// its handles. The status shown is left as it is.
void stopProbe(HeadsetProbeClient& probe);

// True when a result is ready: the probe ended (its exit code and output
// read) or, 5 s after its start, was given up (TimedOut). False while it runs
// or when none runs.
bool collectProbe(HeadsetProbeClient& probe, HeadsetStatus& result);

// The probe child itself: launcherPath "--openxr-probe" in installDir, its
// standard output on a pipe. Does nothing and succeeds while one is held.
bool startProbeProcess(HeadsetProbeClient& probe, const std::wstring& launcherPath, const std::wstring& installDir);

// What an ended probe left in its pipe: at most 1024 bytes already there.
std::string readProbeOutput(HANDLE pipe);

}  // namespace aw
