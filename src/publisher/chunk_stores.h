// The compressed stores of a game release's files in the feed's store
// (chunk_store.h): "files/<sha256>.zst" beside every game file of at least
// kMinStoredFileSize, and "files/<sha256>.zidx" and "files/<sha256>.zsolid"
// beside the store of each file of at least kMinChunkedFileSize. A small
// file's store is one zstd frame of the whole file; a large file is cut
// with kStoreChunking and each chunk is compressed on its own, with a
// dictionary trained on the file where that pays, the frames one after
// another in the file's order; its solid store holds the same chunks
// compressed in runs of kSolidFrameBytes.
//
// Every store is made from the raw file read through one handle, held
// from the first read to the last with writers shut out, and the bytes its
// frames were made from are hashed as they are compressed: a store whose
// bytes are not the entry's never gets its name, so that it never
// describes other bytes than its name's digest. It is written beside its
// name, flushed and renamed into place (feed_files.h). Compression runs on every core: the
// chunks of a large file in batches, several small files at once; memory
// stays bounded whatever the file's size (a batch of chunks and their
// frames at a time).
#pragma once

#include "publisher/download_cost.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/chunk_store.h"
#include "update/manifest/release_manifest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace aw::publisher {

// zstd's level for every frame: the highest of its ordinary levels, which
// on chunks this small costs far less time than on whole files. Eight
// cores publish a GiB of mixed game content in under a minute with it
// (README, "Publishing releases"), 60 GB in well under an hour.
inline constexpr int kStoreLevel = 19;

// What the trainer is asked for: at most this, and no more than 1/64 of the
// file, so that a file of a few MiB is not handed a dictionary larger than
// anything it could save. zstd's own default size: on the runtime image of
// the release pairs it took a delta 7 % below a 64 KiB one.
inline constexpr std::size_t kStoreDictionaryBytes = 114688;
static_assert(kStoreDictionaryBytes <= aw::update::kMaxStoreDictionaryBytes);

// A dictionary is kept only when the bytes it saves the whole store are at
// least this many times its own size: every delta fetches the dictionary
// with the index, yet saves only on the chunks it fetches, so a dictionary
// pays every first install and a delta that fetches at least
// 1/kDictionaryPayFactor of the file. Deltas are most of what players
// fetch, so it must pay on small ones too.
inline constexpr std::uint64_t kDictionaryPayFactor = 16;

// Files of at least this size are compressed one at a time, their chunks
// on every core; smaller ones several at once, one core each.
inline constexpr std::uint64_t kOneFileAtATimeBytes = 64u << 20;

// Whether a file of the release gets a compressed store: a game file of at
// least kMinStoredFileSize. The launcher's own file always comes whole and raw.
bool getsCompressedStore(aw::update::ManifestKind kind, const aw::update::ManifestFile& file);

// How many threads compress: one per core the system reports.
std::size_t compressionThreads();

// Gives each of `entries` (each SHA-256 once) its store, and a large one
// its index, in the feed's "files/" folder, where its raw file already is:
// a pair already there is kept when it reads for the file (for a small
// file, its frame decodes to exactly the file; for a large one, the index
// decodes for the file's size, was cut with kStoreChunking, and the store
// is exactly as long as its frames), and any other is written anew.
// Returns by SHA-256 in hexadecimal what each store takes, with the index
// of the large files `keepIndex` names (the cost report's, so that a
// release's indexes are not all held at once when nothing needs them).
// `keepIndex` is asked from several threads at once. Throws PublishError,
// also for a raw file that no longer holds its bytes.
std::map<std::string, PublishedStore>
writeCompressedStores(const std::wstring& feedFolder, const std::vector<const aw::update::ManifestFile*>& entries,
                      const std::function<bool(const aw::update::ManifestFile&)>& keepIndex, std::size_t threads);

// The chunks of the entry's raw file in the feed's store, cut with
// kStoreChunking, as a launcher finds them on its disk; empty when the
// store does not hold a file of the entry's size. Not checked against the
// entry's digest: it only shapes the cost report.
std::optional<std::vector<HeldChunk>> cutStoredFile(const std::wstring& feedFolder,
                                                    const aw::update::ManifestFile& entry);

// One sentence for each game file of the release whose store, or index,
// a launcher cannot use: missing, not decoding for the file's size, a store
// of another length than its index gives, a frame that does not decode to
// its chunk or whose chunk has another digest than its index gives, or a
// store that decodes whole to other bytes than the manifest lists. Streams
// every store, on every core, in bounded memory. Throws PublishError when a
// file cannot be read.
std::vector<std::wstring> compressedStoreProblems(const std::wstring& feedFolder,
                                                  const aw::update::ReleaseManifest& release, std::size_t threads);

}  // namespace aw::publisher
