/*
 * Asks the PICO streaming application about the headset and merges its answers into a status.
 * queryStreamingApp runs the steps in order: device name, folders, running process, SDK,
 * connection log. A step that fails ends the query early, so the SDK is loaded there only once the
 * application is known to be running, and the status is changed only after the SDK reports a
 * connection. The process start time found on the way is passed to the log parser.
 */
#include "vr/streaming_app.h"

#include "common/module_function.h"
#include "common/unique_resource.h"
#include "vr/connection_log_file.h"

#include <shlobj.h>
#include <tlhelp32.h>

namespace aw {

namespace {

using SdkInit = int (*)(int);
using SdkControlMsg = int (*)(const char*);
using SdkDeinit = void (*)();

// The one connection code that queryStreamingSdk reports as StreamingNotConnected; other nonzero
// codes stay StreamingUnknown.
constexpr int kSdkNoHeadset = -3;
// Includes the terminating null. A longer image path makes the query fail, and that process counts
// as no match.
constexpr DWORD kImagePathChars = 260;

std::uint64_t fileTimeValue(const FILETIME& time)
{
    // Widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool sameTextIgnoringCase(const wchar_t* a, int aLength, const wchar_t* b, int bLength)
{
    // Ordinal comparison does not depend on the user's locale. A length of -1 means the text is
    // null-terminated.
    return ::CompareStringOrdinal(a, aLength, b, bLength, TRUE) == CSTR_EQUAL;
}

bool beginsWithPico(const std::wstring& name)
{
    // The size test comes first so that four characters exist to compare; "Pico 4" passes.
    return name.size() >= 4 && sameTextIgnoringCase(name.c_str(), 4, L"PICO", 4);
}

// The creation time of one candidate process, when it belongs to this
// session and runs the expected image.
bool matchingStartTime(const PROCESSENTRY32W& entry, DWORD session, const std::wstring& expectedPath, FILETIME& created)
{
    DWORD processSession = 0;
    // A process can exit after the snapshot was taken; this call or a later one then fails and the
    // entry is skipped.
    if (!::ProcessIdToSessionId(entry.th32ProcessID, &processSession) || processSession != session) {
        return false;
    }
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) {
        return false;
    }
    wchar_t image[kImagePathChars] = {};
    DWORD length = kImagePathChars;
    // length goes in as the buffer's capacity and comes back as the character count without the
    // null, which the comparison needs.
    if (!::QueryFullProcessImageNameW(process.get(), 0, image, &length) ||
        !sameTextIgnoringCase(image, static_cast<int>(length), expectedPath.c_str(),
                              static_cast<int>(expectedPath.size()))) {
        return false;
    }
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    // GetProcessTimes requires all four pointers, though only the creation time is used.
    return ::GetProcessTimes(process.get(), &created, &exited, &kernel, &user) != FALSE;
}

}  // namespace

std::wstring knownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) {
        return {};
    }
    return path;
}

std::uint64_t findStreamingAppStart(const std::wstring& expectedPath)
{
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        return 0;
    }
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return 0;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    bool found = false;
    FILETIME earliest{};
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        // szExeFile holds no folder, so this only narrows the candidates before any process is
        // opened; matchingStartTime compares the full path.
        if (!sameTextIgnoringCase(entry.szExeFile, -1, kStreamingAppImageName, -1)) {
            continue;
        }
        FILETIME created{};
        if (matchingStartTime(entry, session, expectedPath, created) &&
            (!found || ::CompareFileTime(&created, &earliest) < 0)) {
            earliest = created;
            found = true;
        }
    }
    return found ? fileTimeValue(earliest) : 0;
}

StreamingSdkAnswer queryStreamingSdk(const std::wstring& appFolder)
{
    StreamingSdkAnswer answer;
    const std::wstring path = appFolder + kStreamingSdkPath;
    // Its dependencies from its own folder or the system folder.
    UniqueModule sdk(
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!sdk) {
        return answer;
    }
    const auto init = moduleFunction<SdkInit>(sdk.get(), "BStreamingSDK_Init");
    const auto controlMsg = moduleFunction<SdkControlMsg>(sdk.get(), "BStreamingSDK_ControlMsg");
    const auto deinit = moduleFunction<SdkDeinit>(sdk.get(), "BStreamingSDK_Deinit");
    // init runs last, once all three functions are known to exist, so a successful init can always
    // be paired with deinit.
    if (init == nullptr || controlMsg == nullptr || deinit == nullptr || init(0) != 0) {
        return answer;
    }
    const int connection = controlMsg("query_connection");
    int battery = kBatteryUnknown;
    if (connection == 0) {
        // Has to be asked before deinit, and only with a headset connected.
        battery = controlMsg("query_hmd_battery");
    }
    deinit();
    if (connection == 0) {
        answer.state = StreamingConnected;
        // 85 is kept; 0, 101 and negative error codes become -2.
        answer.headsetBattery = battery >= 1 && battery <= 100 ? battery : kBatteryUnknown;
    } else if (connection == kSdkNoHeadset) {
        answer.state = StreamingNotConnected;
    }
    return answer;
}

int queryStreamingApp(HeadsetStatus& status)
{
    if (!beginsWithPico(status.deviceName)) {
        return StreamingUnknown;
    }
    const std::wstring programFiles = knownFolder(CSIDL_PROGRAM_FILES);
    const std::wstring appData = knownFolder(CSIDL_APPDATA);
    // An empty folder would leave paths starting at the root of the current drive.
    if (programFiles.empty() || appData.empty()) {
        return StreamingUnknown;
    }
    const std::wstring appFolder = programFiles + kStreamingAppFolder;
    // The 0 returned for no process is caught by the next test as well.
    const std::uint64_t startTime = findStreamingAppStart(appFolder + kStreamingAppExecutable);
    // A creation time with nothing in its upper half is no real time.
    if ((startTime >> 32) == 0) {
        return StreamingUnknown;
    }
    const StreamingSdkAnswer sdk = queryStreamingSdk(appFolder);
    if (sdk.state != StreamingConnected) {
        return sdk.state;
    }
    // The log goes first so that the SDK's battery level, when known, replaces whatever the log
    // gave; at -2 the log's result stands.
    parseConnectionLog(status, readLogTail(appData + kStreamingLogPath), startTime, localLogTimeToUtc);
    if (sdk.headsetBattery >= 0) {
        status.headsetBattery = sdk.headsetBattery;
    }
    return StreamingConnected;
}

}  // namespace aw
