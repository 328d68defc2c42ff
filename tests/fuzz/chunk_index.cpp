// A chunk index over arbitrary bytes: whatever it accepts has parameters a
// launcher allows, cuts exactly the file it was asked about, stays within
// the bound a reader stops at, and is exactly what encoding it again gives;
// it never throws. The same bytes, cut as a file's content, give chunks
// within the bounds whose cuts depend only on the bytes up to them.
// fuzz-sources: src/update/manifest/chunk_index.cpp
// fuzz-options: -max_len=16384
#include "update/manifest/chunk_index.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

using namespace aw::update;

namespace {

std::uint64_t littleEndian(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void checkIndex(std::string_view bytes, std::uint64_t fileSize)
{
    const auto index = decodeChunkIndex(bytes, fileSize);
    if (!index) {
        return;
    }
    FUZZ_CHECK(validChunkParameters(index->parameters));
    FUZZ_CHECK(index->fileSize == fileSize);
    FUZZ_CHECK(bytes.size() <= maxChunkIndexBytes(fileSize));
    FUZZ_CHECK(!index->chunks.empty());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < index->chunks.size(); ++i) {
        const std::uint32_t length = index->chunks[i].length;
        FUZZ_CHECK(length >= 1 && length <= index->parameters.maxLength);
        FUZZ_CHECK(i + 1 == index->chunks.size() || length >= index->parameters.minLength);
        total += length;
    }
    FUZZ_CHECK(total == fileSize);
    FUZZ_CHECK(encodeChunkIndex(*index) == bytes);
    FUZZ_CHECK(!decodeChunkIndex(bytes, fileSize + 1));
}

// Small valid parameters, so that inputs of a few KiB reach past the
// minimum, the average and the maximum.
ChunkParameters parametersOf(const std::uint8_t* data, std::size_t size)
{
    if (size < 5 || data[0] % 8 == 0) {
        return kDefaultChunking;
    }
    ChunkParameters parameters;
    parameters.averageLength = 4096u << (data[0] % 3);
    parameters.minLength = kMinChunkLengthFloor + static_cast<std::uint32_t>(littleEndian(data + 1, 2)) %
                                                      (parameters.averageLength - kMinChunkLengthFloor);
    parameters.maxLength = parameters.averageLength + 1 +
                           static_cast<std::uint32_t>(littleEndian(data + 3, 2)) % (2 * parameters.averageLength);
    return parameters;
}

void checkCuts(const std::uint8_t* data, std::size_t size)
{
    const ChunkParameters parameters = parametersOf(data, size);
    FUZZ_CHECK(validChunkParameters(parameters));
    std::size_t at = 0;
    while (at < size) {
        const std::size_t available = size - at;
        const std::size_t length = nextChunkLength(data + at, available, parameters);
        FUZZ_CHECK(length >= 1 && length <= std::min<std::size_t>(available, parameters.maxLength));
        FUZZ_CHECK(length >= parameters.minLength || available <= parameters.minLength);
        // A cut the content made, not the end of the bytes or the maximum,
        // is found again with only one byte more after it.
        if (length > parameters.minLength && length < std::min<std::size_t>(available, parameters.maxLength)) {
            FUZZ_CHECK(nextChunkLength(data + at, length + 1, parameters) == length);
        }
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The file size the index itself names, so that the search reaches the
    // chunks; an index of another size is refused before them.
    const std::uint64_t fileSize = size >= kChunkIndexHeaderBytes ? littleEndian(data + 24, 8) : 0;
    checkIndex(bytes, fileSize);
    checkCuts(data, size);
    return 0;
}
