// Cutting a file on disk into the content-defined chunks of chunk_index.h,
// in one sequential read: the publisher indexes a release's large files
// with it, and the launcher finds which chunks of a new release its old
// files already hold.
#pragma once

#include "update/manifest/chunk_index.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace aw::update {

// The first 8 bytes of the chunk's SHA-256.
ChunkDigest chunkDigestOf(const unsigned char* bytes, std::size_t count);
ChunkDigest chunkDigestOf(const std::array<unsigned char, 32>& sha256) noexcept;

// Told each chunk in order: where it starts, how long it is, its SHA-256
// (which each index format truncates to its own digest).
using ChunkSink =
    std::function<void(std::uint64_t offset, std::uint32_t length, const std::array<unsigned char, 32>& sha256)>;

// Cuts the `size` bytes that remain to be read from `file`, reading them
// once in kHashBufferBytes reads. A file that ends early is cut where it
// ends. Throws Failure on read or CNG errors, Interrupted within one read
// once `cancelFlag` is set.
void chunkOpenFile(HANDLE file, std::uint64_t size, const ChunkParameters& parameters,
                   const std::atomic<bool>& cancelFlag, const ChunkSink& sink);

// The index of the `size` bytes that remain to be read from `file`.
ChunkIndex indexOpenFile(HANDLE file, std::uint64_t size, const ChunkParameters& parameters,
                         const std::atomic<bool>& cancelFlag);

}  // namespace aw::update
