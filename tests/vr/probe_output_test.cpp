// The probe's output line: the exact bytes the probe writes, and how the
// window reads them back, whatever a probe may have written.
#include "support/stand_in_vr.h"

#include "vr/probe_output.h"

#include <gtest/gtest.h>

namespace aw {
namespace {

using test::utf16le;

using test::connected;

TEST(ProbeOutput, WritesLinkLeftHeadsetRightThenTheName)
{
    // The link is written as its number, here 1 for USB, and the name follows the line feed with
    // nothing after it.
    EXPECT_EQ(formatProbeOutput(connected(UsbLink, 80, 64, 75, L"PICO 4 Ultra")),
              utf16le(L"Ashgrove OpenXR device: 1 80 64 75\nPICO 4 Ultra"));
    // The markers -1 and -2 travel as ordinary numbers, so inactive and unknown stay distinct for
    // the window.
    EXPECT_EQ(formatProbeOutput(connected(UnknownLink, -1, -2, 0, L"未知")),
              utf16le(L"Ashgrove OpenXR device: 0 -1 -2 0\n未知"));
    // A name outside the basic plane travels as its surrogate pair.
    EXPECT_EQ(formatProbeOutput(connected(WifiLink, 5, 6, 7, L"VR \U0001F97D")),
              utf16le(L"Ashgrove OpenXR device: 2 5 6 7\nVR \U0001F97D"));
}

TEST(ProbeOutput, ReadsBackWhatTheProbeWrote)
{
    // The name made of a single line feed works because the first line feed ends the numbers and
    // the rest is name, further line feeds included.
    for (const HeadsetStatus& status :
         {connected(UsbLink, 80, 64, 75, L"PICO 4 Ultra"), connected(WifiLink, -1, 100, 0, L"头显 X"),
          connected(UnknownLink, -2, -2, -2, L"\n"), connected(UsbLink, 1, 2, 3, std::wstring(256, L'名').c_str())}) {
        EXPECT_EQ(parseProbeOutput(formatProbeOutput(status)), status);
    }
}

TEST(ProbeOutput, ReadsOnlyAUsableLine)
{
    const std::string line = utf16le(L"Ashgrove OpenXR device: 1 80 64 75\nPICO 4 Ultra");
    const HeadsetStatus pico = connected(UsbLink, 80, 64, 75, L"PICO 4 Ultra");
    // What an unusable line must give: no part of it may leak into the status, even if some of its
    // numbers were readable.
    const HeadsetStatus none = emptyHeadsetStatus(Undetectable);
    struct Case {
        const char* what;
        std::string bytes;
        HeadsetStatus status;
    };
    // The last marker decides even when its line is incomplete; the reader does not fall back to
    // an earlier, complete one. 4294967376 is 2 to the 32nd plus 80, so cutting it to 32 bits
    // would yield a believable 80, and -4294967296 would become 0; both must come out as -2. An
    // odd last byte is half a UTF-16 unit and is dropped, so a name cut by one byte loses its
    // final letter.
    const Case cases[] = {
        {"the line", line, pico},
        {"nothing", "", none},
        {"no marker", utf16le(L"OpenXR device: 1 80 64 75\nPICO 4 Ultra"), none},
        {"text before the marker", utf16le(L"loader warning\r\n") + line, pico},
        {"two markers: the last one counts",
         utf16le(L"Ashgrove OpenXR device: 2 1 2 3\nOld\n") + utf16le(L"Ashgrove OpenXR device: 1 80 64 75\nNew"),
         connected(UsbLink, 80, 64, 75, L"New")},
        {"a last marker without its line", line + utf16le(L"Ashgrove OpenXR device: 1 2 3 4"), none},
        {"no line feed", utf16le(L"Ashgrove OpenXR device: 1 80 64 75 PICO"), none},
        {"three numbers", utf16le(L"Ashgrove OpenXR device: 1 80 64\nPICO"), none},
        {"a word among the numbers", utf16le(L"Ashgrove OpenXR device: 1 80 x 75\nPICO"), none},
        {"an empty name", utf16le(L"Ashgrove OpenXR device: 1 80 64 75\n"), none},
        {"an odd last byte is dropped", line + std::string(1, 'x'), pico},
        {"an odd byte count inside the name", line.substr(0, line.size() - 1),
         connected(UsbLink, 80, 64, 75, L"PICO 4 Ultr")},
        {"out-of-range numbers are unknown", utf16le(L"Ashgrove OpenXR device: 3 101 -3 -1\nX"),
         connected(UnknownLink, -2, -2, -1, L"X")},
        {"numbers beyond 32 bits", utf16le(L"Ashgrove OpenXR device: 99999999999 4294967376 -4294967296 0\nX"),
         connected(UnknownLink, -2, -2, 0, L"X")},
        {"blanks and signs as a scanf reads them", utf16le(L"Ashgrove OpenXR device:  +2\t7  8 9 trailing\nX"),
         connected(WifiLink, 7, 8, 9, L"X")},
        {"a NUL inside the name is kept", line + std::string(2, '\0') + utf16le(L"!"),
         connected(UsbLink, 80, 64, 75, std::wstring(L"PICO 4 Ultra\0!", 14))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HeadsetStatus status = parseProbeOutput(c.bytes);
        EXPECT_EQ(status.kind, c.status.kind);
        EXPECT_EQ(status.connection, c.status.connection);
        EXPECT_EQ(status.leftControllerBattery, c.status.leftControllerBattery);
        EXPECT_EQ(status.headsetBattery, c.status.headsetBattery);
        EXPECT_EQ(status.rightControllerBattery, c.status.rightControllerBattery);
        EXPECT_TRUE(status.deviceName == c.status.deviceName);
    }
}

TEST(ProbeOutput, TheExitCodeIsTheKind)
{
    const std::string line = utf16le(L"Ashgrove OpenXR device: 2 -1 50 -1\nHeadset");
    // Code 0 is the one case in which the line is read; with empty output even that ends as
    // Undetectable.
    EXPECT_EQ(probeResult(0, line), connected(WifiLink, -1, 50, -1, L"Headset"));
    EXPECT_EQ(probeResult(0, ""), emptyHeadsetStatus(Undetectable));
    for (std::uint32_t code : {1u, 2u, 3u, 4u}) {
        // A line from a probe that did not report a connection is not believed.
        EXPECT_EQ(probeResult(code, line), emptyHeadsetStatus(static_cast<HeadsetStatusKind>(code))) << code;
    }
    // Codes beyond the known kinds, such as those of a crashed process, must not be cast to the
    // enum; they become Undetectable, and the line is ignored.
    for (std::uint32_t code : {5u, 6u, 0xC0000005u, 0xFFFFFFFFu}) {
        EXPECT_EQ(probeResult(code, line), emptyHeadsetStatus(Undetectable)) << code;
    }
}

}  // namespace
}  // namespace aw
