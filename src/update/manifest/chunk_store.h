// The feed's compressed stores of a file and the index of a large file's
// stores. Beside "files/<sha256>" (the raw file, which launchers of older
// builds fetch) the feed keeps "files/<sha256>.zst", the file's
// content-defined chunks each compressed on its own with zstd, one frame
// after another (a small file is one frame), and for a large file
// "files/<sha256>.zidx", which says how the file was cut and where each
// chunk's frame lies, and "files/<sha256>.zsolid", the same chunks
// compressed together in runs of about kSolidFrameBytes, a frame a run. A
// delta fetches only the frames of the chunks the old files lack from the
// first; a first install fetches the second whole, which compresses within
// a few per cent of the whole file (chunks compressed alone lose a fifth).
// Every chunk is checked against its digest as it arrives and the whole file
// against the manifest's SHA-256 as ever. Nothing here is signed or needs to
// be: a store only guides a download. Values only, no I/O, so that the
// decoder can be fuzzed.
//
// The index's bytes; "varint" is an unsigned LEB128 number of at most 10
// bytes:
//   "AWZINDEX"                         8 bytes
//   version                            1 byte, 1
//   flags                              1 byte: bit 0 set when the entries
//                                      are one zstd frame
//   min, average, max chunk length     varint each
//   file size                          varint
//   chunk count                        varint
//   dictionary length                  varint, 0 for none
//   stored entries length              varint
//   the dictionary                     a zstd dictionary, used for every
//                                      chunk's frame
//   the entries, as stored             in columns, lengths together so that
//                                      they compress: every chunk's length
//                                      (varint), every chunk's frame length
//                                      (varint), every chunk's digest
//                                      (kStoreDigestBytes); then the solid
//                                      store's frame count (varint, 0 for no
//                                      solid store), every solid frame's
//                                      chunk count (varint) and every solid
//                                      frame's length (varint)
#pragma once

#include "update/manifest/chunk_index.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aw::update {

// 4/8/64 KiB, measured on five pairs of real releases (compiler bundle,
// native binary, model pack, library, runtime image) at zstd level 19: a
// delta within 1 % of the smallest of the sets tried (2/4/16 KiB up to
// 4/16/64 KiB), an index half of 2/4 KiB's (about 0.12 % of the file, 12.5
// bytes a chunk), and a first install 4 % smaller, since larger chunks
// compress better alone.
inline constexpr ChunkParameters kStoreChunking{4096, 8192, 65536};

inline constexpr std::string_view kStoreSuffix = ".zst";

// Smaller files have no store and come raw: a frame's own dozen bytes
// would take what little compression saves on them, and the request's
// headers outweigh both.
inline constexpr std::uint64_t kMinStoredFileSize = 256;
inline constexpr std::string_view kStoreIndexSuffix = ".zidx";

// The first bytes of a chunk's SHA-256. A wrong match costs the file's
// whole download, never a wrong file (the manifest's SHA-256 decides). Over
// a 64 GiB release in 4 KiB chunks, the old files' 2^24 chunks against as
// many wanted ones make 2^48 pairs: 72 bits leave one false match in about
// 2^24 such releases.
inline constexpr std::size_t kStoreDigestBytes = 9;
using StoreDigest = std::array<unsigned char, kStoreDigestBytes>;

// The largest dictionary a launcher takes: zstd's trainer makes about
// 110 KiB by default, and a larger one would cost every delta its bytes.
inline constexpr std::size_t kMaxStoreDictionaryBytes = 131072;

struct StoredChunk {
    std::uint32_t length = 0;        // of the chunk's bytes
    std::uint32_t storedLength = 0;  // of its frame in the store
    StoreDigest digest{};

    friend bool operator==(const StoredChunk&, const StoredChunk&) = default;
};

// A frame of the solid store: the next `chunks` chunks compressed together.
struct SolidFrame {
    std::uint32_t chunks = 0;
    std::uint32_t storedLength = 0;

    friend bool operator==(const SolidFrame&, const SolidFrame&) = default;
};

inline constexpr std::string_view kSolidStoreSuffix = ".zsolid";

// What a publisher puts in one solid frame: runs of chunks of at least this
// many bytes (but the last). 4 MiB frames cost the five release pairs 4 %
// over each file compressed whole, 1 MiB frames 9 %; a stopped first
// install fetches at most one frame again.
inline constexpr std::uint64_t kSolidFrameBytes = 4194304;
// The most a launcher takes in one solid frame, which it decodes whole in
// memory: twice the publisher's runs, as a run ends on a chunk's end.
inline constexpr std::uint64_t kMaxSolidFrameBytes = 8388608;

struct StoreIndex {
    ChunkParameters parameters;
    std::uint64_t fileSize = 0;
    std::string dictionary;
    std::vector<StoredChunk> chunks;
    // Empty when the feed has no solid store of the file.
    std::vector<SolidFrame> solidFrames{};

    friend bool operator==(const StoreIndex&, const StoreIndex&) = default;

    // The store's size: its frames' lengths summed.
    std::uint64_t storeSize() const noexcept;
    // The solid store's size.
    std::uint64_t solidSize() const noexcept;
};

// The most bytes a solid frame of `length` bytes of content may take.
std::uint64_t maxSolidFrameBytes(std::uint64_t length) noexcept;

// The most bytes a frame of `length` bytes of content may take: zstd's own
// bound, which any encoder stays within (an incompressible chunk is stored
// raw inside its frame).
std::uint32_t maxFrameBytes(std::uint32_t length) noexcept;

// The most bytes an index of a file of `fileSize` bytes can take: one entry
// per kMinChunkLengthFloor bytes and one more, a dictionary of the largest
// size, and the header. A body longer than this is never read to its end.
std::size_t maxStoreIndexBytes(std::uint64_t fileSize) noexcept;

// The most bytes an index of `chunks` chunks can take, a dictionary of the
// largest size included.
std::size_t maxStoreIndexBytesOf(std::size_t chunks) noexcept;

// The index's bytes; its entries stored as a zstd frame (level 19) where
// that is shorter.
std::string encodeStoreIndex(const StoreIndex& index);

// The index, or nothing for bytes that are damaged, cut short or longer,
// of another version, with parameters out of bounds, of a file of another
// size than `fileSize`, a dictionary over kMaxStoreDictionaryBytes, entries
// that do not decompress to exactly their columns, chunk lengths that do
// not cut exactly that file (every chunk from 1 byte to the maximum, every
// one but the last at least the minimum), or a frame length of 0 or over
// maxFrameBytes of its chunk, or solid frames that do not cover every
// chunk exactly once, in order, each one at most kMaxSolidFrameBytes of
// content in at most maxSolidFrameBytes. An index of more than `maxChunks` chunks is
// refused before its entries are expanded: its digests take
// kStoreDigestBytes a chunk and do not compress, so a caller that allows
// one chunk per kStoreDigestBytes of the body loses no honest index.
std::optional<StoreIndex> decodeStoreIndex(std::string_view bytes, std::uint64_t fileSize,
                                           std::size_t maxChunks = SIZE_MAX);

// An index's first bytes hold its chunk count within these many.
inline constexpr std::size_t kStoreIndexCountWithin = 8 + 2 + 5 * 10;

// The chunk count an index's header gives, read from its first bytes
// (kStoreIndexCountWithin of them, or all of a shorter index); nothing
// when they are not the start of an index of this version.
std::optional<std::uint64_t> storeIndexChunkCount(std::string_view start) noexcept;

// The first kStoreDigestBytes of a SHA-256.
StoreDigest storeDigestOf(const std::array<unsigned char, 32>& sha256) noexcept;

}  // namespace aw::update
