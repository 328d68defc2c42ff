/*
 * Compresses file contents into the stores a feed serves and builds the index that describes them.
 * storeOf makes one pass that cuts the content into chunks and compresses each alone, then a
 * second that groups those same chunks into larger solid frames. putWithStore chooses by size
 * between this and the single frame of smallStoreOf, and puts the results in the feed beside the
 * raw file.
 */
#include "support/test_stores.h"

#include "support/feed_server.h"
#include "support/test_releases.h"
#include "update/manifest/chunk_codec.h"
#include "update/manifest/file_hash.h"

namespace aw::test {

using aw::update::ChunkEncoder;
using aw::update::kStoreChunking;

TestStore storeOf(const std::string& content, const std::string& dictionary, int level, std::uint64_t solidFrameBytes)
{
    TestStore store;
    store.index.parameters = kStoreChunking;
    store.index.fileSize = content.size();
    store.index.dictionary = dictionary;
    ChunkEncoder encoder(level, dictionary);
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    // The chunk length moves the position on, so the chunks cover the content without gaps. Empty
    // content gives no chunks.
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t length = aw::update::nextChunkLength(bytes + at, content.size() - at, kStoreChunking);
        const std::string frame = encoder.encode(std::string_view(content).substr(at, length));
        // The digest covers the chunk's raw bytes, not its compressed frame.
        aw::update::Sha256 hash;
        hash.add(bytes + at, length);
        store.index.chunks.push_back(aw::update::StoredChunk{static_cast<std::uint32_t>(length),
                                                             static_cast<std::uint32_t>(frame.size()),
                                                             aw::update::storeDigestOf(hash.finish())});
        store.frames += frame;
        at += length;
    }
    if (solidFrameBytes > 0) {
        // Solid frames are compressed without the dictionary, even when the chunks use one.
        ChunkEncoder solid(level, {});
        std::size_t start = 0;
        aw::update::SolidFrame frame;
        std::size_t at = 0;
        for (const aw::update::StoredChunk& chunk : store.index.chunks) {
            at += chunk.length;
            ++frame.chunks;
            // A frame closes at the first chunk boundary that reaches the minimum, or at the end
            // of the content. With chunks of 40, 50 and 30 bytes and a minimum of 80, the first
            // frame holds two chunks (90 bytes) and the last holds one (30).
            if (at - start >= solidFrameBytes || at == content.size()) {
                const std::string bytes = solid.encode(std::string_view(content).substr(start, at - start));
                frame.storedLength = static_cast<std::uint32_t>(bytes.size());
                store.index.solidFrames.push_back(frame);
                store.solid += bytes;
                frame = {};
                start = at;
            }
        }
    }
    return store;
}

std::string smallStoreOf(const std::string& content, int level)
{
    return ChunkEncoder(level, {}).encode(content);
}

std::size_t putWithStore(const ServedFeed& feed, const std::string& content)
{
    const std::string name = "files/" + sha256Hex(content);
    feed.put(name, content);
    // A file of exactly kMinChunkedFileSize bytes is already chunked.
    if (content.size() < aw::update::kMinChunkedFileSize) {
        feed.put(name + std::string(aw::update::kStoreSuffix), smallStoreOf(content));
        return 0;
    }
    const TestStore store = storeOf(content);
    const std::string index = aw::update::encodeStoreIndex(store.index);
    feed.put(name + std::string(aw::update::kStoreSuffix), store.frames);
    feed.put(name + std::string(aw::update::kStoreIndexSuffix), index);
    feed.put(name + std::string(aw::update::kSolidStoreSuffix), store.solid);
    return index.size();
}

}  // namespace aw::test
