// Owners of CryptoAPI objects (certificate stores).
#pragma once

#include "common/unique_resource.h"

#include <windows.h>
#include <wincrypt.h>

namespace aw {

using UniqueCertStore = UniqueResource<NullableFlagsTraits<HCERTSTORE, ::CertCloseStore>>;

}  // namespace aw
