// A store index over arbitrary bytes: whatever it accepts cuts exactly the
// file it was asked about, with parameters a launcher allows, frames within
// zstd's bound of their chunks and a dictionary within the cap, gives the
// same chunk count its header's first bytes give, and is exactly what
// encoding it again and decoding that gives; nothing throws.
// fuzz-sources: src/update/manifest/chunk_store.cpp src/update/manifest/chunk_index.cpp
// fuzz-libraries: zstd
// fuzz-options: -max_len=65536
#include "fuzz_check.h"
#include "update/manifest/chunk_store.h"

#include <cstdint>
#include <string_view>

using namespace aw::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the file's size the index is read for, so
    // that both honest and dishonest sizes are tried.
    const std::uint64_t fileSize = (std::uint64_t{data[0]} << 8 | data[1]) * 97u;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::optional<StoreIndex> index = decodeStoreIndex(bytes, fileSize);
    if (!index) {
        return 0;
    }
    FUZZ_CHECK(validChunkParameters(index->parameters));
    FUZZ_CHECK(index->fileSize == fileSize);
    FUZZ_CHECK(index->dictionary.size() <= kMaxStoreDictionaryBytes);
    FUZZ_CHECK(bytes.size() <= maxStoreIndexBytes(fileSize));
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < index->chunks.size(); ++i) {
        const StoredChunk& chunk = index->chunks[i];
        FUZZ_CHECK(chunk.length >= 1 && chunk.length <= index->parameters.maxLength);
        FUZZ_CHECK(i + 1 == index->chunks.size() || chunk.length >= index->parameters.minLength);
        FUZZ_CHECK(chunk.storedLength >= 1 && chunk.storedLength <= maxFrameBytes(chunk.length));
        total += chunk.length;
    }
    FUZZ_CHECK(total == fileSize);
    FUZZ_CHECK(storeIndexChunkCount(bytes.substr(0, kStoreIndexCountWithin)) == index->chunks.size());
    FUZZ_CHECK(!decodeStoreIndex(bytes, fileSize, index->chunks.size() - 1));
    FUZZ_CHECK(decodeStoreIndex(encodeStoreIndex(*index), fileSize) == index);
    return 0;
}
