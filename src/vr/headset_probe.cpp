#include "vr/headset_probe.h"

#include "vr/headset_status.h"

namespace aw {

// The OpenXR query is not in this build: the honest answer is that the
// headset cannot be detected.
int runHeadsetProbe(const std::wstring&)
{
    return Undetectable;
}

}  // namespace aw
