// Owners of CNG objects, made through the table of common/cng_functions.h.
#pragma once

#include "common/cng_functions.h"
#include "common/unique_resource.h"

namespace aw {

// CNG keys and hash objects; each must be destroyed before the algorithm
// provider it was made from is closed.
using UniqueCngKey =
    UniqueResource<SystemLibraryTraits<BCRYPT_KEY_HANDLE, CngFunctions, cngFunctions, &CngFunctions::destroyKey>>;
using UniqueCngHash =
    UniqueResource<SystemLibraryTraits<BCRYPT_HASH_HANDLE, CngFunctions, cngFunctions, &CngFunctions::destroyHash>>;

// A CNG algorithm provider, closed with flags 0 once its keys and hash
// objects are gone.
struct CngProviderTraits {
    using Value = BCRYPT_ALG_HANDLE;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { cngFunctions()->closeAlgorithmProvider(v, 0); }
};
using UniqueCngProvider = UniqueResource<CngProviderTraits>;

}  // namespace aw
