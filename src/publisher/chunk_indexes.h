// The chunk indexes of a game release's large files in the feed's store
// ("files/<sha256>.chunks"), which launchers of earlier builds build a
// large file from. An index is not named by its own digest, so one that no
// longer decodes is made again rather than refused.
#pragma once

#include "common/unique_resource.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/release_manifest.h"

#include <optional>
#include <string>
#include <vector>

namespace aw::publisher {

// Whether a file of the release gets an index: a game file of at least
// kMinChunkedFileSize. The launcher's own file is always fetched whole.
bool getsChunkIndex(aw::update::ManifestKind kind, const aw::update::ManifestFile& file);

// `file` opened to read and found through that very handle to hold exactly
// the entry's bytes, read on from its start: an index or a compressed store
// made through it never describes other bytes than its name's digest.
// Empty when the file is missing or does not match. `what` names the file
// in messages. Throws PublishError.
aw::UniqueHandle openMatchingFile(const std::wstring& file, const std::wstring& what,
                                  const aw::update::ManifestFile& entry);

// The index of the entry's bytes, read on from where `file` stands (its
// start, as openMatchingFile leaves it), which holds them. Throws PublishError.
aw::update::ChunkIndex indexOpenFile(HANDLE file, const std::wstring& what, const aw::update::ManifestFile& entry);

// `file` back at its start. Throws PublishError.
void rewindFeedFile(HANDLE file, const std::wstring& what);

// The store's index of the entry's file, when there is one and it decodes
// for that file's size. Throws PublishError when it cannot be read.
std::optional<aw::update::ChunkIndex> readStoredIndex(const std::wstring& feedFolder,
                                                      const aw::update::ManifestFile& entry);

// Writes the index beside its store file, flushed and renamed into place.
void storeIndex(const std::wstring& feedFolder, const aw::update::ManifestFile& entry,
                const aw::update::ChunkIndex& index);

// One sentence for each file of the release that should have an index in
// the store and has none that decodes.
std::vector<std::wstring> chunkIndexProblems(const std::wstring& feedFolder,
                                             const aw::update::ReleaseManifest& release);

}  // namespace aw::publisher
