// One chunk of a store (chunk_store.h) to its zstd frame and back. The
// decoder is strict: a frame decodes only to exactly the length the index
// gives, into a buffer of that length, so no frame can make a launcher
// write or hold more than the chunk it stands for. No I/O, so that it can
// be fuzzed.
#pragma once

#include "common/unique_zstd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace aw::update {

// The largest window a frame may ask for: the ceiling of a chunk's length
// (1 MiB), which a frame of one chunk never needs to exceed; and for a
// solid frame, its largest content (8 MiB).
inline constexpr int kMaxChunkWindowLog = 20;
inline constexpr int kMaxSolidWindowLog = 23;

class ChunkDecoder {
public:
    // A decoder for the frames of one store; nothing when `dictionary` is
    // not empty and not a zstd dictionary, or zstd has no memory for it.
    static std::optional<ChunkDecoder> make(std::string_view dictionary, int maxWindowLog = kMaxChunkWindowLog);

    // True when `frame` is exactly one zstd frame (nothing before or after
    // it) that states `length` bytes of content and decodes to exactly
    // those into `out`, which holds `length` bytes.
    bool decode(std::string_view frame, unsigned char* out, std::size_t length) noexcept;

private:
    ChunkDecoder() = default;

    aw::UniqueZstdDecompressor context_;
    aw::UniqueZstdDecompressionDictionary dictionary_;
};

class ChunkEncoder {
public:
    // Throws std::bad_alloc when zstd has no memory for the level or the
    // dictionary, std::invalid_argument when the dictionary is not one.
    ChunkEncoder(int level, std::string_view dictionary);

    // One frame holding `bytes`, with its content size and no checksum or
    // dictionary id (the index has the digest and the dictionary).
    std::string encode(std::string_view bytes);

private:
    aw::UniqueZstdCompressor context_;
    aw::UniqueZstdCompressionDictionary dictionary_;
};

}  // namespace aw::update
