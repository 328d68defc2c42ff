/*
 * Hands out the CNG function table by reference, turning a null pointer into a Failure.
 */
#include "update/manifest/cng_library.h"

#include "update/core/failure.h"

namespace aw::update {

const aw::CngFunctions& cng()
{
    const aw::CngFunctions* functions = aw::cngFunctions();
    if (functions == nullptr) {
        raiseFailure(L"无法初始化更新校验。");
    }
    return *functions;
}

}  // namespace aw::update
