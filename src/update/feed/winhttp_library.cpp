/*
 * Turns a null function table into a Failure, so callers can use the returned reference unchecked.
 */
#include "update/feed/winhttp_library.h"

#include "update/core/failure.h"

namespace aw::update {

const aw::WinHttpFunctions& winHttp()
{
    const aw::WinHttpFunctions* functions = aw::winHttpFunctions();
    if (functions == nullptr) {
        raiseFailure(L"无法初始化网络连接，无法检查更新。");
    }
    return *functions;
}

}  // namespace aw::update
