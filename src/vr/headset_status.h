// What is known about the VR headset: the probe's result and the headset
// card's content.
#pragma once

#include <string>

namespace aw {

enum HeadsetStatusKind : int {
    Connected = 0,
    NotConnected = 1,
    RuntimeUnavailable = 2,
    Undetectable = 3,
    Unconfirmed = 4,
    TimedOut = 5,
    Detecting = 6,
};

// The kind's name in the support log ("connected", "timed-out").
inline const char* headsetStatusName(HeadsetStatusKind kind) noexcept
{
    switch (kind) {
    case Connected:
        return "connected";
    case NotConnected:
        return "not-connected";
    case RuntimeUnavailable:
        return "runtime-unavailable";
    case Undetectable:
        return "undetectable";
    case Unconfirmed:
        return "unconfirmed";
    case TimedOut:
        return "timed-out";
    case Detecting:
        return "detecting";
    }
    return "unknown";
}

enum ConnectionKind : int {
    UnknownLink = 0,
    UsbLink = 1,
    WifiLink = 2,
};

// Battery values: 0..100 percent, -1 inactive, -2 unknown.
constexpr int kBatteryInactive = -1;
constexpr int kBatteryUnknown = -2;

struct HeadsetStatus {
    HeadsetStatusKind kind = Detecting;
    std::wstring deviceName;
    ConnectionKind connection = UnknownLink;
    int leftControllerBattery = kBatteryUnknown;
    int headsetBattery = kBatteryUnknown;
    int rightControllerBattery = kBatteryUnknown;

    friend bool operator==(const HeadsetStatus&, const HeadsetStatus&) = default;
};

// A status of any kind but Connected: no name, unknown link and batteries.
inline HeadsetStatus emptyHeadsetStatus(HeadsetStatusKind kind)
{
    HeadsetStatus status;
    status.kind = kind;
    return status;
}

}  // namespace aw
