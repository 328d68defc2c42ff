/*
 * Writes and reads the index of a chunk store: a short header of variable-length numbers, the
 * dictionary, and the entries laid out column by column. The columns are stored as one zstd frame
 * when that is smaller, and raw otherwise, with a flag to tell which. The decoder reads in exactly
 * the order the encoder writes, so a change to one needs the same change in the other. It runs in
 * stages, each checking its numbers before the next uses them for sizes or loops, and it returns
 * nothing at the first contradiction.
 */
#include "update/manifest/chunk_store.h"

#include "common/unique_zstd.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace aw::update {

namespace {

constexpr std::string_view kMagic = "AWZINDEX";
constexpr unsigned char kVersion = 1;
constexpr unsigned char kEntriesCompressed = 1;
constexpr std::size_t kMaxVarintBytes = 10;
// A chunk's length and its frame's length are under 2^21 (the ceiling of a
// chunk is 1 MiB): three bytes each at most; and a solid frame, one at most
// a chunk, takes three for its chunk count and four for its length.
constexpr std::size_t kMaxEntryBytes = 3 + 3 + kStoreDigestBytes + 3 + 4;
// The eight varints are the seven numbers of the header and the solid-frame count, which
// entryColumns writes once and not per chunk. With the 8 magic bytes, the version and the flags,
// that makes 90 bytes.
constexpr std::size_t kMaxHeaderBytes = kMagic.size() + 2 + 8 * kMaxVarintBytes;
constexpr int kEntriesLevel = 19;

void putVarint(std::string& out, std::uint64_t value)
{
    // Seven bits go out at a time, lowest first, with the high bit set while more follow: 300
    // becomes AC 02, and zero takes a single 00 byte.
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// Reads bytes in order and remembers whether any read ran past the end, so
// that a decoder checks once, at the end of each part.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::uint64_t varint() noexcept
    {
        std::uint64_t value = 0;
        // Ten groups of seven bits cover a 64-bit number. AC 02 reads as 44 + (2 << 7) = 300.
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (at_ >= bytes_.size()) {
                failed_ = true;
                return 0;
            }
            const auto byte = static_cast<unsigned char>(bytes_[at_++]);
            // The tenth byte may carry only the top bit of 64.
            if (shift == 63 && byte > 1) {
                failed_ = true;
                return 0;
            }
            value |= std::uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) {
                // One form for each number: no trailing zero groups.
                if (byte == 0 && shift > 0) {
                    failed_ = true;
                }
                return value;
            }
        }
        failed_ = true;
        return 0;
    }

    unsigned char byte() noexcept
    {
        if (at_ >= bytes_.size()) {
            failed_ = true;
            return 0;
        }
        return static_cast<unsigned char>(bytes_[at_++]);
    }

    std::string_view take(std::uint64_t count) noexcept
    {
        // Comparing with the bytes left, rather than adding count to the position, cannot overflow
        // even for a count near 2^64. A failed take moves to the end, so atEnd() is then true as
        // well and does not by itself prove success.
        if (count > bytes_.size() - at_) {
            failed_ = true;
            at_ = bytes_.size();
            return {};
        }
        // The result points into the bytes given to the Reader and is valid only as long as they
        // are.
        const std::string_view part = bytes_.substr(at_, static_cast<std::size_t>(count));
        at_ += static_cast<std::size_t>(count);
        return part;
    }

    bool failed() const noexcept { return failed_; }
    bool atEnd() const noexcept { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

std::string entryColumns(const StoreIndex& index)
{
    // The column order is part of the format. Two chunks give length, length, stored length,
    // stored length, digest, digest, and then the solid frames.
    std::string out;
    out.reserve(index.chunks.size() * kMaxEntryBytes);
    for (const StoredChunk& chunk : index.chunks) {
        putVarint(out, chunk.length);
    }
    for (const StoredChunk& chunk : index.chunks) {
        putVarint(out, chunk.storedLength);
    }
    for (const StoredChunk& chunk : index.chunks) {
        out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
    }
    // Written even when there are no solid frames, so such a store's columns end with a single
    // zero byte.
    putVarint(out, index.solidFrames.size());
    for (const SolidFrame& frame : index.solidFrames) {
        putVarint(out, frame.chunks);
    }
    for (const SolidFrame& frame : index.solidFrames) {
        putVarint(out, frame.storedLength);
    }
    return out;
}

// The entries' columns from their stored form: exactly one frame that
// states its content size, at most `bound` bytes.
std::optional<std::string> expandEntries(std::string_view stored, std::size_t bound)
{
    const unsigned long long content = ::ZSTD_getFrameContentSize(stored.data(), stored.size());
    // The stated size is compared with the bound before anything of that size is allocated, so a
    // tiny frame cannot ask for a huge buffer. The last test refuses bytes after the frame.
    if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN || content > bound ||
        ::ZSTD_findFrameCompressedSize(stored.data(), stored.size()) != stored.size()) {
        return std::nullopt;
    }
    const aw::UniqueZstdDecompressor context(::ZSTD_createDCtx());
    if (!context) {
        return std::nullopt;
    }
    // A frame that states a small content size needs no larger window than
    // that; a larger one is refused rather than allocated.
    ::ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, 24);
    std::string columns(static_cast<std::size_t>(content), '\0');
    const std::size_t written =
        ::ZSTD_decompressDCtx(context.get(), columns.data(), columns.size(), stored.data(), stored.size());
    if (::ZSTD_isError(written) || written != columns.size()) {
        return std::nullopt;
    }
    return columns;
}

}  // namespace

std::uint64_t StoreIndex::storeSize() const noexcept
{
    // Summed in 64 bits, since the 32-bit lengths of many chunks can add up to more than 4 GiB.
    // Solid frames are not included; solidSize adds those up separately.
    std::uint64_t size = 0;
    for (const StoredChunk& chunk : chunks) {
        size += chunk.storedLength;
    }
    return size;
}

std::uint64_t StoreIndex::solidSize() const noexcept
{
    std::uint64_t size = 0;
    for (const SolidFrame& frame : solidFrames) {
        size += frame.storedLength;
    }
    return size;
}

std::uint64_t maxSolidFrameBytes(std::uint64_t length) noexcept
{
    // This is zstd's worst case for incompressible content. For 8 MiB it is 8421376 bytes, which
    // fits the four varint bytes that kMaxEntryBytes allows.
    return ZSTD_COMPRESSBOUND(static_cast<std::size_t>(length));
}

std::uint32_t maxFrameBytes(std::uint32_t length) noexcept
{
    // For a chunk of 16384 bytes the limit is 16384 + 64 + 56 = 16504. For the 1 MiB ceiling it is
    // 1052672, still below 2^21 and so three varint bytes.
    return static_cast<std::uint32_t>(ZSTD_COMPRESSBOUND(static_cast<std::size_t>(length)));
}

std::size_t maxStoreIndexBytesOf(std::size_t chunks) noexcept
{
    return kMaxHeaderBytes + kMaxStoreDictionaryBytes + chunks * kMaxEntryBytes;
}

std::size_t maxStoreIndexBytes(std::uint64_t fileSize) noexcept
{
    // Uses the smallest length any index may declare, because the real minimum is known only after
    // the header is read. A file of 1048576 bytes allows for 513 chunks.
    return maxStoreIndexBytesOf(static_cast<std::size_t>(fileSize / kMinChunkLengthFloor + 1));
}

std::string encodeStoreIndex(const StoreIndex& index)
{
    const std::string columns = entryColumns(index);
    std::string stored(::ZSTD_compressBound(columns.size()), '\0');
    const std::size_t compressed =
        ::ZSTD_compress(stored.data(), stored.size(), columns.data(), columns.size(), kEntriesLevel);
    // A compression error is not fatal: the raw columns are stored instead, as they are when
    // compression saves nothing.
    const bool useCompressed = !::ZSTD_isError(compressed) && compressed < columns.size();
    stored.resize(useCompressed ? compressed : 0);

    std::string out(kMagic);
    out += static_cast<char>(kVersion);
    out += static_cast<char>(useCompressed ? kEntriesCompressed : 0);
    putVarint(out, index.parameters.minLength);
    putVarint(out, index.parameters.averageLength);
    putVarint(out, index.parameters.maxLength);
    putVarint(out, index.fileSize);
    putVarint(out, index.chunks.size());
    putVarint(out, index.dictionary.size());
    // This is the length as stored, which the reader needs to find the end of the entries. The
    // expanded length is stated by the zstd frame itself.
    putVarint(out, useCompressed ? stored.size() : columns.size());
    out += index.dictionary;
    out += useCompressed ? stored : columns;
    return out;
}

std::optional<StoreIndex> decodeStoreIndex(std::string_view bytes, std::uint64_t fileSize, std::size_t maxChunks)
{
    // For input shorter than the magic, substr gives what there is and the comparison fails, so
    // the substr below cannot start past the end and throw.
    if (bytes.size() > maxStoreIndexBytes(fileSize) || bytes.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    Reader reader(bytes.substr(kMagic.size()));
    const unsigned char version = reader.byte();
    const unsigned char flags = reader.byte();
    StoreIndex index;
    const std::uint64_t minLength = reader.varint();
    const std::uint64_t averageLength = reader.varint();
    const std::uint64_t maxLength = reader.varint();
    index.fileSize = reader.varint();
    const std::uint64_t count = reader.varint();
    const std::uint64_t dictionaryBytes = reader.varint();
    const std::uint64_t entriesBytes = reader.varint();
    // One test of failed() covers all the header reads, and no value is used before it. Flag bits
    // other than the known one are refused. The count has to satisfy both the caller's limit and
    // the file's size: 10000 bytes allow at most 10000 / 2048 + 1 = 5 chunks.
    if (reader.failed() || version != kVersion || (flags & ~kEntriesCompressed) != 0 ||
        maxLength > kMaxChunkLengthCeiling || index.fileSize != fileSize || count == 0 || count > maxChunks ||
        count > fileSize / kMinChunkLengthFloor + 1 || dictionaryBytes > kMaxStoreDictionaryBytes) {
        return std::nullopt;
    }
    index.parameters = ChunkParameters{static_cast<std::uint32_t>(minLength), static_cast<std::uint32_t>(averageLength),
                                       static_cast<std::uint32_t>(maxLength)};
    if (!validChunkParameters(index.parameters)) {
        return std::nullopt;
    }
    index.dictionary = std::string(reader.take(dictionaryBytes));
    const std::string_view stored = reader.take(entriesBytes);
    // The two parts must use up the input exactly; bytes left over are refused just like missing
    // ones.
    if (reader.failed() || !reader.atEnd()) {
        return std::nullopt;
    }
    const auto chunkCount = static_cast<std::size_t>(count);
    std::optional<std::string> expanded;
    if ((flags & kEntriesCompressed) != 0) {
        expanded = expandEntries(stored, chunkCount * kMaxEntryBytes);
        if (!expanded) {
            return std::nullopt;
        }
    }
    // The second reader only views the columns, so the expanded string has to outlive it, as it
    // does by being declared first.
    Reader entries(expanded ? std::string_view(*expanded) : stored);
    index.chunks.resize(chunkCount);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chunkCount; ++i) {
        const std::uint64_t length = entries.varint();
        const bool last = i + 1 == chunkCount;
        // Only the last chunk may fall below the minimum, since it takes whatever the file has
        // left.
        if (entries.failed() || length == 0 || length > maxLength || (!last && length < minLength)) {
            return std::nullopt;
        }
        index.chunks[i].length = static_cast<std::uint32_t>(length);
        total += length;
        if (total > fileSize) {
            return std::nullopt;
        }
    }
    if (total != fileSize) {
        return std::nullopt;
    }
    for (StoredChunk& chunk : index.chunks) {
        const std::uint64_t storedLength = entries.varint();
        // A frame longer than zstd's worst case for its chunk is refused, which also makes the
        // narrowing to 32 bits lossless.
        if (entries.failed() || storedLength == 0 || storedLength > maxFrameBytes(chunk.length)) {
            return std::nullopt;
        }
        chunk.storedLength = static_cast<std::uint32_t>(storedLength);
    }
    for (StoredChunk& chunk : index.chunks) {
        const std::string_view digest = entries.take(kStoreDigestBytes);
        if (entries.failed()) {
            return std::nullopt;
        }
        std::memcpy(chunk.digest.data(), digest.data(), kStoreDigestBytes);
    }
    const std::uint64_t frameCount = entries.varint();
    // Zero solid frames is valid. There can be no more frames than chunks, because each has to
    // hold at least one, and this limits the two allocations below.
    if (entries.failed() || frameCount > chunkCount) {
        return std::nullopt;
    }
    index.solidFrames.resize(static_cast<std::size_t>(frameCount));
    std::size_t covered = 0;
    std::vector<std::uint64_t> frameBytes(index.solidFrames.size());
    for (std::size_t f = 0; f < index.solidFrames.size(); ++f) {
        const std::uint64_t chunks = entries.varint();
        // covered never exceeds chunkCount, so the subtraction cannot wrap. With 5 chunks, frames
        // of 2 and 3 leave nothing over, and a third frame would be refused.
        if (entries.failed() || chunks == 0 || chunks > chunkCount - covered) {
            return std::nullopt;
        }
        std::uint64_t content = 0;
        for (std::size_t c = covered; c < covered + chunks; ++c) {
            content += index.chunks[c].length;
        }
        if (content > kMaxSolidFrameBytes) {
            return std::nullopt;
        }
        index.solidFrames[f].chunks = static_cast<std::uint32_t>(chunks);
        // Kept for the last loop: the stored lengths come after all the chunk counts, and their
        // limit depends on each frame's content.
        frameBytes[f] = content;
        covered += static_cast<std::size_t>(chunks);
    }
    // Solid frames cover either all the chunks or none, in chunk order and without gaps.
    if (frameCount > 0 && covered != chunkCount) {
        return std::nullopt;
    }
    for (std::size_t f = 0; f < index.solidFrames.size(); ++f) {
        const std::uint64_t storedLength = entries.varint();
        if (entries.failed() || storedLength == 0 || storedLength > maxSolidFrameBytes(frameBytes[f])) {
            return std::nullopt;
        }
        index.solidFrames[f].storedLength = static_cast<std::uint32_t>(storedLength);
    }
    if (!entries.atEnd()) {
        return std::nullopt;
    }
    return index;
}

std::optional<std::uint64_t> storeIndexChunkCount(std::string_view start) noexcept
{
    // Needs only the start of an index: the magic, two bytes and five varints take at most 60
    // bytes.
    if (start.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    Reader reader(start.substr(kMagic.size()));
    const unsigned char version = reader.byte();
    reader.byte();
    // Skips the three chunk lengths and the file size, which stand before the count.
    for (int skipped = 0; skipped < 4; ++skipped) {
        reader.varint();
    }
    const std::uint64_t count = reader.varint();
    if (reader.failed() || version != kVersion) {
        return std::nullopt;
    }
    // The count is only what the header claims; it is not compared with a file size or a limit
    // here, as decodeStoreIndex does.
    return count;
}

StoreDigest storeDigestOf(const std::array<unsigned char, 32>& sha256) noexcept
{
    StoreDigest digest{};
    // Keeps the leading bytes of the SHA-256, as many as the shorter digest holds.
    std::memcpy(digest.data(), sha256.data(), digest.size());
    return digest;
}

}  // namespace aw::update
