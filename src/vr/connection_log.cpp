/*
 * Works out the state of a headset link from the text of a log, taking complete lines from the
 * newest back. parseConnectionLog drives it: substring tests pick out the few lines that matter,
 * stampedAfter then reads and converts their timestamps, and only a line that passes has its
 * fields extracted. The views point into the caller's buffer, so that text must stay alive and
 * unchanged during the call. The status is written only once a successful connection response is
 * found; each earlier return leaves it untouched.
 */
#include "vr/connection_log.h"

#include "vr/utf8_text.h"

#include <climits>
#include <string>

namespace aw {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kResponse = "send json event, type: ConnectToExternalDeviceResponse, contents: "sv;
constexpr std::string_view kBatteryReportEvent = "receive json event, type: DeviceBatteryVolumesEvent, content: "sv;
constexpr std::string_view kDisconnectCallback = "hmd disconnect callback,"sv;
constexpr std::string_view kStateChanged = "Connection state changed: "sv;
constexpr std::string_view kStateArrow = " -> "sv;
constexpr std::string_view kDisconnectedStates[] = {"disconnect-by-"sv, "streaming-service-disconnected"sv,
                                                    "hmd-never-connected"sv};

// The comma belongs to the pattern: it ends the number, so only a plain 0 followed by another
// field matches.
constexpr std::string_view kResultOk = "\"result_code\":0,"sv;
constexpr std::string_view kStateConnected = "\"state_type\":\"kPICOConnectStateConnected\""sv;
constexpr std::string_view kUsbLink = "\"connection_type\":\"kConnectionUsb\""sv;
constexpr std::string_view kWifiLink = "\"connection_type\":\"kConnectionTcp\""sv;
constexpr std::string_view kDeviceInfo = "\"hmd_device_info\":{"sv;
constexpr std::string_view kDeviceName = "\"device_name\":\""sv;
constexpr std::size_t kMinResponseBytes = 16;
constexpr std::size_t kMaxDeviceNameBytes = 256;

constexpr std::string_view kBatteryArray = "\"device_battery_volume\":["sv;
constexpr std::string_view kHeadsetDevice = "\"device_type\":\"kDeviceTypeHead\""sv;
constexpr std::string_view kControllerDevice = "\"device_type\":\"kDeviceTypeHandController\""sv;
constexpr std::string_view kLeftSide = "\"hand_side\":\"kSideLeft\""sv;
constexpr std::string_view kRightSide = "\"hand_side\":\"kSideRight\""sv;
constexpr std::string_view kInactive = "\"active\":false"sv;
constexpr std::string_view kActive = "\"active\":true"sv;
constexpr std::string_view kBatteryPercent = "\"battery_percent\":"sv;

// Three letters a month without separators, so a month's offset divided by three is its zero-based
// number.
constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec"sv;
constexpr std::size_t kTimestampBytes = 26;

bool contains(std::string_view text, std::string_view pattern)
{
    return text.find(pattern) != std::string_view::npos;
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the next "%hu" field: blanks, an optional '+', digits that fit in 16
// bits. (A '-' would wrap around in a scanf; here it makes the stamp unreadable.)
bool scanField(std::string_view text, std::size_t& pos, unsigned short& value)
{
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
    }
    const std::size_t start = pos;
    unsigned long v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        v = v * 10 + static_cast<unsigned long>(text[pos] - '0');
        // Checked after every digit, so v never exceeds 655359 before the test and cannot
        // overflow, however long the digit run: 65535 is accepted, 65536 is refused.
        if (v > 0xFFFF) {
            return false;
        }
        ++pos;
    }
    value = static_cast<unsigned short>(v);
    // A field without digits fails, although value has already been set to 0.
    return pos > start;
}

bool expect(std::string_view text, std::size_t& pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// A blank in a scanf format matches any run of blanks, including none.
void skipBlanks(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
}

bool isLeapYear(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool isValidTime(const LogTime& t)
{
    static constexpr unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked here, before it is used as an index into kDays below.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1) {
        return false;
    }
    const unsigned days = kDays[t.month - 1] + (t.month == 2 && isLeapYear(t.year) ? 1u : 0u);
    return t.day <= days && t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

// The lines of the log from the newest to the oldest; the caller has cut
// the text after the last line feed.
class LinesBackwards {
public:
    explicit LinesBackwards(std::string_view text) : text_(text), end_(text.size()) {}

    // Hands out one line per call, without its line feed. For "a\nb" the first call finds the feed
    // at 1 and gives "b", the second finds none and gives "a", the third returns false. Empty text
    // still gives one empty line.
    bool next(std::string_view& line)
    {
        if (done_) {
            return false;
        }
        std::size_t begin = 0;
        // end_ is 0 when the text is empty or starts with a line feed. Without this test end_ - 1
        // would wrap around and the search would cover the whole text again.
        if (end_ > 0) {
            const std::size_t feed = text_.rfind('\n', end_ - 1);
            begin = feed == std::string_view::npos ? 0 : feed + 1;
        }
        line = text_.substr(begin, end_ - begin);
        if (begin == 0) {
            done_ = true;
        } else {
            end_ = begin - 1;
        }
        return true;
    }

private:
    std::string_view text_;
    std::size_t end_;
    bool done_ = false;
};

// The device name inside a successful response, when it is well formed.
bool deviceNameOf(std::string_view response, std::wstring& name)
{
    const std::size_t object = response.find(kDeviceInfo);
    if (object == std::string_view::npos) {
        return false;
    }
    // The first closing brace counts as the end of the object, even one inside the name; the
    // closing quote then lies beyond it and the name is refused.
    const std::size_t close = response.find('}', object);
    if (close == std::string_view::npos) {
        return false;
    }
    const std::size_t key = response.find(kDeviceName, object);
    if (key == std::string_view::npos || key >= close) {
        return false;
    }
    const std::size_t start = key + kDeviceName.size();
    const std::size_t quote = response.find('"', start);
    if (quote == std::string_view::npos || quote > close) {
        return false;
    }
    const std::string_view bytes = response.substr(start, quote - start);
    // Escapes are not decoded, so a name with a backslash is refused instead of being shown raw.
    // This also covers an escaped quote, at which the search above stops too early.
    if (bytes.size() > kMaxDeviceNameBytes || bytes.find_first_of("\\\r\n") != std::string_view::npos) {
        return false;
    }
    return decodeUtf8(bytes, name) && !name.empty();
}

}  // namespace

std::optional<LogTime> parseLogTimestamp(std::string_view line)
{
    const std::string_view text = line.substr(0, kTimestampBytes);
    std::size_t pos = 0;
    if (!expect(text, pos, '[')) {
        return std::nullopt;
    }
    const std::size_t monthStart = pos;
    while (pos < text.size() && pos - monthStart < 3 && isAsciiLetter(text[pos])) {
        ++pos;
    }
    // Months are written with their three letters; a shorter run of letters
    // that happens to occur in the table is not a month.
    const std::string_view monthText = text.substr(monthStart, pos - monthStart);
    // "Dec" is found at 33, which gives month 12; "anF" is found at 1, not a multiple of three,
    // and is refused. The match is case-sensitive.
    const std::size_t monthAt = monthText.size() == 3 ? kMonths.find(monthText) : std::string_view::npos;
    if (monthAt == std::string_view::npos || monthAt % 3 != 0) {
        return std::nullopt;
    }
    LogTime time;
    time.month = static_cast<unsigned short>(monthAt / 3 + 1);
    // The fields come as month, day, year. All steps share pos, and the chain stops at the first
    // one that fails.
    bool ok = expect(text, pos, '-') && scanField(text, pos, time.day) && expect(text, pos, '-') &&
              scanField(text, pos, time.year);
    if (ok) {
        skipBlanks(text, pos);
        ok = scanField(text, pos, time.hour) && expect(text, pos, ':') && scanField(text, pos, time.minute) &&
             expect(text, pos, ':') && scanField(text, pos, time.second) && expect(text, pos, '.') &&
             scanField(text, pos, time.milliseconds);
    }
    if (!ok || !isValidTime(time)) {
        return std::nullopt;
    }
    return time;
}

bool stampedAfter(std::string_view line, std::uint64_t startTime, LocalTimeToUtc toUtc)
{
    const std::optional<LogTime> local = parseLogTimestamp(line);
    std::uint64_t utc = 0;
    // Any failure, a null converter included, gives false, so callers cannot tell an unreadable
    // stamp from an old one.
    return local && toUtc != nullptr && toUtc(*local, utc) && utc >= startTime;
}

bool isDisconnectLine(std::string_view line)
{
    if (contains(line, kDisconnectCallback)) {
        return true;
    }
    const std::size_t changed = line.find(kStateChanged);
    if (changed == std::string_view::npos) {
        return false;
    }
    // The search starts behind the prefix and only the text after the arrow is compared, so
    // leaving a disconnected state does not count as a disconnection.
    const std::size_t arrow = line.find(kStateArrow, changed + kStateChanged.size());
    if (arrow == std::string_view::npos) {
        return false;
    }
    const std::string_view next = line.substr(arrow + kStateArrow.size());
    for (std::string_view state : kDisconnectedStates) {
        // Only the start of the new state has to match, which lets "disconnect-by-" cover whatever
        // reason follows it.
        if (next.substr(0, state.size()) == state) {
            return true;
        }
    }
    return false;
}

int batteryOf(std::string_view deviceObject)
{
    // Tested before the percentage, so an inactive device gives kBatteryInactive even when it
    // still carries a number.
    if (contains(deviceObject, kInactive)) {
        return kBatteryInactive;
    }
    const std::size_t key = deviceObject.find(kBatteryPercent);
    if (key == std::string_view::npos || !contains(deviceObject, kActive)) {
        return kBatteryUnknown;
    }
    std::size_t pos = key + kBatteryPercent.size();
    bool negative = false;
    if (pos < deviceObject.size() && deviceObject[pos] == '-') {
        negative = true;
        ++pos;
    }
    const std::size_t digits = pos;
    long long value = 0;
    while (pos < deviceObject.size() && deviceObject[pos] >= '0' && deviceObject[pos] <= '9') {
        value = value * 10 + (deviceObject[pos] - '0');
        // Stops long digit runs before value can overflow.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return kBatteryUnknown;  // beyond a 32-bit integer
        }
        ++pos;
    }
    if (pos == digits || (!negative && value > INT_MAX)) {
        return kBatteryUnknown;
    }
    // "-0" passes as 0, while -5 and 101 are unknown.
    if ((negative && value != 0) || value > 100) {
        return kBatteryUnknown;
    }
    // The number must end at a comma or at the end of the object's text, so "57.5" is unknown
    // rather than 57.
    if (pos < deviceObject.size() && deviceObject[pos] != ',') {
        return kBatteryUnknown;
    }
    return static_cast<int>(value);
}

BatteryReport parseBatteryEvent(std::string_view line)
{
    BatteryReport report;
    const std::size_t key = line.find(kBatteryArray);
    if (key == std::string_view::npos) {
        return report;
    }
    std::string_view array = line.substr(key + kBatteryArray.size());
    // Without a closing bracket find gives npos and substr keeps the rest of the line.
    array = array.substr(0, array.find(']'));
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = array.find('{', pos);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = array.find('}', open + 1);
        // An object cut off before its brace is ignored; devices read before it keep their values.
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view device = array.substr(open + 1, close - open - 1);
        if (contains(device, kHeadsetDevice)) {
            // If a device is listed twice, the later entry wins.
            report.headset = batteryOf(device);
        } else if (contains(device, kControllerDevice)) {
            if (contains(device, kLeftSide)) {
                report.left = batteryOf(device);
            } else if (contains(device, kRightSide)) {
                report.right = batteryOf(device);
            }
        }
        pos = close + 1;
    }
    return report;
}

void parseConnectionLog(HeadsetStatus& status, std::string_view log, std::uint64_t startTime, LocalTimeToUtc toUtc)
{
    // Text after the last line feed may be a line still being written, so it is left out.
    const std::size_t lastFeed = log.rfind('\n');
    if (lastFeed == std::string_view::npos) {
        return;
    }
    LinesBackwards lines(log.substr(0, lastFeed));
    BatteryReport batteries;
    bool batteriesFound = false;
    std::string_view line;
    while (lines.next(line)) {
        const std::size_t response = line.find(kResponse);
        const bool disconnect = isDisconnectLine(line);
        if (response == std::string_view::npos && !disconnect) {
            // Going backwards, the first report that qualifies is the newest, and older ones are
            // skipped. A report with a bad or early stamp is passed over without ending the scan.
            if (!batteriesFound && contains(line, kBatteryReportEvent) && stampedAfter(line, startTime, toUtc)) {
                batteries = parseBatteryEvent(line);
                batteriesFound = true;
            }
            continue;
        }
        // A disconnection ends the scan whatever its stamp, since any response further back
        // belongs to a link that has ended. A response with an early or unreadable stamp ends it
        // too.
        if (!stampedAfter(line, startTime, toUtc) || disconnect) {
            return;
        }
        const std::string_view json = line.substr(response + kResponse.size());
        if (json.size() < kMinResponseBytes || !contains(json, kResultOk) || !contains(json, kStateConnected)) {
            // A response that is short, failed or not in the connected state does not end the
            // scan; an older one may still qualify.
            continue;
        }
        // Only lines newer than this response have been scanned so far, so the readings belong to
        // this connection. Without a report all three become kBatteryUnknown, replacing earlier
        // readings.
        status.leftControllerBattery = batteries.left;
        status.headsetBattery = batteries.headset;
        status.rightControllerBattery = batteries.right;
        // If neither link type is named, status.connection keeps its previous value.
        if (contains(json, kUsbLink)) {
            status.connection = UsbLink;
        } else if (contains(json, kWifiLink)) {
            status.connection = WifiLink;
        }
        // Decoded into a local, so a refused name leaves status.deviceName as it was.
        std::wstring name;
        if (deviceNameOf(json, name)) {
            status.deviceName = std::move(name);
        }
        return;
    }
}

}  // namespace aw
