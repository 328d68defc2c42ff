// The WinHTTP functions of winhttp.dll the update feed's client calls.
// winhttp.dll is not a known DLL, so it is loaded from the system folder at
// run time (common/system_library.h), never linked.
#pragma once

#include <windows.h>
#include <winhttp.h>

namespace aw {

struct WinHttpFunctions {
    decltype(&::WinHttpCrackUrl) crackUrl = nullptr;
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&::WinHttpOpenRequest) openRequest = nullptr;
    decltype(&::WinHttpSetOption) setOption = nullptr;
    decltype(&::WinHttpSendRequest) sendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&::WinHttpReadData) readData = nullptr;
    decltype(&::WinHttpCloseHandle) closeHandle = nullptr;
};

// Found on first use; null when the library, or one of these functions, is
// not there. Every WinHTTP handle of the process was opened through this
// table, so an owner that holds one may take it for granted.
const WinHttpFunctions* winHttpFunctions() noexcept;

}  // namespace aw
