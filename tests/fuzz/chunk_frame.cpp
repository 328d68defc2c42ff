// A chunk's frame over arbitrary bytes, with and without a dictionary:
// the decoder writes nothing beyond the length it is given and accepts only
// a frame that decodes to exactly that length, which encoding those bytes
// again decodes to as well; nothing throws.
// fuzz-sources: src/update/manifest/chunk_codec.cpp
// fuzz-libraries: zstd
// fuzz-options: -max_len=70000
#include "fuzz_check.h"
#include "update/manifest/chunk_codec.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

using namespace aw::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    // Two bytes say the length the index would give; a third whether the
    // rest starts with a dictionary of up to 255 bytes.
    const std::size_t length = (std::size_t{data[0]} << 8 | data[1]) + 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t dictionaryBytes = std::min<std::size_t>(data[2], rest.size());
    const std::string_view dictionary = rest.substr(0, dictionaryBytes);
    const std::string_view frame = rest.substr(dictionaryBytes);

    std::optional<ChunkDecoder> decoder = ChunkDecoder::make(dictionary);
    if (!decoder) {
        return 0;
    }
    // A guard after the chunk's bytes shows any write beyond them.
    const auto out = std::make_unique<unsigned char[]>(length + 64);
    std::memset(out.get() + length, 0xA5, 64);
    const bool decoded = decoder->decode(frame, out.get(), length);
    for (std::size_t i = length; i < length + 64; ++i) {
        FUZZ_CHECK(out[i] == 0xA5);
    }
    if (decoded) {
        ChunkEncoder encoder(3, dictionary);
        const std::string again = encoder.encode(std::string_view(reinterpret_cast<const char*>(out.get()), length));
        const auto twice = std::make_unique<unsigned char[]>(length);
        FUZZ_CHECK(decoder->decode(again, twice.get(), length));
        FUZZ_CHECK(std::memcmp(out.get(), twice.get(), length) == 0);
    }
    return 0;
}
