#include "support/stand_in_vr.h"

#include "support/test_paths.h"
#include "vr/headset_probe.h"
#include "vr/headset_probe_client.h"
#include "vr/streaming_app.h"

#include <shlobj.h>

#include <cstdio>

namespace aw::test {

namespace {

constexpr wchar_t kRuntimeKey[] = L"SOFTWARE\\Khronos\\OpenXR\\1";
constexpr wchar_t kActiveRuntime[] = L"ActiveRuntime";
constexpr DWORD kProbeWaitMs = 15000;

std::filesystem::path appFolder()
{
    // Joined as plain text: operator/ would drop the folder's own directories if its right side
    // began with a separator.
    return std::filesystem::path(knownFolder(CSIDL_PROGRAM_FILES) + kStreamingAppFolder);
}

}  // namespace

std::filesystem::path fakesDir()
{
    return binDir().parent_path() / L"fakes";
}

ProbeInstall::ProbeInstall(bool withLoader)
{
    launcher_ = dir_ / L"AshgroveWardenLauncher.exe";
    std::filesystem::copy_file(launcherExe(), launcher_);
    if (withLoader) {
        const std::filesystem::path loader = dir_ / kOpenXrLoaderPath;
        // copy_file does not create missing folders, so the loader's own has to exist first.
        std::filesystem::create_directories(loader.parent_path());
        std::filesystem::copy_file(binDir().parent_path() / L"openxr-loader" / L"openxr_loader.dll", loader);
    }
}

std::wstring ProbeInstall::installDir() const
{
    return dir_.path().wstring() + L"\\";
}

StandInRuntime::StandInRuntime()
{
    std::filesystem::copy_file(fakesDir() / L"fake_openxr_runtime.dll", dir_ / L"fake_openxr_runtime.dll");
    // A bare library name would be searched on the DLL path, not beside the
    // manifest.
    writeFile(dir_ / L"runtime.json", R"({"file_format_version":"1.0.0","runtime":{"name":"Ashgrove stand-in runtime",)"
                                      R"("library_path":"./fake_openxr_runtime.dll"}})");
    const std::wstring manifest = (dir_ / L"runtime.json").wstring();
    HKEY key = nullptr;
    // The 64-bit view is asked for by name, so the value lands in the same place whatever the
    // bitness of the test program. Writing it needs rights on the machine-wide hive.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRuntimeKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                          &key, nullptr) == ERROR_SUCCESS) {
        UniqueRegKey owner(key);
        ::RegSetValueExW(key, kActiveRuntime, 0, REG_SZ, reinterpret_cast<const BYTE*>(manifest.c_str()),
                         static_cast<DWORD>((manifest.size() + 1) * sizeof(wchar_t)));
    }
    // Starts with an empty answer file and no record of calls.
    answer("");
}

StandInRuntime::~StandInRuntime()
{
    // This body runs before dir_ is destroyed, so the registry stops naming the manifest before
    // its folder goes.
    unregister();
}

void StandInRuntime::answer(const std::string& lines)
{
    writeFile(dir_ / L"openxr_runtime.ini", lines);
    // The error code keeps a failed removal from throwing; a log that was never written is the
    // ordinary case.
    std::error_code error;
    std::filesystem::remove(dir_ / L"openxr_calls.log", error);
}

std::string StandInRuntime::calls() const
{
    return readFile(dir_ / L"openxr_calls.log");
}

// Deletes the value but leaves the key, and does nothing when the key cannot be opened. Being
// static, it also serves a test that has no StandInRuntime object.
void StandInRuntime::unregister()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRuntimeKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        UniqueRegKey owner(key);
        ::RegDeleteValueW(key, kActiveRuntime);
    }
}

StandInStreamingApp::StandInStreamingApp() : folder_(appFolder())
{
    std::error_code error;
    // Clears what an earlier run may have left: copy_file throws when its target already exists.
    std::filesystem::remove_all(folder_, error);
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(fakesDir() / L"Business Streaming.exe", folder_ / L"Business Streaming.exe");
}

StandInStreamingApp::~StandInStreamingApp()
{
    // The process has to end first, since Windows does not delete the file of a running program.
    stop();
    removeLog();
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
}

void StandInStreamingApp::sdk(bool present, const std::string& lines)
{
    const std::filesystem::path dll = folder_.wstring() + kStreamingSdkPath;
    std::error_code error;
    // Both cases begin by deleting the SDK's folder, which takes the old answers and the record of
    // calls with it. With present false, nothing is put back.
    std::filesystem::remove_all(dll.parent_path(), error);
    if (present) {
        std::filesystem::create_directories(dll.parent_path());
        std::filesystem::copy_file(fakesDir() / L"BStreamingSDK.dll", dll);
        writeFile(dll.parent_path() / L"streaming_sdk.ini", lines);
    }
}

std::string StandInStreamingApp::sdkCalls() const
{
    const std::filesystem::path dll = folder_.wstring() + kStreamingSdkPath;
    return readFile(dll.parent_path() / L"streaming_sdk_calls.log");
}

std::uint64_t StandInStreamingApp::start()
{
    stop();
    const std::filesystem::path program = folder_ / L"Business Streaming.exe";
    std::wstring commandLine = L"\"" + program.wstring() + L"\" 300";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(),
                          &startup, &created)) {
        return 0;
    }
    const UniqueHandle thread(created.hThread);  // never waited on
    process_.reset(created.hProcess);
    FILETIME creation{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    ::GetProcessTimes(process_.get(), &creation, &exited, &kernel, &user);
    return (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

void StandInStreamingApp::stop()
{
    // Termination is only requested by the call, so the wait lets the process really end, for up
    // to five seconds. Resetting the handle makes a repeated stop do nothing.
    if (process_) {
        ::TerminateProcess(process_.get(), 0);
        ::WaitForSingleObject(process_.get(), 5000);
        process_.reset();
    }
}

std::filesystem::path StandInStreamingApp::logPath() const
{
    return std::filesystem::path(knownFolder(CSIDL_APPDATA) + kStreamingLogPath);
}

void StandInStreamingApp::writeLog(const std::string& bytes) const
{
    writeFile(logPath(), bytes);
}

void StandInStreamingApp::removeLog() const
{
    std::error_code error;
    std::filesystem::remove(logPath(), error);
}

PicoScene::PicoScene(const std::string& sdkAnswers)
{
    // The members are already built in the order they are declared, so the install, the registered
    // runtime and the application's files exist here. They are destroyed in reverse, the
    // application first.
    runtime.answer("system_name=pico\n");
    started = app.start();
    app.sdk(true, sdkAnswers);
}

ProbeRun runProbe(const ProbeInstall& install)
{
    ProbeRun run;
    HeadsetProbeClient probe;
    // A start that Wine ended before any of the probe's code ran is tried
    // again, as every child of the tests is (see child_process.cpp); any
    // failed start says why on standard error.
    for (int attempt = 1; !startProbeProcess(probe, install.launcher().wstring(), install.installDir()); ++attempt) {
        const DWORD error = ::GetLastError();
        std::fprintf(stderr, "the probe did not start, error %lu%s\n", error,
                     error == ERROR_INTERNAL_ERROR && attempt < 3 ? "; again" : "");
        std::fflush(stderr);
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
            return run;
        }
    }
    if (::WaitForSingleObject(probe.process.get(), kProbeWaitMs) != WAIT_OBJECT_0) {
        return run;
    }
    ::GetExitCodeProcess(probe.process.get(), &run.exitCode);
    run.output = readProbeOutput(probe.pipe.get());
    return run;
}

std::string utf16le(std::wstring_view text)
{
    std::string bytes;
    for (wchar_t c : text) {
        // Low byte first, with no byte order mark or terminator: "A" becomes 41 00 and the euro
        // sign, U+20AC, becomes AC 20.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return bytes;
}

std::string logStamp(std::uint64_t utcFileTime, std::int64_t offsetMs)
{
    // A millisecond is 10000 FILETIME units. A negative offset wraps around in the unsigned
    // addition and so subtracts: -1500 takes off 15000000 units.
    const std::uint64_t shifted = utcFileTime + static_cast<std::uint64_t>(offsetMs * 10000);
    FILETIME utc{static_cast<DWORD>(shifted & 0xFFFFFFFF), static_cast<DWORD>(shifted >> 32)};
    SYSTEMTIME utcTime{};
    SYSTEMTIME local{};
    ::FileTimeToSystemTime(&utc, &utcTime);
    ::SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &local);
    // Fixed English names keep the stamp independent of the user's locale; wMonth counts from 1,
    // hence the index minus one.
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40] = {};
    std::snprintf(text, sizeof(text), "[%s-%02u-%04u %02u:%02u:%02u.%03u]", kMonths[local.wMonth - 1], local.wDay,
                  local.wYear, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
    return text;
}

std::string logFixture(const char* name)
{
    return readFile(fakesDir() / L"logs" / name);
}

std::string responseLine(const std::string& stamp, const std::string& json)
{
    return stamp + " [I] [conn] send json event, type: ConnectToExternalDeviceResponse, contents: " + json + "\n";
}

std::string successLine(const std::string& stamp, const std::string& link, const std::string& name)
{
    // link and name go into the JSON unescaped, so they must not contain quotes or backslashes.
    return responseLine(stamp, R"({"result_code":0,"state_type":"kPICOConnectStateConnected","connection_type":")" +
                                   link + R"(","hmd_device_info":{"device_name":")" + name +
                                   R"(","device_sn":"PA7L10MGH2050017"}})");
}

std::string batteryReportLine(const std::string& stamp, const std::string& deviceObjects)
{
    // deviceObjects is placed between the array's brackets as it is: several objects need their
    // own commas, and an empty text gives an empty array.
    return stamp +
           R"( [I] [dev] receive json event, type: DeviceBatteryVolumesEvent, content: {"device_battery_volume":[)" +
           deviceObjects + "]}\n";
}

std::string threeBatteries(int left, int headset, int right)
{
    // The order is left controller, headset, right controller, the same as the parameters of
    // connected. The headset's object has no hand_side.
    return R"({"device_type":"kDeviceTypeHandController","hand_side":"kSideLeft","active":true,"battery_percent":)" +
           std::to_string(left) + R"(},{"device_type":"kDeviceTypeHead","active":true,"battery_percent":)" +
           std::to_string(headset) +
           R"(},{"device_type":"kDeviceTypeHandController","hand_side":"kSideRight","active":true,"battery_percent":)" +
           std::to_string(right) + "}";
}

HeadsetStatus connected(ConnectionKind link, int left, int headset, int right, const std::wstring& name)
{
    HeadsetStatus status;
    status.kind = Connected;
    status.connection = link;
    status.leftControllerBattery = left;
    status.headsetBattery = headset;
    status.rightControllerBattery = right;
    status.deviceName = name;
    return status;
}

}  // namespace aw::test
