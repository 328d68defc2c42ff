/*
 * Looks up WinHTTP entry points by name at run time and hands them out as one shared table. The
 * lookup runs on the first call, and later callers get the same result.
 */
#include "common/winhttp_functions.h"

#include "common/system_library.h"

namespace aw {

namespace {

FoundFunctions<WinHttpFunctions> findWinHttpFunctions() noexcept
{
    SystemLibrary library(L"winhttp.dll");
    FoundFunctions<WinHttpFunctions> found;
    WinHttpFunctions& http = found.table;
    library.find(http.crackUrl, "WinHttpCrackUrl");
    library.find(http.open, "WinHttpOpen");
    library.find(http.connect, "WinHttpConnect");
    library.find(http.setTimeouts, "WinHttpSetTimeouts");
    library.find(http.openRequest, "WinHttpOpenRequest");
    library.find(http.setOption, "WinHttpSetOption");
    library.find(http.sendRequest, "WinHttpSendRequest");
    library.find(http.receiveResponse, "WinHttpReceiveResponse");
    library.find(http.queryHeaders, "WinHttpQueryHeaders");
    library.find(http.readData, "WinHttpReadData");
    library.find(http.closeHandle, "WinHttpCloseHandle");
    found.complete = library.complete();
    return found;
}

}  // namespace

const WinHttpFunctions* winHttpFunctions() noexcept
{
    // A function-local static is initialised once even when threads race here. A failed lookup is
    // kept as well, so later calls do not retry it.
    static const FoundFunctions<WinHttpFunctions> found = findWinHttpFunctions();
    return found.get();
}

}  // namespace aw
