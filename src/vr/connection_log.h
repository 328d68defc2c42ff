// Reads the streaming application's connection log ("pico_connect.log"):
// scanned from the newest line back with plain substring matching, on byte
// views of one buffer. Pure: no Windows headers, so it builds and can be
// fuzzed on any host; the one platform step, turning a local time into UTC,
// is passed in.
#pragma once

#include "vr/headset_status.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace aw {

// The most of the log's end that is read.
inline constexpr std::uint64_t kLogTailBytes = 2097152;

// A line's timestamp, "[Dec-14-2026 10:15:02.123]", in the computer's local
// time. Every field is in range (a valid calendar date).
struct LogTime {
    unsigned short year = 0;
    unsigned short month = 0;
    unsigned short day = 0;
    unsigned short hour = 0;
    unsigned short minute = 0;
    unsigned short second = 0;
    unsigned short milliseconds = 0;
};

// Local time to a UTC FILETIME value (100 ns since 1601); false when the
// time cannot be converted.
using LocalTimeToUtc = bool (*)(const LogTime& local, std::uint64_t& utcFileTime);

struct BatteryReport {
    int left = kBatteryUnknown;
    int headset = kBatteryUnknown;
    int right = kBatteryUnknown;

    friend bool operator==(const BatteryReport&, const BatteryReport&) = default;
};

// The timestamp at the start of a line, read from its first 26 bytes.
std::optional<LogTime> parseLogTimestamp(std::string_view line);

// True only when the line's timestamp reads, converts, and is not earlier
// than startTime (UTC FILETIME).
bool stampedAfter(std::string_view line, std::uint64_t startTime, LocalTimeToUtc toUtc);

// An "hmd disconnect callback," line, or a connection state change to one of
// the disconnected states.
bool isDisconnectLine(std::string_view line);

// The three batteries of a battery report line; -2 for each device it does
// not report.
BatteryReport parseBatteryEvent(std::string_view line);

// One device object's text (between its braces): 0..100, -1 inactive, -2
// unknown or malformed.
int batteryOf(std::string_view deviceObject);

// Updates the link, the three batteries and the device name from the newest
// successful connection response stamped at or after startTime, and from the
// newest battery report after it. Leaves the status as it was when a
// disconnection or an older event comes first, or when no line qualifies.
void parseConnectionLog(HeadsetStatus& status, std::string_view log, std::uint64_t startTime, LocalTimeToUtc toUtc);

}  // namespace aw
