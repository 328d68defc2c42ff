// The release public key and the check that a manifest was signed with its
// private half: ECDSA on NIST P-256 over the SHA-256 of the signed body, on
// the operating system's CNG.
#pragma once

#include "common/unique_cng.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace aw::update {

// The imported key and the provider it belongs to. Move-only; the key is
// destroyed before its provider is closed. An empty key verifies nothing.
class ReleaseKey {
public:
    ReleaseKey() noexcept = default;
    ReleaseKey(aw::UniqueCngProvider provider, aw::UniqueCngKey key) noexcept
        : provider_(std::move(provider)), key_(std::move(key))
    {
    }

    BCRYPT_KEY_HANDLE handle() const noexcept { return key_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(key_); }

private:
    aw::UniqueCngProvider provider_;
    aw::UniqueCngKey key_;
};

// 144 hexadecimal characters of either case: the 72-byte CNG public key
// blob ("ECS1", key length 32, X, Y). Throws Failure.
ReleaseKey importReleaseKey(std::string_view keyText);

// signatureText is the manifest's first line: 128 hexadecimal characters,
// r then s. The signed data is manifest from signedOffset to the end.
// Throws Failure when the text is malformed or the signature does not verify.
void verifyManifestSignature(const ReleaseKey& key, std::string_view signatureText, std::string_view manifest,
                             std::size_t signedOffset);

}  // namespace aw::update
