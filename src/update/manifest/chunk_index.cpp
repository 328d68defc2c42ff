/*
 * Cuts file bytes into chunks at places the content itself chooses, and converts the list of those
 * chunks to and from its byte form. nextChunkLength finds one cut at a time, so a caller walks a
 * file by starting each call at the previous cut. Encoding checks nothing and relies on its caller
 * for a valid index. Decoding takes the bytes as untested: it settles the total size before it
 * allocates the chunk list, then checks that the lengths add up to the file.
 */
#include "update/manifest/chunk_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace aw::update {

namespace {

constexpr std::string_view kMagic = "AWCHUNKS";
constexpr std::uint32_t kVersion = 1;

// The gear table: 256 fixed pseudo-random words (splitmix64 from a fixed
// seed). Part of the format: a publisher and a launcher must cut alike.
constexpr std::array<std::uint64_t, 256> makeGear()
{
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0x41534847524f5645ull;
    for (std::uint64_t& word : gear) {
        // Unsigned overflow wraps modulo 2^64, and the table depends on that wrapping.
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        word = z ^ (z >> 31);
    }
    return gear;
}
// Built at compile time with one word for each byte value, so indexing it with an unsigned char
// cannot run outside it.
constexpr std::array<std::uint64_t, 256> kGear = makeGear();

// A mask of `bits` ones in the hash's top bits, which depend on the most
// bytes of the window.
constexpr std::uint64_t topMask(unsigned bits)
{
    // A shift by 64 would be undefined, so zero bits is a case of its own. topMask(3) is
    // 0xE000000000000000.
    return bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits);
}

void putU32(std::string& out, std::uint32_t value)
{
    // The low byte goes first whatever the host's byte order: 4096 becomes 00 10 00 00.
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void putU64(std::string& out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint64_t getLittleEndian(const char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended into
        // the higher bits.
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

}  // namespace

bool validChunkParameters(const ChunkParameters& p) noexcept
{
    // The average must be a power of two because nextChunkLength takes its trailing zero count as
    // its base-2 logarithm.
    return p.minLength >= kMinChunkLengthFloor && p.minLength < p.averageLength && p.averageLength < p.maxLength &&
           p.maxLength <= kMaxChunkLengthCeiling && std::has_single_bit(p.averageLength);
}

std::size_t maxChunkIndexBytes(std::uint64_t fileSize) noexcept
{
    // The extra entry is for a short last chunk. A file of 1048576 bytes allows 513 entries, so 36
    // + 513 * 12 = 6192 bytes.
    return kChunkIndexHeaderBytes +
           static_cast<std::size_t>(fileSize / kMinChunkLengthFloor + 1) * kChunkIndexEntryBytes;
}

std::string encodeChunkIndex(const ChunkIndex& index)
{
    std::string out(kMagic);
    out.reserve(kChunkIndexHeaderBytes + index.chunks.size() * kChunkIndexEntryBytes);
    putU32(out, kVersion);
    putU32(out, index.parameters.minLength);
    putU32(out, index.parameters.averageLength);
    putU32(out, index.parameters.maxLength);
    putU64(out, index.fileSize);
    putU32(out, static_cast<std::uint32_t>(index.chunks.size()));
    for (const Chunk& chunk : index.chunks) {
        putU32(out, chunk.length);
        out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
    }
    return out;
}

std::optional<ChunkIndex> decodeChunkIndex(std::string_view bytes, std::uint64_t fileSize)
{
    if (bytes.size() < kChunkIndexHeaderBytes || bytes.size() > maxChunkIndexBytes(fileSize) ||
        bytes.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    // The size test above covers the whole header, so these fixed offsets stay inside the bytes;
    // they count from the end of the magic.
    const char* header = bytes.data() + kMagic.size();
    if (getLittleEndian(header, 4) != kVersion) {
        return std::nullopt;
    }
    ChunkIndex index;
    index.parameters.minLength = static_cast<std::uint32_t>(getLittleEndian(header + 4, 4));
    index.parameters.averageLength = static_cast<std::uint32_t>(getLittleEndian(header + 8, 4));
    index.parameters.maxLength = static_cast<std::uint32_t>(getLittleEndian(header + 12, 4));
    index.fileSize = getLittleEndian(header + 16, 8);
    const std::uint64_t count = getLittleEndian(header + 24, 4);
    // The count is held in 64 bits, so the product cannot overflow, and the exact size match makes
    // sure that the resize below is backed by bytes really present. Three chunks need 36 + 36 = 72
    // bytes.
    if (!validChunkParameters(index.parameters) || index.fileSize != fileSize || count == 0 ||
        bytes.size() != kChunkIndexHeaderBytes + count * kChunkIndexEntryBytes) {
        return std::nullopt;
    }
    index.chunks.resize(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    const char* entry = bytes.data() + kChunkIndexHeaderBytes;
    for (std::size_t i = 0; i < index.chunks.size(); ++i, entry += kChunkIndexEntryBytes) {
        Chunk& chunk = index.chunks[i];
        chunk.length = static_cast<std::uint32_t>(getLittleEndian(entry, 4));
        std::memcpy(chunk.digest.data(), entry + 4, chunk.digest.size());
        const bool last = i + 1 == index.chunks.size();
        if (chunk.length == 0 || chunk.length > index.parameters.maxLength ||
            (!last && chunk.length < index.parameters.minLength)) {
            return std::nullopt;
        }
        // With a file of 10000 bytes and a minimum of 4096, lengths 6000 and 4000 pass, while 6000
        // and 3000 fail the final comparison.
        total += chunk.length;
        if (total > fileSize) {
            return std::nullopt;
        }
    }
    if (total != fileSize) {
        return std::nullopt;
    }
    return index;
}

std::size_t nextChunkLength(const unsigned char* data, std::size_t available,
                            const ChunkParameters& parameters) noexcept
{
    const std::size_t limit = std::min<std::size_t>(available, parameters.maxLength);
    if (limit <= parameters.minLength) {
        // Only the end of the file leaves no more than the minimum.
        return limit;
    }
    // Normalised chunking: two more bits must be zero before the average
    // length, two fewer after it.
    const unsigned bits = static_cast<unsigned>(std::countr_zero(parameters.averageLength));
    // An average of 16384 gives 14 bits, so the strict mask tests 16 bits and the loose one 12: on
    // random data a cut comes about once in 65536 positions before the average and once in 4096
    // after it.
    const std::uint64_t strict = topMask(bits + 2);
    const std::uint64_t loose = topMask(bits > 2 ? bits - 2 : 1);
    // Near the end of the file the limit can lie below the average; the first loop then stops
    // there and the second does not run.
    const std::size_t normal = std::min<std::size_t>(limit, parameters.averageLength);
    std::uint64_t hash = 0;
    // The bytes before the minimum are neither hashed nor tested. A cut includes the byte that
    // completed the pattern, so with a minimum of 4096 the earliest cut gives a length of 4097.
    std::size_t i = parameters.minLength;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & strict) == 0) {
            return i + 1;
        }
    }
    for (; i < limit; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & loose) == 0) {
            return i + 1;
        }
    }
    // No cut was found, so the chunk ends at the maximum length or at the end of the data.
    return limit;
}

}  // namespace aw::update
