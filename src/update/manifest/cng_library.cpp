/*
 * Turns a missing table of CNG functions into a HashUnavailable failure, so callers need no null
 * test.
 */
#include "update/manifest/cng_library.h"

#include "update/core/failure.h"

namespace aw::update {

const aw::CngFunctions& cng()
{
    const aw::CngFunctions* functions = aw::cngFunctions();
    if (functions == nullptr) {
        raiseFailure(FailureKind::HashUnavailable);
    }
    return *functions;
}

}  // namespace aw::update
