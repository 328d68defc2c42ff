/*
 * Cuts what remains to be read of an open file into content-defined chunks and hashes each one.
 * chunkOpenFile reads, cuts and hashes, and hands the chunks to a sink in file order;
 * indexOpenFile passes a sink that collects them in a ChunkIndex, shortening each SHA-256 with
 * chunkDigestOf. Memory for file data stays at one buffer, however large the file.
 */
#include "update/manifest/file_chunks.h"

#include "update/core/durable_steps.h"
#include "update/core/failure.h"
#include "update/manifest/file_hash.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace aw::update {

ChunkDigest chunkDigestOf(const std::array<unsigned char, 32>& sha256) noexcept
{
    ChunkDigest chunk{};
    std::memcpy(chunk.data(), sha256.data(), chunk.size());
    return chunk;
}

ChunkDigest chunkDigestOf(const unsigned char* bytes, std::size_t count)
{
    Sha256 hash;
    hash.add(bytes, count);
    return chunkDigestOf(hash.finish());
}

void chunkOpenFile(HANDLE file, std::uint64_t size, const ChunkParameters& parameters,
                   const std::atomic<bool>& cancelFlag, const ChunkSink& sink)
{
    // Whole reads behind a carried-over tail shorter than one chunk, so a
    // chunk is always cut from bytes in one piece of memory.
    const std::size_t capacity = kHashBufferBytes + parameters.maxLength;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    // Reusable, because finish() runs once per chunk and the same object then takes the next
    // chunk's bytes.
    Sha256 hash(true);
    std::size_t held = 0;
    std::uint64_t offset = 0;  // of buffer[0] in the file
    std::uint64_t remaining = size;
    bool ended = remaining == 0;
    throwIfCancelled(cancelFlag);
    while (held > 0 || !ended) {
        if (!ended && held < parameters.maxLength) {
            // Never 0: bytes remain, and held is below maxLength, so more than kHashBufferBytes
            // are free. A read of 0 bytes therefore means the file ended before `size`.
            const auto want = static_cast<DWORD>(std::min<std::uint64_t>(remaining, capacity - held));
            DWORD read = 0;
            if (!::ReadFile(file, buffer.get() + held, want, &read, nullptr)) {
                raiseWindowsFailure(FailureKind::ReadFile, ::GetLastError());
            }
            noteFileRead(file, read);
            held += read;
            remaining -= read;
            ended = read == 0 || remaining == 0;
            throwIfCancelled(cancelFlag);
            continue;
        }
        std::size_t start = 0;
        // Cutting waits for maxLength bytes unless the file has ended, so that the end of a read
        // never decides where a chunk ends. With a maxLength of 65536 and 100000 bytes held, a cut
        // of 8000 leaves 92000, enough for another.
        while (held - start >= parameters.maxLength || (ended && start < held)) {
            const std::size_t length = nextChunkLength(buffer.get() + start, held - start, parameters);
            hash.add(buffer.get() + start, length);
            sink(offset + start, static_cast<std::uint32_t>(length), hash.finish());
            start += length;
        }
        // The tail moves to the front and offset grows by as much, so offset + start stays the
        // chunk's place, counted from where reading began.
        std::memmove(buffer.get(), buffer.get() + start, held - start);
        held -= start;
        offset += start;
    }
}

ChunkIndex indexOpenFile(HANDLE file, std::uint64_t size, const ChunkParameters& parameters,
                         const std::atomic<bool>& cancelFlag)
{
    ChunkIndex index;
    index.parameters = parameters;
    chunkOpenFile(file, size, parameters, cancelFlag,
                  [&](std::uint64_t, std::uint32_t length, const std::array<unsigned char, 32>& sha256) {
                      index.chunks.push_back(Chunk{length, chunkDigestOf(sha256)});
                      // Summed from the chunks, so a file that ends early gets the length really
                      // read, not `size`.
                      index.fileSize += length;
                  });
    return index;
}

}  // namespace aw::update
