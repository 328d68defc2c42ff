// A large file cut into content-defined chunks, and the index the feed keeps
// of those chunks beside the file ("files/<sha256>.chunks"). With it a
// launcher builds a new release of a file from the chunks its old files
// already hold and fetches only the others. The index is not signed and
// needs no signature: it only guides the build, and the manifest's SHA-256
// of the whole file decides what is installed. Values only, no I/O, so that
// the parser can be fuzzed.
//
// The index's bytes, all numbers little-endian:
//   "AWCHUNKS"                       8 bytes
//   version                          u32, 1
//   min, average, max chunk length   u32 each
//   file size                        u64
//   chunk count                      u32
//   per chunk: length u32, digest    12 bytes each (the first 8 bytes of the
//                                    chunk's SHA-256)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aw::update {

// How a file is cut: no chunk shorter than minLength (but the last), none
// longer than maxLength, and on average about averageLength, a power of two.
struct ChunkParameters {
    std::uint32_t minLength = 0;
    std::uint32_t averageLength = 0;
    std::uint32_t maxLength = 0;

    friend bool operator==(const ChunkParameters&, const ChunkParameters&) = default;
};

// 4/16/64 KiB: a scattered 4 KiB edit costs about one average chunk, and the
// index stays under 0.1 % of the file.
inline constexpr ChunkParameters kDefaultChunking{4096, 16384, 65536};

// The bounds a launcher accepts from an index: parameters outside them
// would make the index large, the local scan slow or the build's reads
// unbounded.
inline constexpr std::uint32_t kMinChunkLengthFloor = 2048;
inline constexpr std::uint32_t kMaxChunkLengthCeiling = 1048576;

// Files of at least this size get an index; smaller ones always come whole.
inline constexpr std::uint64_t kMinChunkedFileSize = 1048576;

inline constexpr std::string_view kChunkIndexSuffix = ".chunks";

using ChunkDigest = std::array<unsigned char, 8>;

struct Chunk {
    std::uint32_t length = 0;
    ChunkDigest digest{};

    friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct ChunkIndex {
    ChunkParameters parameters;
    std::uint64_t fileSize = 0;
    std::vector<Chunk> chunks;

    friend bool operator==(const ChunkIndex&, const ChunkIndex&) = default;
};

inline constexpr std::size_t kChunkIndexHeaderBytes = 36;
inline constexpr std::size_t kChunkIndexEntryBytes = 12;

// Whether a launcher accepts these parameters: within the bounds above,
// min < average < max, the average a power of two.
bool validChunkParameters(const ChunkParameters& parameters) noexcept;

// The most bytes an index of a file of `fileSize` bytes can take: one entry
// per kMinChunkLengthFloor bytes and one more. A body longer than this is
// never read to its end (under 0.6 % of the file).
std::size_t maxChunkIndexBytes(std::uint64_t fileSize) noexcept;

std::string encodeChunkIndex(const ChunkIndex& index);

// The index, or nothing for bytes that are damaged, cut short, of another
// version, with parameters out of bounds, of a file of another size than
// `fileSize`, or whose chunk lengths do not cut exactly that file: every
// chunk from 1 byte to the maximum, every one but the last at least the
// minimum, all of them summing to the file's size.
std::optional<ChunkIndex> decodeChunkIndex(std::string_view bytes, std::uint64_t fileSize);

// Where the next chunk ends: the length of the chunk that starts at data[0],
// given the `available` bytes from there on, which must be at least
// parameters.maxLength unless they are the rest of the file.
// A gear hash over the bytes after the minimum length cuts where its top
// bits are zero (more of them before the average length, fewer after, so
// lengths gather near the average). The hash covers only the 64 bytes
// before a cut, so after an edit the cuts fall back onto the old ones within
// a few chunks (as soon as one chunk starts on an old cut), and only the
// chunks around the edit change.
std::size_t nextChunkLength(const unsigned char* data, std::size_t available,
                            const ChunkParameters& parameters) noexcept;

}  // namespace aw::update
