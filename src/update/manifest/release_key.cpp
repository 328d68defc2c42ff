/*
 * Imports the release key from its hexadecimal text and checks manifest signatures with it. Both
 * functions check the text before decoding it, so CNG is handed only blobs of the expected length.
 * Each failure leaves as a throw from raiseFailure, so a normal return from
 * verifyManifestSignature means that the signature verified.
 */
#include "update/manifest/release_key.h"

#include "update/core/failure.h"
#include "update/manifest/cng_library.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/hex_text.h"

#include <vector>

namespace aw::update {

namespace {
constexpr std::size_t kPublicKeyHexDigits = 144;
constexpr std::size_t kSignatureHexDigits = 128;
}  // namespace

ReleaseKey importReleaseKey(std::string_view keyText)
{
    aw::UniqueCngProvider provider;
    // Opened before the text is looked at, so a system without this algorithm reports
    // HashUnavailable even when the key text is malformed too.
    if (!BCRYPT_SUCCESS(cng().openAlgorithmProvider(provider.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        raiseFailure(FailureKind::HashUnavailable);
    }
    if (!isHexText(keyText, kPublicKeyHexDigits)) {
        raiseFailure(FailureKind::SignatureOrDigestInvalid);
    }
    // The blob's own magic and length are for the operating system to judge.
    std::vector<unsigned char> blob = decodeHex(keyText);
    aw::UniqueCngKey key;
    if (!BCRYPT_SUCCESS(cng().importKeyPair(provider.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(), blob.data(),
                                            static_cast<ULONG>(blob.size()), 0))) {
        raiseFailure(FailureKind::ReleaseKeyInvalid);
    }
    return ReleaseKey(std::move(provider), std::move(key));
}

void verifyManifestSignature(const ReleaseKey& key, std::string_view signatureText, std::string_view manifest,
                             std::size_t signedOffset)
{
    if (!isHexText(signatureText, kSignatureHexDigits)) {
        raiseFailure(FailureKind::SignatureOrDigestInvalid);
    }
    std::vector<unsigned char> signature = decodeHex(signatureText);
    Sha256 hash;
    // signedOffset may equal the manifest's size, which hashes an empty body; a larger one makes
    // substr throw std::out_of_range instead of Failure. splitSignatureLine never returns a larger
    // one.
    hash.add(manifest.substr(signedOffset));
    std::array<unsigned char, 32> digest = hash.finish();
    if (!BCRYPT_SUCCESS(cng().verifySignature(key.handle(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                              signature.data(), static_cast<ULONG>(signature.size()), 0))) {
        raiseFailure(FailureKind::SignatureRejected);
    }
}

}  // namespace aw::update
