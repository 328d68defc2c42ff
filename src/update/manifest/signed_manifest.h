// Manifests as the engine accepts them: the signature is verified before a
// single field is read, and a stored copy is verified again whenever it is
// loaded.
#pragma once

#include "update/manifest/release_manifest.h"

#include <cstdint>
#include <optional>
#include <string>

namespace aw::update {

class ReleaseKey;

// The one parser for manifests from the feed and from the state directory.
// Throws Failure with the first broken rule; no partial result survives.
ReleaseManifest parseReleaseManifest(std::string bytes, const ReleaseKey& key, ManifestKind kind);

// A manifest kept in the state directory under `name`, verified and parsed
// again; empty when there is no such file.
std::optional<ReleaseManifest> loadStoredManifest(const std::wstring& installRoot, const std::wstring& name,
                                                  const ReleaseKey& key, ManifestKind kind);

}  // namespace aw::update
