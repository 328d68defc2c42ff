/*
 * Turns a connected HeadsetStatus into the bytes the probe writes and turns such bytes back into a
 * status. On the reading side probeResult looks at the exit code first and hands the output to
 * parseProbeOutput for code 0 alone. The parser rebuilds 16-bit units, finds the marker, scans
 * four numbers up to the line feed and takes the rest as the name. Unusable input comes back as an
 * Undetectable status, so callers have one type to handle.
 */
#include "vr/probe_output.h"

#include "vr/utf8_text.h"

#include <climits>
#include <optional>

namespace aw {

namespace {

// The view's length stops before the array's terminating null, so no null unit is written after
// the marker or searched for.
constexpr std::u16string_view kMarker = kProbeMarker;

void appendAscii(std::string& out, std::string_view text)
{
    for (char c : text) {
        appendUtf16le(out, static_cast<unsigned char>(c));
    }
}

void appendName(std::string& out, const std::wstring& name)
{
    // Where wchar_t has 16 bits the name is UTF-16 already and surrogate
    // pairs pass through unit by unit.
    for (wchar_t c : name) {
        // A 32-bit wchar_t above U+FFFF is split into a surrogate pair by appendUtf16le.
        appendUtf16le(out, static_cast<char32_t>(c));
    }
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// One "%d": blanks, an optional sign, at least one digit. Values beyond the
// int range saturate, which the callers treat as out of range.
std::optional<int> scanInt(std::u16string_view text, std::size_t& pos)
{
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    const std::size_t digitsStart = pos;
    long long value = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        // Checking before multiplying keeps value at or below 21474836479, far inside long long,
        // however many digits follow; the extra digits are still consumed.
        if (value <= INT_MAX) {
            value = value * 10 + (text[pos] - u'0');
        }
        ++pos;
    }
    // A sign without digits, such as "-", fails here too, with pos already past the sign.
    if (pos == digitsStart) {
        return std::nullopt;
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

int batteryOrUnknown(int value)
{
    // The range starts at -2, so -1 (inactive) survives, while 101 or a saturated INT_MAX becomes
    // -2.
    return value >= kBatteryUnknown && value <= 100 ? value : kBatteryUnknown;
}

std::wstring wideFromUnits(std::u16string_view units)
{
    std::wstring text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        if constexpr (sizeof(wchar_t) > 2) {
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                // Joins a pair where wchar_t holds whole code points: D83D DE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600. A lone surrogate is copied unchanged.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

}  // namespace

// The kind is not written, since the exit code carries it. Link 1 with batteries 80, 90 and -1
// gives "1 80 90 -1" after the marker.
std::string formatProbeOutput(const HeadsetStatus& status)
{
    std::string out;
    for (char16_t c : kMarker) {
        appendUtf16le(out, c);
    }
    appendAscii(out, std::to_string(static_cast<int>(status.connection)) + " " +
                         std::to_string(status.leftControllerBattery) + " " + std::to_string(status.headsetBattery) +
                         " " + std::to_string(status.rightControllerBattery) + "\n");
    appendName(out, status.deviceName);
    return out;
}

HeadsetStatus parseProbeOutput(std::string_view bytes)
{
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the unsigned casts a negative char would sign-extend over the high byte: E9 00
        // would read as FFE9 instead of 00E9.
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    const std::u16string_view view = text;
    // Searching from the end passes over text printed ahead of the line, provided it fills whole
    // 16-bit units.
    const std::size_t marker = view.rfind(kMarker);
    if (marker == std::u16string_view::npos) {
        return emptyHeadsetStatus(Undetectable);
    }
    const std::size_t numbersStart = marker + kMarker.size();
    const std::size_t lineFeed = view.find(u'\n', numbersStart);
    if (lineFeed == std::u16string_view::npos) {
        return emptyHeadsetStatus(Undetectable);
    }
    // scanInt skips line feeds as blanks, so the cut keeps it from taking a missing fourth number
    // out of a name that starts with digits.
    const std::u16string_view numbers = view.substr(numbersStart, lineFeed - numbersStart);
    int values[4] = {};
    std::size_t pos = 0;
    for (int& value : values) {
        const std::optional<int> scanned = scanInt(numbers, pos);
        if (!scanned) {
            return emptyHeadsetStatus(Undetectable);
        }
        value = *scanned;
    }
    HeadsetStatus status;
    status.kind = Connected;
    status.deviceName = wideFromUnits(view.substr(lineFeed + 1));
    if (status.deviceName.empty()) {
        return emptyHeadsetStatus(Undetectable);
    }
    // A link outside 0..2 costs only the link; the name and batteries are still used.
    status.connection =
        values[0] >= UnknownLink && values[0] <= WifiLink ? static_cast<ConnectionKind>(values[0]) : UnknownLink;
    status.leftControllerBattery = batteryOrUnknown(values[1]);
    status.headsetBattery = batteryOrUnknown(values[2]);
    status.rightControllerBattery = batteryOrUnknown(values[3]);
    return status;
}

HeadsetStatus probeResult(std::uint32_t exitCode, std::string_view output)
{
    // Must precede the cast below. Code 5, which stopProbe gives a terminated probe, equals
    // TimedOut but ends up as Undetectable here.
    if (exitCode > kLastProbeExitCode) {
        return emptyHeadsetStatus(Undetectable);
    }
    if (exitCode != Connected) {
        return emptyHeadsetStatus(static_cast<HeadsetStatusKind>(exitCode));
    }
    return parseProbeOutput(output);
}

}  // namespace aw
