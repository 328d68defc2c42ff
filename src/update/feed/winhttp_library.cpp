/*
 * Turns the shared WinHTTP function table into a reference, raising a network Failure when there
 * is none.
 */
#include "update/feed/winhttp_library.h"

#include "update/core/failure.h"

namespace aw::update {

const aw::WinHttpFunctions& winHttp()
{
    const aw::WinHttpFunctions* functions = aw::winHttpFunctions();
    if (functions == nullptr) {
        raiseFailure(FailureKind::NetworkUnavailable);
    }
    return *functions;
}

}  // namespace aw::update
