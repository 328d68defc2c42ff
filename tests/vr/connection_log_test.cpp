// The connection log reader: its helpers, the backwards scan over small
// fixture logs, the file tail, and the time-zone conversion of timestamps
// (this test runs with TZ set to a zone eight hours east of UTC).
#include "support/stand_in_vr.h"

#include "vr/connection_log.h"
#include "vr/connection_log_file.h"

#include <gtest/gtest.h>

#include <thread>

namespace aw {
namespace {

// Log times taken as UTC, so fixture stamps compare with plain start times.
bool localIsUtc(const LogTime& t, std::uint64_t& utc)
{
    // The third field of SYSTEMTIME is the day of the week, which SystemTimeToFileTime ignores, so
    // 0 will do. Fields that form no real date make the call fail, and utc then keeps its old
    // value.
    const SYSTEMTIME time{t.year, t.month, 0, t.day, t.hour, t.minute, t.second, t.milliseconds};
    FILETIME file{};
    if (!::SystemTimeToFileTime(&time, &file)) {
        return false;
    }
    // The two halves join into one count of 100-nanosecond ticks, so stamps one millisecond apart
    // differ by 10,000 and compare as plain integers.
    utc = (static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
    return true;
}

// Reads a start time through the reader's own parser. A stamp that parser refuses fails the test
// and gives 0, because the && stops before the conversion and value keeps its first setting.
std::uint64_t at(const char* stamp)
{
    std::uint64_t value = 0;
    const auto time = parseLogTimestamp(stamp);
    EXPECT_TRUE(time && localIsUtc(*time, value)) << stamp;
    return value;
}

// What the probe knows before it reads the log: a PICO runtime, nothing else.
HeadsetStatus picoStatus()
{
    // Link and battery numbers stay at the struct's defaults, so a test can tell whether the log
    // supplied them. The name is a real value here and doubles as the fallback when the log's name
    // is refused.
    HeadsetStatus status;
    status.kind = Connected;
    status.deviceName = L"pico";
    return status;
}

// The three numbers share one type, so the compiler cannot catch a swap: they run left controller,
// headset, right controller, as in batteries().
HeadsetStatus expected(ConnectionKind link, int left, int headset, int right, const std::wstring& name)
{
    return test::connected(link, left, headset, right, name);
}

// Expected where the log must contribute nothing. It comes from the same function as each row's
// starting status, so the two cannot drift apart.
const HeadsetStatus kUnchanged = picoStatus();

using test::responseLine;

// Builds one complete success line. deviceInfo is spliced in as raw text without a check, so a
// case can pass a broken object or slip a further key in behind it:
// {"device_sn":"PA7"},"device_name":"Elsewhere" puts the name beside the device object instead of
// inside it.
std::string success(const std::string& stamp, const std::string& link = "kConnectionUsb",
                    const std::string& deviceInfo = R"({"device_name":"PICO 4 Ultra","device_sn":"PA7"})")
{
    return responseLine(stamp, R"({"result_code":0,"state_type":"kPICOConnectStateConnected","connection_type":")" +
                                   link + R"(","hmd_device_info":)" + deviceInfo + "}");
}

// Takes left, headset, right. The cases give each report its own run of numbers, such as 10, 11,
// 12 or 30, 31, 32, so a wrong pick shows which report was used.
std::string batteries(const std::string& stamp, int left, int headset, int right)
{
    return test::batteryReportLine(stamp, test::threeBatteries(left, headset, right));
}

// The earliest time at which an event still counts. The four stamps below follow it one second
// apart, and the cases join their lines in that order because the scan goes by position in the
// log, with the newest line last.
constexpr const char* kStart = "[Dec-14-2026 10:00:00.000]";
const std::string kT1 = "[Dec-14-2026 10:00:01.000]";
const std::string kT2 = "[Dec-14-2026 10:00:02.000]";
const std::string kT3 = "[Dec-14-2026 10:00:03.000]";
const std::string kT4 = "[Dec-14-2026 10:00:04.000]";

TEST(ConnectionLog, ScansFromTheNewestEventBackwards)
{
    // These two names sit on either side of the length limit: 256 bytes are accepted, 257 are
    // refused. A refused name costs only the name; the link from the same line is still taken.
    const std::string name257(257, 'N');
    const std::string name256(256, 'N');
    // start is kept as text and converted by at() inside the loop, so a bad stamp is reported
    // under the name of its row.
    struct Case {
        const char* what;
        std::string log;
        const char* start;
        HeadsetStatus result;
    };
    // Backwards, the scan meets the newest line first. With reports at kT1, kT3 and kT4 and a
    // success at kT2, it takes 30, 31, 32 from kT4, does not let kT3 overwrite them, and ends at
    // the success without reaching kT1. A disconnection met before a success leaves the status
    // untouched, while a failed or too short response is passed over and the search goes on. A
    // last line without a line feed counts as unfinished, so a log made of just that line yields
    // nothing.
    const Case cases[] = {
        {"a whole USB session from the fixture", test::logFixture("session_usb.log"), "[Dec-14-2026 09:58:12.000]",
         expected(UsbLink, 80, 69, 75, L"PICO 4 Ultra")},
        {"the fixture's success is older than the start", test::logFixture("session_usb.log"),
         "[Dec-14-2026 10:00:07.000]", kUnchanged},
        {"a disconnection after the success", test::logFixture("session_disconnected.log"),
         "[Dec-14-2026 09:58:12.000]", kUnchanged},
        {"CRLF lines, Wi-Fi, a half-written last line", test::logFixture("session_wifi_crlf.log"),
         "[Dec-14-2026 11:00:00.000]", expected(WifiLink, -2, 57, 18, L"PICO 4 Ultra Enterprise")},
        {"the newest of two battery reports after the success",
         batteries(kT1, 10, 11, 12) + success(kT2) + batteries(kT3, 20, 21, 22) + batteries(kT4, 30, 31, 32), kStart,
         expected(UsbLink, 30, 31, 32, L"PICO 4 Ultra")},
        {"a battery report older than the success is never used", batteries(kT1, 10, 11, 12) + success(kT2), kStart,
         expected(UsbLink, -2, -2, -2, L"PICO 4 Ultra")},
        {"never connected after an older success",
         success(kT1) + kT2 + " Connection state changed: connecting -> hmd-never-connected (timeout)\n", kStart,
         kUnchanged},
        {"a state change to a connected state is no disconnection",
         success(kT1) + kT2 + " Connection state changed: disconnect-by-user -> connecting\n", kStart,
         expected(UsbLink, -2, -2, -2, L"PICO 4 Ultra")},
        {"a failed response is skipped",
         success(kT1, "kConnectionTcp") +
             responseLine(kT2, R"({"result_code":1,"state_type":"kPICOConnectStateConnected"})"),
         kStart, expected(WifiLink, -2, -2, -2, L"PICO 4 Ultra")},
        {"a response shorter than 16 bytes is skipped", success(kT1) + responseLine(kT2, R"({"result_code":0,})"),
         kStart, expected(UsbLink, -2, -2, -2, L"PICO 4 Ultra")},
        {"a success one millisecond before the start", success("[Dec-14-2026 09:59:59.999]"), kStart, kUnchanged},
        {"a success exactly at the start", success("[Dec-14-2026 10:00:00.000]"), kStart,
         expected(UsbLink, -2, -2, -2, L"PICO 4 Ultra")},
        {"an unreadable stamp counts as too old", success("[Dec-14-2026 10:00:01]"), kStart, kUnchanged},
        {"no line feed at all", success(kT1).substr(0, success(kT1).size() - 1), kStart, kUnchanged},
        {"an unknown link keeps the link unknown",
         responseLine(kT1,
                      R"({"result_code":0,"state_type":"kPICOConnectStateConnected","connection_type":"kBluetooth"})"),
         kStart, expected(UnknownLink, -2, -2, -2, L"pico")},
        {"a 256-byte name", success(kT1, "kConnectionUsb", R"({"device_name":")" + name256 + R"("})"), kStart,
         expected(UsbLink, -2, -2, -2, std::wstring(256, L'N'))},
        {"a 257-byte name is refused", success(kT1, "kConnectionUsb", R"({"device_name":")" + name257 + R"("})"),
         kStart, expected(UsbLink, -2, -2, -2, L"pico")},
        {"a backslash in the name", success(kT1, "kConnectionUsb", R"({"device_name":"PICO\" 4"})"), kStart,
         expected(UsbLink, -2, -2, -2, L"pico")},
        {"a name that is not UTF-8", success(kT1, "kConnectionUsb", "{\"device_name\":\"PICO \xC3\x28\"}"), kStart,
         expected(UsbLink, -2, -2, -2, L"pico")},
        {"a UTF-8 name", success(kT1, "kConnectionUsb", "{\"device_name\":\"\xE5\xA4\xB4\xE6\x98\xBE\"}"), kStart,
         expected(UsbLink, -2, -2, -2, L"头显")},
        {"the name lies outside the device object",
         success(kT1, "kConnectionUsb", R"({"device_sn":"PA7"},"device_name":"Elsewhere")"), kStart,
         expected(UsbLink, -2, -2, -2, L"pico")},
        {"the device object never closes",
         responseLine(
             kT1,
             R"({"result_code":0,"state_type":"kPICOConnectStateConnected","hmd_device_info":{"device_name":"Open")"),
         kStart, expected(UnknownLink, -2, -2, -2, L"pico")},
        {"an empty name", success(kT1, "kConnectionUsb", R"({"device_name":""})"), kStart,
         expected(UsbLink, -2, -2, -2, L"pico")},
        {"a megabyte of noise before the events",
         std::string(1 << 20, 'x') + "\n" + std::string(1 << 20, '{') + "\n" + success(kT1) + batteries(kT2, 5, 6, 7),
         kStart, expected(UsbLink, 5, 6, 7, L"PICO 4 Ultra")},
        {"blank lines and stray brackets", "\n\n]]]}}}\n" + success(kT1) + "\n[{\n", kStart,
         expected(UsbLink, -2, -2, -2, L"PICO 4 Ultra")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh status for each row, since the parser changes it in place and values from one
        // log would otherwise pass for results of the next.
        HeadsetStatus status = picoStatus();
        parseConnectionLog(status, c.log, at(c.start), localIsUtc);
        EXPECT_EQ(status.connection, c.result.connection);
        EXPECT_EQ(status.leftControllerBattery, c.result.leftControllerBattery);
        EXPECT_EQ(status.headsetBattery, c.result.headsetBattery);
        EXPECT_EQ(status.rightControllerBattery, c.result.rightControllerBattery);
        // A mismatch here prints only that the comparison was false, not the two names; the trace
        // above tells which row it was.
        EXPECT_TRUE(status.deviceName == c.result.deviceName);
        // The kind must survive even the rows with a disconnection: the log fills in details, but
        // it does not decide whether a headset is connected.
        EXPECT_EQ(status.kind, Connected);
    }
}

// The parser splits a stamp into its fields and checks them, without applying a time zone; that is
// the job of the converter passed to the scan.
TEST(ConnectionLog, ReadsTimestamps)
{
    struct Case {
        const char* line;
        bool readable;
        LogTime time;
    };
    // A full stamp such as [Dec-14-2026 10:15:02.123] is exactly 26 bytes, and reading stops
    // there. Of .09999] just .0999 is seen, which makes 999, while .1000 fits within the 26 bytes
    // and is refused as above 999. February 29 passes in 2028 and fails in 2027. The month anF is
    // made of letters that straddle Jan and Feb in a run-together list of months, so a plain
    // substring search would wrongly accept it.
    const Case cases[] = {
        {"[Dec-14-2026 10:15:02.123] text", true, {2026, 12, 14, 10, 15, 2, 123}},
        {"[Jan-1-2027 0:0:0.0]", true, {2027, 1, 1, 0, 0, 0, 0}},
        {"[Feb-29-2028 23:59:59.999]", true, {2028, 2, 29, 23, 59, 59, 999}},
        {"[Feb-29-2027 23:59:59.999]", false, {}},
        {"[Dec-32-2026 10:15:02.123]", false, {}},
        {"[Dec-14-2026 24:00:00.000]", false, {}},
        {"[Dec-14-2026 10:60:00.000]", false, {}},
        {"[Dec-14-2026 10:15:02.1000]", false, {}},
        {"[Dec-14-2026 10:15:02.09999]", true, {2026, 12, 14, 10, 15, 2, 999}},  // only 26 bytes are read
        {"[dec-14-2026 10:15:02.123]", false, {}},
        {"[Ja-14-2026 10:15:02.123]", false, {}},
        {"[anF-14-2026 10:15:02.123]", false, {}},
        {"[Sept-14-2026 10:15:02.123]", false, {}},
        {"[Dec-14-2026 10:15:02]", false, {}},
        {"Dec-14-2026 10:15:02.123]", false, {}},
        {"[Dec-65536-2026 1:1:1.1]", false, {}},
        {"[Dec--1-2026 10:15:02.123]", false, {}},
        {"[Dec-14-99999999999999999999", false, {}},
        {"", false, {}},
        {"[", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<LogTime> time = parseLogTimestamp(c.line);
        // An ASSERT leaves the whole test, so the rows after a mismatch do not run; the trace
        // names the line that stopped it.
        ASSERT_EQ(time.has_value(), c.readable);
        // Refused rows carry an empty time in the table as a filler, so there is nothing to
        // compare for them.
        if (time) {
            EXPECT_EQ(time->year, c.time.year);
            EXPECT_EQ(time->month, c.time.month);
            EXPECT_EQ(time->day, c.time.day);
            EXPECT_EQ(time->hour, c.time.hour);
            EXPECT_EQ(time->minute, c.time.minute);
            EXPECT_EQ(time->second, c.time.second);
            EXPECT_EQ(time->milliseconds, c.time.milliseconds);
        }
    }
}

TEST(ConnectionLog, TellsDisconnectionLines)
{
    struct Case {
        const char* line;
        bool disconnect;
    };
    // The callback text must match with its comma. For a state change, what counts is the state
    // after the arrow that follows the phrase: disconnect-by-user -> connecting is a reconnection,
    // and an arrow ahead of the phrase is ignored. The space after the arrow and the capital C are
    // part of the match.
    const Case cases[] = {
        {"[x] hmd disconnect callback, reason: 4", true},
        {"[x] hmd disconnect callback reason: 4", false},
        {"[x] Connection state changed: connected -> disconnect-by-user", true},
        {"[x] Connection state changed: connected -> streaming-service-disconnected", true},
        {"[x] Connection state changed: idle -> hmd-never-connected", true},
        {"[x] Connection state changed: disconnect-by-user -> connecting", false},
        {"[x] Connection state changed: connected ->disconnect-by-user", false},
        {"[x] a -> disconnect-by-user Connection state changed: connected -> connecting", false},
        {"[x] Connection state changed: connected", false},
        {"[x] connection state changed: connected -> disconnect-by-user", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDisconnectLine(c.line), c.disconnect) << c.line;
    }
}

// batteryOf gives the percentage from 0 to 100, -1 for a device reported as inactive, and -2 when
// the charge is not known.
TEST(ConnectionLog, ReadsOneDevicesBattery)
{
    struct Case {
        const char* object;
        int battery;
    };
    // Inactive wins over a percentage whichever key comes first. The digits must run up to a comma
    // or the end of the text, so 85x and 85} give -2 instead of 85. 2147483648 is one more than a
    // 32-bit int can hold and must not wrap into a negative number. Keys are matched byte for
    // byte, so the blank in "active": true hides the flag and the charge becomes unknown.
    const Case cases[] = {
        {R"("device_type":"kDeviceTypeHead","active":true,"battery_percent":64)", 64},
        {R"("active":true,"battery_percent":0,"x":1)", 0},
        {R"("active":true,"battery_percent":100)", 100},
        {R"("active":false,"battery_percent":64)", -1},
        {R"("battery_percent":64,"active":false)", -1},
        {R"("battery_percent":64)", -2},
        {R"("active":true)", -2},
        {R"("active":true,"battery_percent":101)", -2},
        {R"("active":true,"battery_percent":-5)", -2},
        {R"("active":true,"battery_percent":)", -2},
        {R"("active":true,"battery_percent":"64")", -2},
        {R"("active":true,"battery_percent":85},{"x":1)", -2},
        {R"("active":true,"battery_percent":85x)", -2},
        {R"("active":true,"battery_percent":99999999999999999999999)", -2},
        {R"("active":true,"battery_percent":2147483648)", -2},
        {R"("active": true,"battery_percent":64)", -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batteryOf(c.object), c.battery) << c.object;
    }
}

TEST(ConnectionLog, ReadsBatteryReports)
{
    // Ends just inside the opened array, so each case adds its objects and decides for itself
    // whether the array is closed.
    const std::string prefix =
        R"([x] receive json event, type: DeviceBatteryVolumesEvent, content: {"device_battery_volume":[)";
    const std::string head = R"({"device_type":"kDeviceTypeHead","active":true,"battery_percent":50})";
    const std::string left =
        R"({"device_type":"kDeviceTypeHandController","hand_side":"kSideLeft","active":true,"battery_percent":40})";
    // Has no percentage at all: being inactive is enough for -1, where an active device without a
    // figure would give -2.
    const std::string right = R"({"device_type":"kDeviceTypeHandController","hand_side":"kSideRight","active":false})";
    const std::string later = R"({"device_type":"kDeviceTypeHead","active":true,"battery_percent":55})";
    struct Case {
        const char* what;
        std::string line;
        BatteryReport report;
    };
    // Reports list left, headset, right, whatever the order of the objects: head 50, left 40 and
    // an inactive right give {40, 50, -1}. Within one line the later object wins, so 55 replaces
    // 50. A device the line does not mention, or one that cannot be placed, leaves its number at
    // -2.
    const Case cases[] = {
        {"three devices", prefix + head + "," + left + "," + right + "]}", {40, 50, -1}},
        {"a later object of the same device wins", prefix + head + "," + later + "]}", {-2, 55, -2}},
        {"objects after the closing bracket are not read", prefix + head + "]," + left + "}", {-2, 50, -2}},
        {"no closing bracket: to the end of the line", prefix + left, {40, -2, -2}},
        {"an object that never closes",
         prefix + R"({"device_type":"kDeviceTypeHead","active":true,"battery_percent":50)",
         {-2, -2, -2}},
        {"a controller with no side",
         prefix + R"({"device_type":"kDeviceTypeHandController","active":true,"battery_percent":40}])",
         {-2, -2, -2}},
        {"an unknown device",
         prefix + R"({"device_type":"kDeviceTypeTracker","active":true,"battery_percent":40}])",
         {-2, -2, -2}},
        {"no array key", R"([x] receive json event, type: DeviceBatteryVolumesEvent, content: {})", {-2, -2, -2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseBatteryEvent(c.line), c.report) << c.what;
    }
}

// TZ is Asia/Shanghai for this program (UTC+8, no daylight saving time).
TEST(ConnectionLogTimeZone, LocalStampsAreComparedInUtc)
{
    const std::uint64_t start = at("[Dec-14-2026 02:00:00.000]");  // 10:00 in Shanghai
    // The start itself counts as after: 10:00 in Shanghai is 02:00 UTC, equal to start. The next
    // stamp is a single millisecond earlier and fails.
    EXPECT_TRUE(stampedAfter("[Dec-14-2026 10:00:00.000] x", start, localLogTimeToUtc));
    EXPECT_FALSE(stampedAfter("[Dec-14-2026 09:59:59.999] x", start, localLogTimeToUtc));
    // 02:00 in Shanghai is 18:00 UTC on the day before, eight hours too early. It would pass only
    // if the stamp were taken for UTC.
    EXPECT_FALSE(stampedAfter("[Dec-14-2026 02:00:00.000] x", start, localLogTimeToUtc)) << "read as UTC";
    // Across midnight: 23:30 UTC is 07:30 the next morning there.
    const std::uint64_t late = at("[Dec-13-2026 23:30:00.000]");
    EXPECT_TRUE(stampedAfter("[Dec-14-2026 07:30:00.000] x", late, localLogTimeToUtc));
    // 23:30 local time on the 13th is 15:30 UTC. It has the same digits as the start but lies
    // eight hours before it.
    EXPECT_FALSE(stampedAfter("[Dec-13-2026 23:30:00.000] x", late, localLogTimeToUtc));
    // Without a converter a stamp cannot be placed in time, so it counts as too old, even though
    // this one passed above.
    EXPECT_FALSE(stampedAfter("[Dec-14-2026 10:00:00.000] x", start, nullptr));
    // The largest possible start is later than a stamp can be, so a perfectly readable line is
    // refused too.
    EXPECT_FALSE(stampedAfter("[Dec-14-2026 10:00:00.000]", ~0ull, localLogTimeToUtc));

    // The same through a whole log.
    HeadsetStatus status = picoStatus();
    // The old success must leave the status as it was, which is why the same status can serve for
    // the next call. The two stamps are two milliseconds apart, with the start between them.
    parseConnectionLog(status, success("[Dec-14-2026 09:59:59.999]"), start, localLogTimeToUtc);
    EXPECT_EQ(status.connection, UnknownLink);
    parseConnectionLog(status, success("[Dec-14-2026 10:00:00.001]"), start, localLogTimeToUtc);
    EXPECT_EQ(status.connection, UsbLink);
}

TEST(ConnectionLogFile, ReadsAtMostTheLastTwoMebibytes)
{
    test::TempDir dir;
    const std::filesystem::path log = dir / L"pico_connect.log";
    // A missing file and an empty one give the same empty text, so a caller needs no separate
    // error path for a log that does not exist.
    EXPECT_EQ(readLogTail(log.wstring()), "");
    test::writeFile(log, "");
    EXPECT_EQ(readLogTail(log.wstring()), "");
    test::writeFile(log, "one line\n");
    EXPECT_EQ(readLogTail(log.wstring()), "one line\n");

    // Larger than the limit, so the front has to be cut off.
    std::string big(3 * 1024 * 1024, 'a');
    // Digits at steps of 97 mark positions in the filler: 0, 7, 4, 1 and so on, repeating after
    // 970 bytes. In a file of nothing but the letter a, a tail taken a few bytes too early would
    // look the same as the right one.
    for (std::size_t i = 0; i < big.size(); i += 97) {
        big[i] = static_cast<char>('0' + i % 10);
    }
    test::writeFile(log, big);
    const std::string tail = readLogTail(log.wstring());
    ASSERT_EQ(tail.size(), kLogTailBytes);
    EXPECT_EQ(tail, big.substr(big.size() - kLogTailBytes));
}

// The streaming application holds its log open for writing and appends to
// it while the probe reads it.
TEST(ConnectionLogFile, ReadsWhileTheWriterAppends)
{
    // Declared before the writer, so it is destroyed after it: the handle is closed by the time
    // the folder is cleaned up.
    test::TempDir dir;
    const std::wstring path = (dir / L"pico_connect.log").wstring();
    // The writer shares reading and deleting but holds write access itself. A reader therefore has
    // to allow shared writing when it opens the file, or Windows refuses the open with a sharing
    // violation. With append access, both halves of a line go to the end of the file.
    UniqueHandle writer(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(writer);
    const std::string line = success(kT1);
    // One whole line before the reads start: every read must find it.
    DWORD first = 0;
    ASSERT_TRUE(::WriteFile(writer.get(), line.data(), static_cast<DWORD>(line.size()), &first, nullptr));
    std::atomic<bool> done{false};
    std::thread append([&] {
        // The count bounds the size of the log if the reads are slow; normally done ends the loop
        // earlier.
        for (int i = 0; i < 4000 && !done; ++i) {
            DWORD written = 0;
            // Half a line at a time: the reader sees lines still being written.
            ::WriteFile(writer.get(), line.data(), static_cast<DWORD>(line.size() / 2), &written, nullptr);
            ::WriteFile(writer.get(), line.data() + line.size() / 2, static_cast<DWORD>(line.size() - line.size() / 2),
                        &written, nullptr);
        }
    });
    for (int i = 0; i < 200; ++i) {
        const std::string bytes = readLogTail(path);
        HeadsetStatus status = picoStatus();
        parseConnectionLog(status, bytes, at(kStart), localIsUtc);
        // At least one whole line was there before the first read, so fewer bytes mean that the
        // open or the read failed. The loop is left with break, not with an ASSERT, because
        // returning while the thread is still joinable would end the program.
        if (bytes.size() < line.size()) {
            ADD_FAILURE() << "the log could not be read beside its writer";
            break;
        }
        // The newest line may be half written at this moment; the scan has to skip it and use the
        // complete one before it.
        EXPECT_EQ(status.connection, UsbLink);
        EXPECT_TRUE(status.deviceName == L"PICO 4 Ultra");
    }
    // Set before the join, so the writer stops after its current line instead of going through all
    // 4000.
    done = true;
    append.join();
}

}  // namespace
}  // namespace aw
