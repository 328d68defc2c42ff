/*
 * Joins signature check and parsing, so that callers get a manifest only after both succeed. A
 * stored copy takes the same route as received bytes.
 */
#include "update/manifest/signed_manifest.h"

#include "common/unique_resource.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/small_file.h"
#include "update/core/state_directory.h"
#include "update/manifest/release_key.h"

#include <utility>

namespace aw::update {

ReleaseManifest parseReleaseManifest(std::string bytes, const ReleaseKey& key, ManifestKind kind)
{
    // signature.text is a view into bytes, so bytes must stay unmoved until the verification is
    // done.
    const SignatureLine signature = splitSignatureLine(bytes);
    // Nothing of an unsigned or altered manifest is ever interpreted.
    verifyManifestSignature(key, signature.text, bytes, signature.signedOffset);
    return parseManifestContent(std::move(bytes), kind);
}

std::optional<ReleaseManifest> loadStoredManifest(const std::wstring& installRoot, const std::wstring& name,
                                                  const ReleaseKey& key, ManifestKind kind)
{
    const std::wstring path = statePath(installRoot, name, false);
    // Only a missing file gives an empty result; one that is present but fails a check throws.
    if (!pathExists(path)) {
        return std::nullopt;
    }
    return parseReleaseManifest(readSmallFile(path, kMaxManifestBytes), key, kind);
}

}  // namespace aw::update
