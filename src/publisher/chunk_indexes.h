// The chunk indexes of a game release's large files in the feed's store
// ("files/<sha256>.chunks"), and the chunks of stored files cut on demand
// for the download cost. An index is not named by its own digest, so one
// that no longer decodes is made again rather than refused.
#pragma once

#include "publisher/download_cost.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/release_manifest.h"

#include <optional>
#include <string>
#include <vector>

namespace aw::publisher {

// Whether a file of the release gets an index: a game file of at least
// kMinChunkedFileSize. The launcher's own file is always fetched whole.
bool getsChunkIndex(aw::update::ManifestKind kind, const aw::update::ManifestFile& file);

// The index of `file`, cut through the very handle that found it to hold
// exactly the entry's bytes, so that an index never describes other bytes
// than its name's digest; empty when the file does not match. `what` names
// the file in messages. Throws PublishError or the engine's Failure.
std::optional<aw::update::ChunkIndex> indexMatchingFile(const std::wstring& file, const std::wstring& what,
                                                        const aw::update::ManifestFile& entry);

// The store's index of the entry's file, when there is one and it decodes
// for that file's size. Throws PublishError or the engine's Failure when it cannot be read.
std::optional<PublishedIndex> readStoredIndex(const std::wstring& feedFolder, const aw::update::ManifestFile& entry);

// Writes the index beside its store file, flushed and renamed into place.
PublishedIndex storeIndex(const std::wstring& feedFolder, const aw::update::ManifestFile& entry,
                          const aw::update::ChunkIndex& index);

// The chunks of the entry's store file cut with `parameters`; empty when
// the store does not hold a file of the entry's size.
std::optional<std::vector<aw::update::Chunk>> cutStoredFile(const std::wstring& feedFolder,
                                                            const aw::update::ManifestFile& entry,
                                                            const aw::update::ChunkParameters& parameters);

// One sentence for each file of the release that should have an index in
// the store and has none that decodes.
std::vector<std::wstring> chunkIndexProblems(const std::wstring& feedFolder,
                                             const aw::update::ReleaseManifest& release);

}  // namespace aw::publisher
