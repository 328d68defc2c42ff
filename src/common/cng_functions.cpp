/*
 * Resolves the table's functions from bcrypt.dll by export name, once per process. The accessor
 * hands out the table only when all thirteen lookups succeeded, so a caller tests one pointer
 * instead of each function.
 */
#include "common/cng_functions.h"

#include "common/system_library.h"

namespace aw {

namespace {

FoundFunctions<CngFunctions> findCngFunctions() noexcept
{
    SystemLibrary library(L"bcrypt.dll");
    FoundFunctions<CngFunctions> found;
    CngFunctions& cng = found.table;
    library.find(cng.openAlgorithmProvider, "BCryptOpenAlgorithmProvider");
    library.find(cng.closeAlgorithmProvider, "BCryptCloseAlgorithmProvider");
    library.find(cng.createHash, "BCryptCreateHash");
    library.find(cng.hashData, "BCryptHashData");
    library.find(cng.finishHash, "BCryptFinishHash");
    library.find(cng.destroyHash, "BCryptDestroyHash");
    library.find(cng.importKeyPair, "BCryptImportKeyPair");
    library.find(cng.exportKey, "BCryptExportKey");
    library.find(cng.generateKeyPair, "BCryptGenerateKeyPair");
    library.find(cng.finalizeKeyPair, "BCryptFinalizeKeyPair");
    library.find(cng.signHash, "BCryptSignHash");
    library.find(cng.verifySignature, "BCryptVerifySignature");
    library.find(cng.destroyKey, "BCryptDestroyKey");
    // Read after the last find, because any of them can clear the flag.
    found.complete = library.complete();
    return found;
}

}  // namespace

const CngFunctions* cngFunctions() noexcept
{
    // Initialised once even if threads race here; a failed search is remembered too and not
    // retried.
    static const FoundFunctions<CngFunctions> found = findCngFunctions();
    return found.get();
}

}  // namespace aw
