// The probe as the window runs it: the built launcher started with
// "--openxr-probe" from an install folder holding the real Khronos loader,
// the stand-in runtime registered as the active one, and the stand-in
// streaming application with its SDK, process and log. Exit code and exact
// output bytes for each case.
#include "support/stand_in_vr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace aw {
namespace {

using test::logStamp;
using test::utf16le;

// Takes the part that varies, in the order link, left, headset, right, then a line feed and the
// name. No line feed follows the name, so the comparison also catches stray bytes at the end.
std::string output(const wchar_t* numbersAndName)
{
    return utf16le(std::wstring(L"Ashgrove OpenXR device: ") + numbersAndName);
}

using test::batteryReportLine;
using test::responseLine;

// The name goes into the line as given, so a case that wants a backslash in the log has to write
// it in the form the log would hold.
std::string usbSuccess(const std::string& stamp, const std::string& name = "PICO 4 Ultra")
{
    return test::successLine(stamp, "kConnectionUsb", name);
}

// The headset's 51 differs on purpose from the 64 the SDK reports in these tests, so the output
// shows which of the two sources was used.
const std::string kThreeBatteries = test::threeBatteries(80, 51, 75);

class HeadsetProbeTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. A registration left over from an earlier run
    // would break the case that expects no active runtime.
    static void SetUpTestSuite() { test::StandInRuntime::unregister(); }
};

TEST_F(HeadsetProbeTest, WithoutTheLoaderOrARuntime)
{
    // false leaves the loader out of the install folder. A missing loader and a missing runtime
    // both end in exit code 2, with nothing written.
    const test::ProbeInstall noLoader(false);
    test::ProbeRun run = test::runProbe(noLoader);
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.output, "");

    const test::ProbeInstall install(true);
    run = test::runProbe(install);
    EXPECT_EQ(run.exitCode, 2u) << "no active runtime";
    EXPECT_EQ(run.output, "");
}

// What the runtime answers, with no streaming application involved.
TEST_F(HeadsetProbeTest, RuntimeAnswers)
{
    const test::ProbeInstall install(true);
    test::StandInRuntime runtime;
    struct Case {
        std::string answers;
        DWORD exitCode;
        std::string output;
    };
    // Exit code 1 means no headset, 2 no usable runtime, 3 a failing runtime and 4 a headset that
    // cannot be identified. The rows where a later call fails still supply a system name, so their
    // empty output shows that the failure ends the probe before a line is written. The name pico
    // is compared whole and without regard to case: PiCo goes to the streaming application, picos
    // and PICO 4 Ultra do not.
    const Case cases[] = {
        {"create_instance=-51\n", 2, ""},
        {"create_instance=-4\n", 2, ""},
        {"create_instance=-2\n", 3, ""},
        {"create_instance=-1\n", 3, ""},
        {"get_system=-35\nsystem_name=X\n", 1, ""},
        {"get_system=-34\nsystem_name=X\n", 1, ""},
        {"get_system=-2\nsystem_name=X\n", 3, ""},
        {"system_id=0\nsystem_name=X\n", 3, ""},
        {"get_system_properties=-2\nsystem_name=X\n", 3, ""},
        {"system_name=\n", 4, ""},
        {"system_name_hex=50c328\n", 4, ""},  // not UTF-8
        {"system_name=Vendor Headset X\n", 0, output(L"0 -2 -2 -2\nVendor Headset X")},
        {"system_name=PICO 4 Ultra\n", 0, output(L"0 -2 -2 -2\nPICO 4 Ultra")},  // only "pico" itself asks the app
        {"system_name=picos\n", 0, output(L"0 -2 -2 -2\npicos")},
        {"system_name_hex=e5a4b4e698be2058\n", 0, output(L"0 -2 -2 -2\n头显 X")},
        // The name field's 256 bytes, with no NUL after them.
        {"system_name=" + std::string(256, 'A') + "\n", 0, output((L"0 -2 -2 -2\n" + std::wstring(256, L'A')).c_str())},
        {"system_name=pico\n", 4, ""},  // the streaming application is not running
        {"system_name=PiCo\n", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        runtime.answer(c.answers);
        const test::ProbeRun run = test::runProbe(install);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.output);
        const std::string calls = runtime.calls();
        // The instance is destroyed on every path once it was created.
        const bool created = c.answers.find("create_instance") == std::string::npos;
        // Checked in both directions: a created instance must be destroyed even if a later call
        // fails, and one that was not created must not be.
        EXPECT_EQ(calls.find("destroy_instance") != std::string::npos, created) << calls;
    }
    // OpenXR keeps the major version in the top 16 bits of a 64-bit number, so 1.0.0 is 1 shifted
    // left by 48, or 281474976710656.
    EXPECT_NE(runtime.calls().find("application AshgroveWarden Launcher 1 api 281474976710656"), std::string::npos)
        << "API version 1.0.0";
}

// The loader, the runtime and the SDK run inside the probe and may print;
// the window must still find the probe's line, however much they write.
TEST_F(HeadsetProbeTest, OnlyTheProbesOwnLineReachesThePipe)
{
    const test::ProbeInstall install(true);
    test::StandInRuntime runtime;
    struct Case {
        const char* what;
        // Null removes the variable from the environment, so the loader stays quiet in that row.
        const wchar_t* loaderDebug;
        std::string answers;
    };
    // The probe's line is UTF-16, two bytes to a unit. With 501 stray bytes in front, each unit
    // would begin at an odd offset and the marker could not be found.
    const Case cases[] = {
        {"the loader's own log", L"all", ""},
        {"an odd amount of text that would shift the line", nullptr, "print_bytes=501\n"},
        {"more text than the pipe holds", nullptr, "print_bytes=3001\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime.answer("system_name=Vendor Headset X\n" + c.answers);
        ::SetEnvironmentVariableW(L"XR_LOADER_DEBUG", c.loaderDebug);
        // The variable is set just around this run, so the loader's output cannot reach the next
        // row or another test.
        const test::ProbeRun run = test::runProbe(install);
        ::SetEnvironmentVariableW(L"XR_LOADER_DEBUG", nullptr);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.output, output(L"0 -2 -2 -2\nVendor Headset X"));
    }
}

// A PICO runtime: the streaming application's process, SDK and log decide.
TEST_F(HeadsetProbeTest, StreamingApplicationAnswers)
{
    test::PicoScene scene("");
    const test::ProbeInstall& install = scene.install;
    test::StandInStreamingApp& app = scene.app;
    const std::uint64_t started = scene.started;
    // The stamps below are computed from this time; with 0 they would have no relation to the
    // running application, so the test stops here.
    ASSERT_NE(started, 0u);
    // One stamp before the start of the application and two after it. A success stamped before the
    // start belongs to an earlier session and must not count.
    const std::string before = logStamp(started, -1000);
    const std::string after = logStamp(started, 1000);
    const std::string later = logStamp(started, 2000);

    // sdkCalls is null in rows that do not check the order of the SDK calls; an empty string is a
    // real expectation, namely that no call was made.
    struct Case {
        const char* what;
        bool sdkPresent;
        std::string sdk;
        std::string log;  // empty: no log file
        DWORD exitCode;
        std::string output;
        const char* sdkCalls;
    };
    // The SDK decides whether a headset is there: -3 gives exit code 1 even with a fresh success
    // in the log. The log adds link, name and controllers, and its headset figure is used just
    // when the SDK's is unusable: 64 beats the log's 51, but 101 gives way to it. A battery of 0
    // from the SDK counts as unknown, so it comes out as -2. After a failed init there is no
    // deinit, while the other listed call sequences end with one. Without a usable name the output
    // says 未知.
    const Case cases[] = {
        {"no SDK", false, "", "", 4, "", ""},
        {"the SDK fails to start", true, "init=7\n", usbSuccess(after), 4, "", "init 0\n"},
        {"no headset, whatever the log says", true, "query_connection=-3\n", usbSuccess(after), 1, "",
         "init 0\nquery_connection\ndeinit\n"},
        {"an unknown connection answer", true, "query_connection=2\n", usbSuccess(after), 4, "",
         "init 0\nquery_connection\ndeinit\n"},
        {"connected, battery 0, no log", true, "query_hmd_battery=0\n", "", 0, output(L"0 -2 -2 -2\n未知"),
         "init 0\nquery_connection\nquery_hmd_battery\ndeinit\n"},
        {"connected over USB with three batteries: the SDK's headset figure wins", true, "query_hmd_battery=64\n",
         usbSuccess(after) + batteryReportLine(later, kThreeBatteries), 0, output(L"1 80 64 75\nPICO 4 Ultra"),
         "init 0\nquery_connection\nquery_hmd_battery\ndeinit\n"},
        {"the SDK's battery out of range: the log's figure", true, "query_hmd_battery=101\n",
         usbSuccess(after) + batteryReportLine(later, kThreeBatteries), 0, output(L"1 80 51 75\nPICO 4 Ultra"),
         "init 0\nquery_connection\nquery_hmd_battery\ndeinit\n"},
        {"Wi-Fi, controllers inactive", true, "query_hmd_battery=33\n",
         responseLine(
             after,
             R"({"result_code":0,"state_type":"kPICOConnectStateConnected","connection_type":"kConnectionTcp","hmd_device_info":{"device_name":"PICO 4"}})") +
             batteryReportLine(
                 later, R"({"device_type":"kDeviceTypeHandController","hand_side":"kSideLeft","active":false},)"
                        R"({"device_type":"kDeviceTypeHandController","hand_side":"kSideRight","active":false})"),
         0, output(L"2 -1 33 -1\nPICO 4"), nullptr},
        {"a success from before the application started", true, "query_hmd_battery=64\n", usbSuccess(before), 0,
         output(L"0 -2 64 -2\n未知"), nullptr},
        {"disconnected after the success", true, "query_hmd_battery=64\n",
         usbSuccess(after) + later + " [W] [conn] hmd disconnect callback, reason: 4\n", 0, output(L"0 -2 64 -2\n未知"),
         nullptr},
        {"a name with a backslash", true, "query_hmd_battery=64\n", usbSuccess(after, R"(PICO\\4)"), 0,
         output(L"1 -2 64 -2\n未知"), nullptr},
        {"the log names the headset pico itself", true, "query_hmd_battery=64\n", usbSuccess(after, "Pico"), 0,
         output(L"1 -2 64 -2\n未知"), nullptr},
        {"the last line is still being written", true, "query_hmd_battery=64\n",
         usbSuccess(after, "Older") + usbSuccess(later, "Newer").substr(0, 120), 0, output(L"1 -2 64 -2\nOlder"),
         nullptr},
        {"a log of 3 MiB of noise ending in the event", true, "query_hmd_battery=64\n",
         std::string(3 << 20, '\n') + usbSuccess(after), 0, output(L"1 -2 64 -2\nPICO 4 Ultra"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.sdk(c.sdkPresent, c.sdk);
        // Removed first, so a row without log text really runs with no log, not with the one from
        // the row before.
        app.removeLog();
        if (!c.log.empty()) {
            app.writeLog(c.log);
        }
        const test::ProbeRun run = test::runProbe(install);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.output);
        if (c.sdkCalls != nullptr) {
            EXPECT_EQ(app.sdkCalls(), c.sdkCalls);
        }
    }

    // Once the application has gone, the SDK is not even asked.
    app.stop();
    // The SDK is put back in working order, so the stopped process is the one reason left for exit
    // code 4.
    app.sdk(true, "");
    const test::ProbeRun run = test::runProbe(install);
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_EQ(app.sdkCalls(), "");
}

// The application appends to its log while probes read it: each probe sees
// one of the two states the log passes through, never anything else.
TEST_F(HeadsetProbeTest, ReadsTheLogWhileItGrows)
{
    test::PicoScene scene("query_hmd_battery=64\n");
    const test::ProbeInstall& install = scene.install;
    test::StandInStreamingApp& app = scene.app;
    const std::uint64_t started = scene.started;
    // A whole success line is in place before the first probe, so even the earliest run finds the
    // link and the name.
    app.writeLog(usbSuccess(logStamp(started, 1000)));

    // Opened for appending without shared writing, so the probe must itself tolerate a writer when
    // it opens the log.
    UniqueHandle writer(::CreateFileW(app.logPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    // Stamped later than the success and placed after it, as a battery report has to be in order
    // to count.
    const std::string report = batteryReportLine(logStamp(started, 2000), kThreeBatteries);
    std::atomic<bool> done{false};
    // Writes 100 bytes, waits, then writes the rest, so that probes are likely to meet a
    // half-written last line. The loop has no limit of its own and ends only through done.
    std::thread append([&] {
        while (!done) {
            DWORD written = 0;
            ::WriteFile(writer.get(), report.data(), 100, &written, nullptr);
            ::Sleep(1);
            ::WriteFile(writer.get(), report.data() + 100, static_cast<DWORD>(report.size() - 100), &written, nullptr);
        }
    });
    // The state before the first complete report: the controllers are unknown, but the headset's
    // 64 is there already because it comes from the SDK, not from the log.
    const std::string first = output(L"1 -2 64 -2\nPICO 4 Ultra");
    const std::string second = output(L"1 80 64 75\nPICO 4 Ultra");
    for (int i = 0; i < 6; ++i) {
        const test::ProbeRun run = test::runProbe(install);
        // Expectations, not assertions: an early return would skip the join below and destroy a
        // thread that is still running.
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_TRUE(run.output == first || run.output == second);
    }
    done = true;
    append.join();
}

}  // namespace
}  // namespace aw
