#include "publisher/chunk_stores.h"

#include "common/parallel_items.h"
#include "common/unique_resource.h"
#include "publisher/console_output.h"
#include "publisher/feed_files.h"
#include "update/core/file_operations.h"
#include "update/manifest/chunk_codec.h"
#include "update/manifest/file_chunks.h"
#include "update/manifest/file_hash.h"

#include <windows.h>

#include <zdict.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace aw::publisher {

using aw::update::ChunkDecoder;
using aw::update::ChunkEncoder;
using aw::update::kStoreChunking;
using aw::update::ManifestFile;
using aw::update::StoredChunk;
using aw::update::StoreIndex;

namespace {

// The publisher is never cancelled.
const std::atomic<bool> kNeverCancelled{false};

// Bytes of chunks each thread is given per batch: enough that a batch
// keeps every core busy for a while, few enough that a batch and its
// frames stay a few tens of MiB.
constexpr std::size_t kBatchBytesPerThread = 4u << 20;

// The dictionary's sample: up to this much of the file, in windows of
// about kSampleWindowBytes spread evenly through it, cut into chunks as the
// file is; every kEvaluationStride-th chunk is kept out of the training to
// measure what the dictionary saves on chunks it has not seen.
constexpr std::uint64_t kDictionarySampleBytes = 12u << 20;
constexpr std::uint64_t kSampleWindowBytes = 256u << 10;
constexpr std::size_t kEvaluationStride = 8;
constexpr std::size_t kMinDictionaryBytes = 4096;

std::wstring rawWhat(const ManifestFile& entry)
{
    return L"files/" + widenAscii(entry.sha256Hex);
}

std::wstring storeWhat(const ManifestFile& entry)
{
    return rawWhat(entry) + widenAscii(aw::update::kStoreSuffix);
}

std::wstring solidWhat(const ManifestFile& entry)
{
    return rawWhat(entry) + widenAscii(aw::update::kSolidStoreSuffix);
}

std::wstring indexWhat(const ManifestFile& entry)
{
    return rawWhat(entry) + widenAscii(aw::update::kStoreIndexSuffix);
}

bool isLarge(const ManifestFile& entry)
{
    return entry.size >= aw::update::kMinChunkedFileSize;
}

std::string_view viewOf(const unsigned char* bytes, std::size_t count)
{
    return {reinterpret_cast<const char*>(bytes), count};
}

// What each thread keeps for a whole file: zstd's context with the
// file's dictionary and a SHA-256 for its chunks, made once per thread
// rather than once per chunk.
template <typename Worker>
class WorkerPool {
public:
    explicit WorkerPool(std::function<std::unique_ptr<Worker>()> make) : make_(std::move(make)) {}

    template <typename Use>
    void use(Use&& work)
    {
        std::unique_ptr<Worker> worker;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                worker = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (!worker) {
            worker = make_();
        }
        work(*worker);
        const std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(std::move(worker));
    }

private:
    std::function<std::unique_ptr<Worker>()> make_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Worker>> idle_;
};

struct Compressor {
    explicit Compressor(const std::string& dictionary) : encoder(kStoreLevel, dictionary) {}

    ChunkEncoder encoder;
    aw::update::Sha256 hash{true};
};

struct Decompressor {
    explicit Decompressor(ChunkDecoder made) : decoder(std::move(made)) {}

    ChunkDecoder decoder;
    aw::update::Sha256 hash{true};
};

// Runs `step`, which compresses for `what`; zstd's lack of memory is the
// publisher's refusal, worded for that file.
template <typename Step>
auto compressing(const std::wstring& what, Step&& step) -> decltype(step())
{
    try {
        return inContext(L"cannot compress the feed's " + what, step);
    } catch (const std::bad_alloc&) {
        raisePublishError(L"cannot compress the feed's " + what + L": zstd has no memory for it");
    } catch (const std::invalid_argument&) {
        raisePublishError(L"cannot compress the feed's " + what + L": the trained dictionary is not one zstd takes");
    }
}

// Compressors for the frames of one store; each keeps its own copy of the
// dictionary's tables.
WorkerPool<Compressor> compressorPool(std::string dictionary)
{
    return WorkerPool<Compressor>(
        [dictionary = std::move(dictionary)] { return std::make_unique<Compressor>(dictionary); });
}

// Reads the `size` bytes that remain of `file` and tells `batch` them cut
// with kStoreChunking, a batch at a time: the bytes and each chunk's length
// in order. The cuts are chunkOpenFile's: every chunk is cut from at least
// kStoreChunking.maxLength bytes in one piece, or from the rest of the file.
void forEachChunkBatch(
    HANDLE file, std::uint64_t size, std::size_t batchBytes, const std::wstring& what,
    const std::function<void(const unsigned char* bytes, const std::vector<std::uint32_t>& lengths)>& batch)
{
    const std::size_t capacity = batchBytes + kStoreChunking.maxLength;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    std::vector<std::uint32_t> lengths;
    std::size_t held = 0;
    std::uint64_t remaining = size;
    while (remaining > 0 || held > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, capacity - held));
        readFeedBytes(file, buffer.get() + held, want, what);
        held += want;
        remaining -= want;
        lengths.clear();
        std::size_t start = 0;
        while (held - start >= kStoreChunking.maxLength || (remaining == 0 && start < held)) {
            const std::size_t length = aw::update::nextChunkLength(buffer.get() + start, held - start, kStoreChunking);
            lengths.push_back(static_cast<std::uint32_t>(length));
            start += length;
        }
        batch(buffer.get(), lengths);
        std::memmove(buffer.get(), buffer.get() + start, held - start);
        held -= start;
    }
}

std::size_t batchBytesFor(std::size_t threads)
{
    return kBatchBytesPerThread * std::max<std::size_t>(threads, 1);
}

// Moves `file` to `offset`. Throws PublishError.
void seekFeedFile(HANDLE file, std::uint64_t offset, const std::wstring& what)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) {
        raiseSystemError(L"cannot read the feed's " + what, ::GetLastError());
    }
}

// Chunks laid end to end in one buffer: what the trainer takes.
struct Samples {
    std::string bytes;
    std::vector<std::size_t> lengths;

    void add(std::string_view chunk)
    {
        bytes += chunk;
        lengths.push_back(chunk.size());
    }
};

// The sum of the frames' lengths of every sample, compressed on `threads`.
std::uint64_t storedBytesOf(const Samples& samples, const std::string& dictionary, std::size_t threads,
                            const std::wstring& what)
{
    std::vector<std::size_t> offsets(samples.lengths.size());
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        offsets[i] = offsets[i - 1] + samples.lengths[i - 1];
    }
    WorkerPool<Compressor> pool = compressorPool(dictionary);
    std::atomic<std::uint64_t> stored{0};
    std::atomic<bool> stop{false};
    compressing(what, [&] {
        aw::forEachItemInParallel(offsets.size(), threads, stop, [&](std::size_t i) {
            pool.use([&](Compressor& worker) {
                stored += worker.encoder.encode(std::string_view(samples.bytes).substr(offsets[i], samples.lengths[i]))
                              .size();
            });
        });
    });
    return stored;
}

// The dictionary the file's chunks are compressed with: trained on a
// sample of them, kept only when it saves at least kDictionaryPayFactor
// times its own size over the whole store (reckoned from chunks kept out
// of the training), else none. Reads the sample through `file` and leaves
// it at its start.
std::string chooseDictionary(HANDLE file, std::uint64_t size, std::size_t threads, const std::wstring& what)
{
    const std::uint64_t sampleBytes = std::min(size, kDictionarySampleBytes);
    const std::uint64_t windows = std::max<std::uint64_t>(1, sampleBytes / kSampleWindowBytes);
    const auto windowBytes = static_cast<std::size_t>(sampleBytes / windows);
    Samples training;
    Samples evaluation;
    std::string window(windowBytes, '\0');
    std::size_t chunkNumber = 0;
    for (std::uint64_t w = 0; w < windows; ++w) {
        const std::uint64_t offset = windows == 1 ? 0 : w * (size - windowBytes) / (windows - 1);
        seekFeedFile(file, offset, what);
        readFeedBytes(file, window.data(), window.size(), what);
        const auto* bytes = reinterpret_cast<const unsigned char*>(window.data());
        for (std::size_t start = 0; start < window.size(); ++chunkNumber) {
            const std::size_t length =
                aw::update::nextChunkLength(bytes + start, window.size() - start, kStoreChunking);
            (chunkNumber % kEvaluationStride == kEvaluationStride - 1 ? evaluation : training)
                .add(viewOf(bytes + start, length));
            start += length;
        }
    }
    seekFeedFile(file, 0, what);
    if (evaluation.lengths.empty()) {
        return {};
    }

    const std::size_t capacity =
        std::clamp<std::size_t>(static_cast<std::size_t>(size / 64), kMinDictionaryBytes, kStoreDictionaryBytes);
    std::string dictionary(capacity, '\0');
    const std::size_t trained =
        ::ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), training.bytes.data(), training.lengths.data(),
                                static_cast<unsigned>(training.lengths.size()));
    // Too few or too uniform samples: no dictionary to be had.
    if (::ZDICT_isError(trained)) {
        return {};
    }
    dictionary.resize(trained);

    const std::uint64_t without = storedBytesOf(evaluation, {}, threads, what);
    const std::uint64_t with = storedBytesOf(evaluation, dictionary, threads, what);
    if (with >= without) {
        return {};
    }
    // The saving over the whole store, as on the chunks measured.
    const double saving =
        static_cast<double>(without - with) * static_cast<double>(size) / static_cast<double>(evaluation.bytes.size());
    return saving >= static_cast<double>(kDictionaryPayFactor * dictionary.size()) ? dictionary : std::string();
}

// The store's bytes are checked as they are compressed: the SHA-256 of
// exactly the bytes that went into its frames must be the entry's, or the
// store never gets its name.
void requireEntryBytes(const std::array<unsigned char, 32>& digest, const ManifestFile& entry)
{
    if (digest != entry.sha256) {
        raisePublishError(L"the feed's " + rawWhat(entry) + L" changed while it was published");
    }
}

// Writes the store of a small file from `file`, read from its start.
PublishedStore writeSmallStore(const std::wstring& feedFolder, HANDLE file, const ManifestFile& entry,
                               WorkerPool<Compressor>& pool)
{
    std::string bytes(static_cast<std::size_t>(entry.size), '\0');
    readFeedBytes(file, bytes.data(), bytes.size(), rawWhat(entry));
    std::string frame;
    std::array<unsigned char, 32> digest{};
    compressing(storeWhat(entry), [&] {
        pool.use([&](Compressor& worker) {
            frame = worker.encoder.encode(bytes);
            worker.hash.add(bytes);
            digest = worker.hash.finish();
        });
    });
    requireEntryBytes(digest, entry);
    PendingFile store(compressedStorePath(feedFolder, entry.sha256Hex), storeWhat(entry));
    store.write(frame);
    store.place();
    return PublishedStore{frame.size(), 0, std::nullopt};
}

// Writes the store of a large file and its index from `file`, read from
// its start, compressing on `threads`.
PublishedStore writeLargeStore(const std::wstring& feedFolder, HANDLE file, const ManifestFile& entry,
                               std::size_t threads, bool keepIndex)
{
    StoreIndex index{kStoreChunking, entry.size, chooseDictionary(file, entry.size, threads, rawWhat(entry)), {}};
    WorkerPool<Compressor> pool = compressorPool(index.dictionary);
    WorkerPool<Compressor> solidPool = compressorPool({});
    aw::update::Sha256 whole = compressing(storeWhat(entry), [] { return aw::update::Sha256(); });
    PendingFile store(compressedStorePath(feedFolder, entry.sha256Hex), storeWhat(entry));
    PendingFile solidStore(solidStorePath(feedFolder, entry.sha256Hex), solidWhat(entry));
    solidStore.writeInPieces([&](const PendingFile::Append& appendSolid) {
        // The run of chunks a batch ended in, carried into the next: its
        // bytes and its chunk count.
        std::string carried;
        std::uint32_t carriedChunks = 0;
        store.writeInPieces([&](const PendingFile::Append& append) {
            std::vector<std::string> frames;
            std::vector<aw::update::StoreDigest> digests;
            std::vector<std::size_t> offsets;
            std::string joined;
            const auto compressBatch = [&](const unsigned char* bytes, const std::vector<std::uint32_t>& lengths) {
                const std::size_t count = lengths.size();
                offsets.assign(count + 1, 0);
                for (std::size_t i = 0; i < count; ++i) {
                    offsets[i + 1] = offsets[i] + lengths[i];
                }
                // The solid runs this batch completes: [first chunk, end
                // chunk) of the batch each, the first one after what was
                // carried in.
                std::vector<std::pair<std::size_t, std::size_t>> runs;
                std::size_t runStart = 0;
                std::uint64_t runBytes = carried.size();
                for (std::size_t i = 0; i < count; ++i) {
                    runBytes += lengths[i];
                    if (runBytes >= aw::update::kSolidFrameBytes) {
                        runs.emplace_back(runStart, i + 1);
                        runStart = i + 1;
                        runBytes = 0;
                    }
                }
                frames.assign(count, {});
                digests.assign(count, {});
                std::vector<std::string> solidFrames(runs.size());
                std::atomic<bool> stop{false};
                compressing(storeWhat(entry), [&] {
                    // Item 0 hashes the batch whole, in the file's order,
                    // the next ones compress the solid runs, and the others
                    // its chunks.
                    aw::forEachItemInParallel(1 + runs.size() + count, threads, stop, [&](std::size_t item) {
                        if (item == 0) {
                            whole.add(bytes, offsets[count]);
                            return;
                        }
                        if (item <= runs.size()) {
                            const auto [first, end] = runs[item - 1];
                            const std::string_view run = viewOf(bytes + offsets[first], offsets[end] - offsets[first]);
                            solidPool.use([&](Compressor& worker) {
                                solidFrames[item - 1] = item == 1 && !carried.empty()
                                                            ? worker.encoder.encode(carried + std::string(run))
                                                            : worker.encoder.encode(run);
                            });
                            return;
                        }
                        const std::size_t i = item - 1 - runs.size();
                        pool.use([&](Compressor& worker) {
                            const std::string_view chunk = viewOf(bytes + offsets[i], lengths[i]);
                            frames[i] = worker.encoder.encode(chunk);
                            worker.hash.add(chunk);
                            digests[i] = aw::update::storeDigestOf(worker.hash.finish());
                        });
                    });
                });
                // One write per batch, the frames in the file's order.
                joined.clear();
                for (std::size_t i = 0; i < count; ++i) {
                    joined += frames[i];
                    index.chunks.push_back(
                        StoredChunk{lengths[i], static_cast<std::uint32_t>(frames[i].size()), digests[i]});
                }
                append(joined);
                for (std::size_t r = 0; r < runs.size(); ++r) {
                    const auto chunks = static_cast<std::uint32_t>(runs[r].second - runs[r].first);
                    index.solidFrames.push_back(aw::update::SolidFrame{
                        r == 0 ? chunks + carriedChunks : chunks, static_cast<std::uint32_t>(solidFrames[r].size())});
                    appendSolid(solidFrames[r]);
                }
                if (!runs.empty()) {
                    carried.clear();
                    carriedChunks = 0;
                }
                carried.append(reinterpret_cast<const char*>(bytes) + offsets[runStart],
                               offsets[count] - offsets[runStart]);
                carriedChunks += static_cast<std::uint32_t>(count - runStart);
            };
            forEachChunkBatch(file, entry.size, batchBytesFor(threads), rawWhat(entry), compressBatch);
        });
        if (carriedChunks > 0) {
            const std::string last = compressing(solidWhat(entry), [&] {
                std::string frame;
                solidPool.use([&](Compressor& worker) { frame = worker.encoder.encode(carried); });
                return frame;
            });
            index.solidFrames.push_back(aw::update::SolidFrame{carriedChunks, static_cast<std::uint32_t>(last.size())});
            appendSolid(last);
        }
    });
    requireEntryBytes(compressing(storeWhat(entry), [&] { return whole.finish(); }), entry);
    const std::string indexBytes = aw::update::encodeStoreIndex(index);
    PendingFile indexFile(storeIndexPath(feedFolder, entry.sha256Hex), indexWhat(entry));
    indexFile.write(indexBytes);
    // The stores first: an index in place always has their frames there.
    store.place();
    solidStore.place();
    indexFile.place();
    // Read before the index may be moved into the result.
    const std::uint64_t storeBytes = index.storeSize();
    const std::uint64_t solidBytes = index.solidSize();
    return PublishedStore{storeBytes, indexBytes.size(),
                          keepIndex ? std::optional<StoreIndex>(std::move(index)) : std::nullopt, solidBytes};
}

// A feed file's bytes when it holds at most `limit`; empty when it is
// missing or longer.
std::optional<std::string> readSmallFeedFile(const std::wstring& path, const std::wstring& what, std::uint64_t limit)
{
    const aw::UniqueHandle file = openFeedFile(path, what);
    if (!file) {
        return std::nullopt;
    }
    const std::uint64_t size = feedFileSize(file.get(), what);
    if (size > limit) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    readFeedBytes(file.get(), bytes.data(), bytes.size(), what);
    return bytes;
}

// The size of a feed file; nothing when it is missing.
std::optional<std::uint64_t> sizeOfFeedFile(const std::wstring& path, const std::wstring& what)
{
    const aw::UniqueHandle file = openFeedFile(path, what);
    if (!file) {
        return std::nullopt;
    }
    return feedFileSize(file.get(), what);
}

// What is wrong with a file's store: the feed file it lies in, and what
// that file does.
struct StoreProblem {
    std::wstring what;
    std::wstring says;
};

// A small file's store, or what is wrong with it.
struct SmallStore {
    std::uint64_t bytes = 0;
    std::optional<StoreProblem> problem;
};

SmallStore readSmallStore(const std::wstring& feedFolder, const ManifestFile& entry)
{
    const std::wstring what = storeWhat(entry);
    const std::wstring path = compressedStorePath(feedFolder, entry.sha256Hex);
    if (!aw::update::pathExists(path)) {
        return SmallStore{0, StoreProblem{what, L"is missing"}};
    }
    const auto length = static_cast<std::uint32_t>(entry.size);
    const std::optional<std::string> frame = readSmallFeedFile(path, what, aw::update::maxFrameBytes(length));
    if (!frame) {
        return SmallStore{
            0, StoreProblem{what, L"is longer than any store of a file of " + std::to_wstring(entry.size) + L" bytes"}};
    }
    std::optional<ChunkDecoder> decoder = ChunkDecoder::make({});
    if (!decoder) {
        raisePublishError(L"cannot decode the feed's " + what + L": zstd has no memory for it");
    }
    std::string bytes(length, '\0');
    if (!decoder->decode(*frame, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size())) {
        return SmallStore{0,
                          StoreProblem{what, L"is not one zstd frame of " + std::to_wstring(entry.size) + L" bytes"}};
    }
    const bool matches = inContext(L"cannot check the feed's " + what, [&] {
        aw::update::Sha256 hash;
        hash.add(bytes);
        return hash.finish() == entry.sha256;
    });
    if (!matches) {
        return SmallStore{0, StoreProblem{what, L"decodes to other bytes than the manifest lists"}};
    }
    return SmallStore{frame->size(), std::nullopt};
}

// A large file's index and the length of its store, or what is wrong with
// the pair short of reading the frames.
struct LargeStore {
    std::optional<StoreIndex> index;
    std::uint64_t indexBytes = 0;
    std::optional<StoreProblem> problem;
};

LargeStore readLargeStore(const std::wstring& feedFolder, const ManifestFile& entry)
{
    LargeStore found;
    const std::wstring path = storeIndexPath(feedFolder, entry.sha256Hex);
    if (!aw::update::pathExists(path)) {
        found.problem = StoreProblem{indexWhat(entry), L"is missing"};
        return found;
    }
    const std::optional<std::string> bytes =
        readSmallFeedFile(path, indexWhat(entry), aw::update::maxStoreIndexBytes(entry.size));
    // An honest index holds one digest a chunk, which does not compress.
    if (bytes) {
        found.index = aw::update::decodeStoreIndex(*bytes, entry.size, bytes->size() / aw::update::kStoreDigestBytes);
    }
    if (!found.index) {
        found.problem =
            StoreProblem{indexWhat(entry), L"does not decode for a file of " + std::to_wstring(entry.size) + L" bytes"};
        return found;
    }
    found.indexBytes = bytes->size();
    const std::optional<std::uint64_t> storeBytes =
        sizeOfFeedFile(compressedStorePath(feedFolder, entry.sha256Hex), storeWhat(entry));
    if (!storeBytes) {
        found.problem = StoreProblem{storeWhat(entry), L"is missing"};
    } else if (*storeBytes != found.index->storeSize()) {
        found.problem =
            StoreProblem{storeWhat(entry), L"is " + std::to_wstring(*storeBytes) + L" bytes, not the " +
                                               std::to_wstring(found.index->storeSize()) + L" its index gives"};
    }
    if (found.problem) {
        return found;
    }
    // A first install fetches the solid store: a pair without one, or with
    // one of another length, is made again.
    const std::optional<std::uint64_t> solidBytes =
        sizeOfFeedFile(solidStorePath(feedFolder, entry.sha256Hex), solidWhat(entry));
    if (found.index->solidFrames.empty() || !solidBytes) {
        found.problem = StoreProblem{solidWhat(entry), L"is missing"};
    } else if (*solidBytes != found.index->solidSize()) {
        found.problem =
            StoreProblem{solidWhat(entry), L"is " + std::to_wstring(*solidBytes) + L" bytes, not the " +
                                               std::to_wstring(found.index->solidSize()) + L" its index gives"};
    }
    return found;
}

// The store that may stay for the entry; nothing when one must be written.
std::optional<PublishedStore> reusableStore(const std::wstring& feedFolder, const ManifestFile& entry, bool keepIndex)
{
    if (!isLarge(entry)) {
        const SmallStore store = readSmallStore(feedFolder, entry);
        if (store.problem) {
            return std::nullopt;
        }
        return PublishedStore{store.bytes, 0, std::nullopt};
    }
    LargeStore store = readLargeStore(feedFolder, entry);
    // A store cut otherwise is one no launcher finds chunks of.
    if (store.problem || store.index->parameters != kStoreChunking) {
        return std::nullopt;
    }
    const std::uint64_t solidBytes = store.index->solidSize();
    return PublishedStore{store.index->storeSize(), store.indexBytes, keepIndex ? std::move(store.index) : std::nullopt,
                          solidBytes};
}

// The first frame of a large file's store that does not decode to its
// chunk, or whose chunk has another digest than the index gives, or a
// store whose chunks together are not the file; read in batches of whole
// frames, decoded on `threads`.
std::optional<StoreProblem> checkFrames(const std::wstring& feedFolder, const ManifestFile& entry,
                                        const StoreIndex& index, std::size_t threads)
{
    const std::wstring what = storeWhat(entry);
    const aw::UniqueHandle file = openFeedFile(compressedStorePath(feedFolder, entry.sha256Hex), what);
    if (!file) {
        return StoreProblem{what, L"is missing"};
    }
    if (!ChunkDecoder::make(index.dictionary)) {
        return StoreProblem{indexWhat(entry), L"holds a dictionary zstd does not take"};
    }
    WorkerPool<Decompressor> pool([&] {
        std::optional<ChunkDecoder> decoder = ChunkDecoder::make(index.dictionary);
        if (!decoder) {
            throw std::bad_alloc();
        }
        return std::make_unique<Decompressor>(std::move(*decoder));
    });
    aw::update::Sha256 whole = inContext(L"cannot check the feed's " + what, [] { return aw::update::Sha256(); });
    const std::size_t batchBytes = batchBytesFor(threads);
    std::string stored;
    std::string chunks;
    std::vector<std::size_t> storedAt;
    std::vector<std::size_t> chunkAt;
    // Per frame of a batch: 0 when it decodes to its chunk, 1 when it does
    // not decode, 2 when its chunk has another digest.
    std::vector<unsigned char> outcome;
    std::uint64_t fileOffset = 0;
    for (std::size_t first = 0; first < index.chunks.size();) {
        std::size_t end = first;
        std::size_t storedBytes = 0;
        std::size_t chunkBytes = 0;
        storedAt.clear();
        chunkAt.clear();
        while (end < index.chunks.size() && (end == first || chunkBytes < batchBytes)) {
            storedAt.push_back(storedBytes);
            chunkAt.push_back(chunkBytes);
            storedBytes += index.chunks[end].storedLength;
            chunkBytes += index.chunks[end].length;
            ++end;
        }
        stored.resize(storedBytes);
        chunks.resize(chunkBytes);
        readFeedBytes(file.get(), stored.data(), stored.size(), what);
        outcome.assign(end - first, 0);
        std::atomic<bool> stop{false};
        compressing(what, [&] {
            aw::forEachItemInParallel(end - first, threads, stop, [&](std::size_t i) {
                const StoredChunk& chunk = index.chunks[first + i];
                auto* out = reinterpret_cast<unsigned char*>(chunks.data() + chunkAt[i]);
                pool.use([&](Decompressor& worker) {
                    if (!worker.decoder.decode(std::string_view(stored).substr(storedAt[i], chunk.storedLength), out,
                                               chunk.length)) {
                        outcome[i] = 1;
                        return;
                    }
                    worker.hash.add(out, chunk.length);
                    if (aw::update::storeDigestOf(worker.hash.finish()) != chunk.digest) {
                        outcome[i] = 2;
                    }
                });
            });
        });
        for (std::size_t i = 0; i < outcome.size(); ++i) {
            if (outcome[i] != 0) {
                const std::wstring frame = L"frame " + std::to_wstring(first + i) + L" (chunk at byte " +
                                           std::to_wstring(fileOffset + chunkAt[i]) + L")";
                return StoreProblem{what,
                                    outcome[i] == 1
                                        ? L"has a " + frame + L" that does not decode to its chunk"
                                        : L"has a " + frame + L" whose chunk has another digest than its index gives"};
            }
        }
        inContext(L"cannot check the feed's " + what, [&] { whole.add(chunks); });
        fileOffset += chunkBytes;
        first = end;
    }
    if (inContext(L"cannot check the feed's " + what, [&] { return whole.finish(); }) != entry.sha256) {
        return StoreProblem{what, L"decodes to other bytes than the manifest lists"};
    }
    return std::nullopt;
}

// The first frame of a large file's solid store that does not decode to
// its chunks, or one of whose chunks has another digest than the index
// gives; `threads` frames at a time, each decoded on its own thread.
std::optional<StoreProblem> checkSolidFrames(const std::wstring& feedFolder, const ManifestFile& entry,
                                             const StoreIndex& index, std::size_t threads)
{
    const std::wstring what = solidWhat(entry);
    const aw::UniqueHandle file = openFeedFile(solidStorePath(feedFolder, entry.sha256Hex), what);
    if (!file) {
        return StoreProblem{what, L"is missing"};
    }
    WorkerPool<Decompressor> pool([&] {
        std::optional<ChunkDecoder> decoder = ChunkDecoder::make({}, aw::update::kMaxSolidWindowLog);
        if (!decoder) {
            throw std::bad_alloc();
        }
        return std::make_unique<Decompressor>(std::move(*decoder));
    });
    // Each frame's first chunk.
    std::vector<std::size_t> firstChunk(index.solidFrames.size() + 1, 0);
    for (std::size_t f = 0; f < index.solidFrames.size(); ++f) {
        firstChunk[f + 1] = firstChunk[f] + index.solidFrames[f].chunks;
    }
    const std::size_t together = std::max<std::size_t>(threads, 1);
    std::vector<std::string> stored(together);
    std::vector<char> failed(together);
    for (std::size_t first = 0; first < index.solidFrames.size(); first += together) {
        const std::size_t count = std::min(together, index.solidFrames.size() - first);
        for (std::size_t i = 0; i < count; ++i) {
            stored[i].resize(index.solidFrames[first + i].storedLength);
            readFeedBytes(file.get(), stored[i].data(), stored[i].size(), what);
        }
        failed.assign(count, 0);
        std::atomic<bool> stop{false};
        compressing(what, [&] {
            aw::forEachItemInParallel(count, threads, stop, [&](std::size_t i) {
                const std::size_t f = first + i;
                std::size_t length = 0;
                for (std::size_t c = firstChunk[f]; c < firstChunk[f + 1]; ++c) {
                    length += index.chunks[c].length;
                }
                const auto content = std::make_unique_for_overwrite<unsigned char[]>(length);
                pool.use([&](Decompressor& worker) {
                    if (!worker.decoder.decode(stored[i], content.get(), length)) {
                        failed[i] = 1;
                        return;
                    }
                    std::size_t at = 0;
                    for (std::size_t c = firstChunk[f]; c < firstChunk[f + 1]; ++c) {
                        worker.hash.add(content.get() + at, index.chunks[c].length);
                        if (aw::update::storeDigestOf(worker.hash.finish()) != index.chunks[c].digest) {
                            failed[i] = 1;
                            return;
                        }
                        at += index.chunks[c].length;
                    }
                });
            });
        });
        for (std::size_t i = 0; i < count; ++i) {
            if (failed[i] != 0) {
                return StoreProblem{what, L"has a frame " + std::to_wstring(first + i) +
                                              L" that does not decode to its chunks"};
            }
        }
    }
    return std::nullopt;
}

// Runs `work(i, threads)` for each of `entries`: those of
// kOneFileAtATimeBytes or more one after another, each on every thread,
// before the others several at once, each on one. What is thrown is what
// the first entry that failed, in that order, threw.
void forEachEntry(const std::vector<const ManifestFile*>& entries, std::size_t threads,
                  const std::function<void(std::size_t, std::size_t)>& work)
{
    std::vector<std::size_t> together;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->size >= kOneFileAtATimeBytes) {
            work(i, threads);
        } else {
            together.push_back(i);
        }
    }
    std::atomic<bool> stop{false};
    aw::forEachItemInParallel(together.size(), threads, stop, [&](std::size_t n) { work(together[n], 1); });
}

}  // namespace

bool getsCompressedStore(aw::update::ManifestKind kind, const ManifestFile& file)
{
    return kind == aw::update::ManifestKind::GameManifest && file.size >= aw::update::kMinStoredFileSize;
}

std::size_t compressionThreads()
{
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

std::map<std::string, PublishedStore> writeCompressedStores(const std::wstring& feedFolder,
                                                            const std::vector<const ManifestFile*>& entries,
                                                            const std::function<bool(const ManifestFile&)>& keepIndex,
                                                            std::size_t threads)
{
    std::vector<std::optional<PublishedStore>> stores(entries.size());
    {
        // Checking a pair costs little beside compressing it: every file's
        // is checked first, several at once.
        std::atomic<bool> stop{false};
        aw::forEachItemInParallel(entries.size(), threads, stop, [&](std::size_t i) {
            stores[i] = reusableStore(feedFolder, *entries[i], keepIndex(*entries[i]));
        });
    }
    std::vector<const ManifestFile*> missing;
    std::vector<std::size_t> missingAt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!stores[i]) {
            missing.push_back(entries[i]);
            missingAt.push_back(i);
        }
    }
    WorkerPool<Compressor> smallFiles = compressorPool({});
    forEachEntry(missing, threads, [&](std::size_t n, std::size_t fileThreads) {
        const ManifestFile& entry = *missing[n];
        const std::wstring what = rawWhat(entry);
        // Held from the first read to the last, and the store placed only
        // when the bytes it was made from are the entry's.
        const aw::UniqueHandle file = openFeedFile(storePath(feedFolder, entry.sha256Hex), what);
        if (!file || feedFileSize(file.get(), what) != entry.size) {
            raisePublishError(L"the feed's " + what + L" changed while it was published");
        }
        stores[missingAt[n]] = isLarge(entry)
                                   ? writeLargeStore(feedFolder, file.get(), entry, fileThreads, keepIndex(entry))
                                   : writeSmallStore(feedFolder, file.get(), entry, smallFiles);
    });
    std::map<std::string, PublishedStore> published;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        published.emplace(entries[i]->sha256Hex, std::move(*stores[i]));
    }
    return published;
}

std::optional<std::vector<HeldChunk>> cutStoredFile(const std::wstring& feedFolder, const ManifestFile& entry)
{
    const std::wstring what = rawWhat(entry);
    const aw::UniqueHandle file = openFeedFile(storePath(feedFolder, entry.sha256Hex), what);
    if (!file || feedFileSize(file.get(), what) != entry.size) {
        return std::nullopt;
    }
    std::vector<HeldChunk> chunks;
    inContext(L"cannot read the feed's " + what, [&] {
        aw::update::chunkOpenFile(
            file.get(), entry.size, kStoreChunking, kNeverCancelled,
            [&](std::uint64_t, std::uint32_t length, const std::array<unsigned char, 32>& sha256) {
                chunks.push_back(HeldChunk{length, aw::update::storeDigestOf(sha256)});
            });
    });
    return chunks;
}

std::vector<std::wstring> compressedStoreProblems(const std::wstring& feedFolder,
                                                  const aw::update::ReleaseManifest& release, std::size_t threads)
{
    std::vector<const ManifestFile*> entries;
    std::set<std::string> seen;
    for (const ManifestFile& file : release.files) {
        if (getsCompressedStore(aw::update::ManifestKind::GameManifest, file) && seen.insert(file.sha256Hex).second) {
            entries.push_back(&file);
        }
    }
    std::vector<std::optional<StoreProblem>> problems(entries.size());
    // Per entry, whether the next publish writes the pair anew: it does for
    // all but frames that are damaged in place, which it cannot see short
    // of decoding every store again.
    std::vector<char> mended(entries.size(), 1);
    forEachEntry(entries, threads, [&](std::size_t i, std::size_t fileThreads) {
        const ManifestFile& entry = *entries[i];
        if (!isLarge(entry)) {
            problems[i] = readSmallStore(feedFolder, entry).problem;
            return;
        }
        const LargeStore store = readLargeStore(feedFolder, entry);
        if (store.problem) {
            problems[i] = store.problem;
            return;
        }
        problems[i] = checkFrames(feedFolder, entry, *store.index, fileThreads);
        if (!problems[i]) {
            problems[i] = checkSolidFrames(feedFolder, entry, *store.index, fileThreads);
        }
        mended[i] = 0;
    });
    std::vector<std::wstring> sentences;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (problems[i]) {
            sentences.push_back(problems[i]->what + L" for " + widenAscii(entries[i]->path) + L" " + problems[i]->says +
                                (mended[i] != 0 ? L"; launchers cannot use it, and the next publish writes it anew"
                                                : L"; launchers cannot use it: remove it and publish again"));
        }
    }
    return sentences;
}

}  // namespace aw::publisher
