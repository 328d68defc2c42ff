// The CNG functions of bcrypt.dll the launcher and the publisher's tool
// call: hashing, importing, making and exporting keys, signing and
// verifying. bcrypt.dll is not a known DLL, so it is loaded from the system
// folder at run time (common/system_library.h), never linked.
#pragma once

#include <windows.h>
#include <bcrypt.h>

namespace aw {

struct CngFunctions {
    decltype(&::BCryptOpenAlgorithmProvider) openAlgorithmProvider = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) closeAlgorithmProvider = nullptr;
    decltype(&::BCryptCreateHash) createHash = nullptr;
    decltype(&::BCryptHashData) hashData = nullptr;
    decltype(&::BCryptFinishHash) finishHash = nullptr;
    decltype(&::BCryptDestroyHash) destroyHash = nullptr;
    decltype(&::BCryptImportKeyPair) importKeyPair = nullptr;
    decltype(&::BCryptExportKey) exportKey = nullptr;
    decltype(&::BCryptGenerateKeyPair) generateKeyPair = nullptr;
    decltype(&::BCryptFinalizeKeyPair) finalizeKeyPair = nullptr;
    decltype(&::BCryptSignHash) signHash = nullptr;
    decltype(&::BCryptVerifySignature) verifySignature = nullptr;
    decltype(&::BCryptDestroyKey) destroyKey = nullptr;
};

// Found on first use; null when the library, or one of these functions, is
// not there. Every CNG object of the process was made through this table,
// so an owner that holds one may take it for granted.
const CngFunctions* cngFunctions() noexcept;

}  // namespace aw
