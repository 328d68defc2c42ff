/*
 * Covers the two steps that make a manifest trustworthy: importing the public key from hex text,
 * then verifying a hex signature over the bytes after the signature line. Both tests start from
 * the shared test key and damage one thing at a time. Text that isn't well-formed hex of the right
 * length is reported differently from a well-formed key or signature that is refused.
 */
#include "update/manifest/release_key.h"

#include "support/engine_test_helpers.h"
#include "support/test_releases.h"
#include "support/test_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace aw::update {
namespace {

using aw::test::sharedReleaseKey;
using test::thrownFailure;

const Failure kMalformed{FailureKind::SignatureOrDigestInvalid};
const Failure kRejected{FailureKind::ReleaseKeyInvalid};
const Failure kSignature{FailureKind::SignatureRejected};

TEST(ImportReleaseKey, TakesTheKeyBlobInAnyLetterCaseAndRefusesMalformedOrForeignKeys)
{
    const std::string key = sharedReleaseKey().publicKeyHex;
    // 144 digits are 72 bytes: an 8-byte blob header and two 32-byte coordinates. The edits below
    // rely on these positions.
    ASSERT_EQ(key.size(), 144u);
    std::string mixed = key;
    // Raises the first digit of each byte, so one byte can hold both letter cases.
    for (std::size_t i = 0; i < mixed.size(); i += 2) {
        mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    }
    for (const std::string& good : {key, aw::test::upper(key), mixed}) {
        EXPECT_EQ(thrownFailure([&] { EXPECT_TRUE(importReleaseKey(good)); }), std::nullopt) << good;
    }

    std::string withG = key;
    withG[100] = 'g';
    std::string wrongMagic = key;
    wrongMagic.replace(0, 8, "45435332");  // "ECS2", a private key's magic
    std::string wrongLength = key;
    // The length field is little-endian, so this claims 48-byte coordinates where 32-byte ones
    // follow. The text keeps its 144 digits, so the refusal comes from the import and not from the
    // hex check.
    wrongLength.replace(8, 8, "30000000");
    const struct {
        std::string text;
        std::optional<Failure> refusal;
    } bad[] = {
        {key.substr(1), kMalformed}, {key + "0", kMalformed},  {withG, kMalformed}, {"", kMalformed},
        {wrongMagic, kRejected},     {wrongLength, kRejected},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(thrownFailure([&] { importReleaseKey(c.text); }), c.refusal) << c.text;
    }
}

TEST(VerifyManifestSignature, AcceptsOnlyTheKeysSignatureOverTheExactSignedData)
{
    const ReleaseKey key = sharedReleaseKey().verifying();
    const std::string manifest = aw::test::signedManifest(sharedReleaseKey(), "signed data\n");
    const std::size_t offset = manifest.find('\n') + 1;
    const std::string signature = manifest.substr(0, offset - 1);
    // The signature is passed apart from the manifest, so either can be altered while the other
    // stays intact.
    const auto verify = [&](const std::string& text, const std::string& whole, std::size_t from) {
        return thrownFailure([&] { verifyManifestSignature(key, text, whole, from); });
    };
    EXPECT_EQ(verify(signature, manifest, offset), std::nullopt);
    EXPECT_EQ(verify(aw::test::upper(signature), manifest, offset), std::nullopt);
    // The signed data runs to the end of the text, so one appended byte breaks the signature.
    EXPECT_EQ(verify(signature, manifest + "x", offset), kSignature);
    EXPECT_EQ(verify(signature, manifest, offset + 1), kSignature);
    std::string flipped = signature;
    // Swaps one hex digit for another, which keeps the text well formed but the signature wrong.
    flipped[5] = flipped[5] == '0' ? '1' : '0';
    EXPECT_EQ(verify(flipped, manifest, offset), kSignature);
    EXPECT_EQ(verify(signature.substr(2), manifest, offset), kMalformed);
    EXPECT_EQ(verify(signature + "00", manifest, offset), kMalformed);
    // Still 128 characters long, so the bad digit is what gets refused.
    EXPECT_EQ(verify(signature.substr(0, 127) + "z", manifest, offset), kMalformed);
}

}  // namespace
}  // namespace aw::update
