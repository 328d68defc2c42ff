// The VR side of the test prefix: an install folder with the real OpenXR
// loader, the stand-in runtime registered as the active one, and the
// stand-in streaming application in the program-files folder with its SDK,
// its process and its log in the roaming application-data folder.
#pragma once

#include "common/unique_resource.h"
#include "support/temp_dir.h"
#include "vr/headset_status.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace aw::test {

// <build>/fakes: the stand-ins and the log fixtures.
std::filesystem::path fakesDir();

// The built launcher copied into a fresh install folder; with the loader
// where the game ships it when asked.
class ProbeInstall {
public:
    explicit ProbeInstall(bool withLoader);
    const std::filesystem::path& launcher() const { return launcher_; }
    // With a trailing separator, as the launcher computes it.
    std::wstring installDir() const;

private:
    TempDir dir_;
    std::filesystem::path launcher_;
};

// The stand-in runtime in a folder of its own, named as the active OpenXR
// runtime (HKLM, 64-bit view) for the object's lifetime.
class StandInRuntime {
public:
    StandInRuntime();
    ~StandInRuntime();
    StandInRuntime(const StandInRuntime&) = delete;
    StandInRuntime& operator=(const StandInRuntime&) = delete;

    // "key=value" lines (see tests/fakes/fake_openxr_runtime.cpp); clears the
    // record of calls.
    void answer(const std::string& lines);
    std::string calls() const;
    static void unregister();

private:
    TempDir dir_;
};

// The streaming application: "Business Streaming" in the program-files
// folder (removed again with the object), its log file, and its process.
class StandInStreamingApp {
public:
    StandInStreamingApp();
    ~StandInStreamingApp();
    StandInStreamingApp(const StandInStreamingApp&) = delete;
    StandInStreamingApp& operator=(const StandInStreamingApp&) = delete;

    // Installs the SDK with these answers (see fake_streaming_sdk.cpp), or
    // removes it; clears the record of calls.
    void sdk(bool present, const std::string& lines = {});
    std::string sdkCalls() const;

    // Starts the process from its folder; returns its creation time (UTC
    // FILETIME).
    std::uint64_t start();
    void stop();

    std::filesystem::path logPath() const;
    void writeLog(const std::string& bytes) const;
    void removeLog() const;

private:
    std::filesystem::path folder_;
    UniqueHandle process_;
};

// The whole PICO setting: an install with the loader, the runtime answering
// "pico", the streaming application running with its SDK answering as given.
struct PicoScene {
    explicit PicoScene(const std::string& sdkAnswers);

    ProbeInstall install{true};
    StandInRuntime runtime;
    StandInStreamingApp app;
    std::uint64_t started = 0;  // the application's creation time
};

struct ProbeRun {
    DWORD exitCode = STILL_ACTIVE;
    std::string output;  // the bytes of its standard output
};

// One probe started as the window starts it, run to its end.
ProbeRun runProbe(const ProbeInstall& install);

// The UTF-16LE bytes of a text.
std::string utf16le(std::wstring_view text);

// "[Dec-14-2026 10:15:02.123]": the local time of a UTC FILETIME plus an
// offset in milliseconds, cut to whole milliseconds.
std::string logStamp(std::uint64_t utcFileTime, std::int64_t offsetMs = 0);

// A log fixture from tests/fakes/logs.
std::string logFixture(const char* name);

// Connection log lines as the streaming application writes them, each with
// its line feed.
std::string responseLine(const std::string& stamp, const std::string& json);
std::string successLine(const std::string& stamp, const std::string& link = "kConnectionUsb",
                        const std::string& name = "PICO 4 Ultra");
std::string batteryReportLine(const std::string& stamp, const std::string& deviceObjects);
// The device objects of a report on both controllers and the headset, all
// active.
std::string threeBatteries(int left, int headset, int right);

HeadsetStatus connected(ConnectionKind link, int left, int headset, int right, const std::wstring& name);

}  // namespace aw::test
