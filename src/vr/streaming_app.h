// The PICO streaming application ("Business Streaming"), asked when the
// OpenXR runtime is its own: is it running in this session, what its SDK
// says about the headset, and what its connection log adds.
#pragma once

#include "vr/headset_status.h"

#include <cstdint>
#include <string>

namespace aw {

inline constexpr wchar_t kStreamingAppFolder[] = L"\\Business Streaming";
inline constexpr wchar_t kStreamingAppExecutable[] = L"\\Business Streaming.exe";
inline constexpr wchar_t kStreamingAppImageName[] = L"Business Streaming.exe";
inline constexpr wchar_t kStreamingSdkPath[] = L"\\BStreaming\\SDKDist\\lib\\BStreamingSDK.dll";
inline constexpr wchar_t kStreamingLogPath[] = L"\\Business Streaming\\logs\\pico_connect.log";

// What queryStreamingApp and the SDK report.
enum StreamingAppAnswer : int {
    StreamingUnknown = 0,
    StreamingNotConnected = 1,
    StreamingConnected = 2,
};

struct StreamingSdkAnswer {
    int state = StreamingUnknown;
    int headsetBattery = kBatteryUnknown;  // 1..100 or -2
};

// For a runtime name beginning with "PICO": asks the streaming application
// and, on StreamingConnected, fills the link, batteries and device name it
// could learn.
int queryStreamingApp(HeadsetStatus& status);

// The creation time (UTC FILETIME) of the earliest process of this session
// whose image is exactly expectedPath; 0 when there is none.
std::uint64_t findStreamingAppStart(const std::wstring& expectedPath);

// Loads the SDK from the application folder and asks it about the
// connection and the headset battery.
StreamingSdkAnswer queryStreamingSdk(const std::wstring& appFolder);

// A shell folder of the current user (SHGetFolderPathW, current value);
// empty on failure.
std::wstring knownFolder(int csidl);

}  // namespace aw
