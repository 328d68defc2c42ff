#include "vr/headset_probe_client.h"

namespace aw {

namespace {
constexpr UINT kTerminatedProbeExitCode = 5;
constexpr DWORD kWaitAfterTerminateMs = 150;
}  // namespace

HeadsetProbeClient::~HeadsetProbeClient()
{
    stopProbe(*this);
}

// Probing the headset is not wired to the window yet: nothing starts.
void startProbe(WindowState&, bool)
{
}

void stopProbe(HeadsetProbeClient& probe)
{
    if (probe.process && ::WaitForSingleObject(probe.process.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(probe.process.get(), kTerminatedProbeExitCode);
        ::WaitForSingleObject(probe.process.get(), kWaitAfterTerminateMs);
    }
    probe.process.reset();
    probe.pipe.reset();
}

}  // namespace aw
