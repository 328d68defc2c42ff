// A host-side model of the feed storing each large file's content-defined
// chunks compressed one by one with zstd (optionally with a dictionary
// trained per file), with an index of per chunk: raw length and compressed
// length as LEB128 varints and a 9-byte digest (SHA-256 prefix). For each
// pair of real releases (tools/release-pairs.sh) and each chunk parameter
// set, zstd level and dictionary size it reckons:
//   - delta bytes: the index (header, dictionary, entries; the dictionary
//     and the entries each stored zstd -19 compressed where that is smaller)
//     plus the compressed chunks of the new file that the old one does not
//     hold (a chunk repeated in the new file is fetched once), and the
//     number of ranges those chunks take (runs of consecutive fetched
//     chunks, the store keeping the chunks in file order);
//   - first-install bytes: the index plus every compressed chunk, beside
//     zstd -19 of the whole new file and zstd -19 --long=27, and the same
//     with each distinct chunk fetched once (a file that repeats itself);
//   - the same with a 112 KiB dictionary trained on the old file ("112
//     old"), the previous release's, which a launcher kept: its delta does
//     not fetch the dictionary again (its first install does);
//   - compression and decompression speed, MB/s of raw bytes per thread
//     (each thread's own CPU time).
// A chunk whose zstd frame is not smaller than the chunk is stored raw (the
// index's compressed length equal to the raw length says so). Frames are
// standard ones (magic, content size; no checksum; no dictionary ID, the
// index names the dictionary); a magicless frame would save 4 bytes a chunk.
// Host program, not a Windows one:
//   g++ -std=c++20 -O2 -Isrc bench/store_model.cpp -lzstd -lcrypto -pthread -o build-host/store_model
//   build-host/store_model <cache-dir> [pair...] >results.txt
// (bench/store_model.sh builds and runs it, with rsync's figures beside.)
#include "update/manifest/chunk_index.cpp"

#include <openssl/evp.h>
#include <zdict.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using aw::update::ChunkParameters;

// KeyHash reads the first eight of these bytes as one integer, so this must not drop below 8. The
// value also feeds the index size: every chunk of the new file costs this many bytes plus its two
// varints.
constexpr int kDigestBytes = 9;
constexpr std::size_t kHeaderBytes = 44;  // magic, version, min/avg/max, file size, count, dictionary length, level
// Chunks a worker takes at a time when compressing. It bounds the frames and decompressed copies a
// thread holds (at most 32 * 65536 bytes of raw data with the largest set) and spreads the cost of
// reading the clock over 32 chunks.
constexpr std::size_t kBatch = 32;

// Both files are cut again and every dictionary is trained again for each set, so a new set adds a
// whole round of work: 3 levels * 6 dictionary choices = 18 rows a pair, and 90 rows with these
// five sets.
const ChunkParameters kParameterSets[] = {
    {2048, 4096, 16384}, {2048, 4096, 32768}, {2048, 8192, 32768}, {4096, 8192, 65536}, {4096, 16384, 65536},
};
const int kLevels[] = {3, 9, 19};
// The last one is trained on the old file instead: the previous release's
// dictionary, which a launcher that kept it does not fetch again.
const std::size_t kDictionaryKiB[] = {0, 16, 32, 64, 112, 112};
// Read with the same index as kDictionaryKiB, so the two arrays must stay equally long and in the
// same order. This flag is also what tells the two 112 KiB rows apart.
const bool kDictionaryFromOld[] = {false, false, false, false, false, true};

unsigned threadCount()
{
    // The standard lets hardware_concurrency() return 0 when the count is unknown. Without the
    // fallback parallelBatches would start no thread and silently do no work.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 2 : n;
}

// CPU time of the calling thread only, so time spent waiting for a core does not count. Both
// readings of an interval must be taken on the same thread.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// fn(worker, begin, end) over [0, count) in batches, on every core.
void parallelBatches(std::size_t count, std::size_t batch,
                     const std::function<void(unsigned, std::size_t, std::size_t)>& fn)
{
    // The threads share this one counter. Each fetch_add hands out a range once, so no index is
    // done twice: count 70 with batch 32 gives [0, 32), [32, 64) and [64, 70). A thread that draws
    // a begin at or past count is finished.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < threadCount(); ++w) {
        // w is captured by value because the loop changes it while the threads run. It stays below
        // threadCount(), so callers can keep one slot per worker and write to it without a lock.
        threads.emplace_back([&, w] {
            for (;;) {
                const std::size_t begin = next.fetch_add(batch);
                if (begin >= count) {
                    return;
                }
                fn(w, begin, std::min(count, begin + batch));
            }
        });
    }
    // The callback and everything it refers to belong to the caller's stack, so nothing may return
    // before all threads are joined. After this the caller can read the results without further
    // synchronisation.
    for (std::thread& t : threads) {
        t.join();
    }
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "store_model: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Chunk identity: two chunks count as the same when their truncated digests match, and their bytes
// are not compared.
struct Key {
    unsigned char bytes[kDigestBytes];
    bool operator==(const Key& other) const { return std::memcmp(bytes, other.bytes, kDigestBytes) == 0; }
};
struct KeyHash {
    std::size_t operator()(const Key& k) const
    {
        // Digest bytes are already evenly spread, so eight of them serve as the hash without more
        // mixing. Equality still compares the whole key.
        std::uint64_t v;
        std::memcpy(&v, k.bytes, sizeof(v));
        return static_cast<std::size_t>(v);
    }
};

// A file's chunks as three parallel arrays in file order: entry i of each describes the same
// chunk. The chunks lie end to end and cover the file, so offset[i] + length[i] is offset[i + 1].
struct Cut {
    std::vector<std::size_t> offset;
    std::vector<std::uint32_t> length;
    std::vector<Key> digest;
};

Cut cutFile(const std::string& data, const ChunkParameters& p)
{
    Cut cut;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // Cutting has to be sequential, since a chunk starts where the one before it ended. The loop
    // relies on nextChunkLength returning at least 1 and no more than the bytes left; a 0 would
    // never end. An empty file gives no chunks.
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t length = aw::update::nextChunkLength(bytes + at, data.size() - at, p);
        cut.offset.push_back(at);
        cut.length.push_back(static_cast<std::uint32_t>(length));
        at += length;
    }
    // Sized before the threads start, so each of them writes only its own elements and the vector
    // never reallocates under them.
    cut.digest.resize(cut.offset.size());
    parallelBatches(cut.offset.size(), 256, [&](unsigned, std::size_t begin, std::size_t end) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        for (std::size_t i = begin; i < end; ++i) {
            unsigned char full[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
            EVP_DigestUpdate(ctx, bytes + cut.offset[i], cut.length[i]);
            EVP_DigestFinal_ex(ctx, full, &size);
            // Only the leading kDigestBytes of the 32-byte hash are kept, as the index would store
            // them.
            std::memcpy(cut.digest[i].bytes, full, kDigestBytes);
        }
        EVP_MD_CTX_free(ctx);
    });
    return cut;
}

// Seven bits a byte, lowest first, with the top bit set on all but the last byte. 300 becomes 0xAC
// 0x02: 300 & 0x7F is 44, with the top bit 0xAC, and 300 >> 7 leaves 2. Zero still takes one byte.
void putVarint(std::string& out, std::uint64_t v)
{
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// Compresses the data in one call just to learn the size; the output is thrown away. workers and
// longWindowLog at 0 leave those settings at zstd's defaults. An error ends the program, so
// callers can use the result as a plain byte count.
std::size_t zstdSize(const std::string& data, int level, int workers = 0, int longWindowLog = 0)
{
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    if (workers > 0) {
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, workers);
    }
    if (longWindowLog > 0) {
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
        // The window log is a power of two: 27 lets matches reach back 2^27 bytes, which is 128
        // MiB.
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, longWindowLog);
    }
    // With ZSTD_compressBound bytes of room a single call cannot run out of output space, even on
    // incompressible data.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t size = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(size)) {
        std::fprintf(stderr, "store_model: zstd: %s\n", ZSTD_getErrorName(size));
        std::exit(1);
    }
    return size;
}

// The outcome for one pair with one chunk set, level and dictionary choice. p, level, dictKiB and
// dictFromOld identify the setting, and printSummary compares them before adding up rows of
// different pairs.
struct Row {
    ChunkParameters p;
    int level = 0;
    // The size asked for, not the size trained, so that rows of different pairs match even where
    // training returned fewer bytes.
    std::size_t dictKiB = 0;
    bool dictFromOld = false;
    std::size_t chunks = 0;
    std::size_t fetchedChunks = 0;
    std::size_t ranges = 0;
    // Length of the fetched chunks before compression; deltaBytes holds what they take when
    // stored, plus the index.
    std::uint64_t fetchedRaw = 0;
    std::size_t dictStored = 0;
    std::size_t entriesStored = 0;
    std::size_t indexBytes = 0;
    std::uint64_t deltaBytes = 0;
    std::uint64_t firstBytes = 0;
    std::uint64_t firstDistinctBytes = 0;  // each distinct chunk once
    std::uint64_t rawChunks = 0;           // stored raw, incompressible
    // Summed over all workers, so rawBytes divided by it is the speed of one thread, not of the
    // machine.
    double compressSeconds = 0;
    double decompressSeconds = 0;
    double trainSeconds = 0;
    // Size of the whole new file, as every chunk of it is compressed and decompressed for the
    // timing, fetched or not.
    std::uint64_t rawBytes = 0;
};

struct PairResult {
    std::string name;
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::size_t zstd19 = 0;
    std::size_t zstd19Long = 0;
    std::vector<Row> rows;
};

std::string dictionaryFor(const std::string& data, const Cut& cut, std::size_t dictBytes, double& seconds)
{
    // A sample of the new file's chunks, evenly spread: about 100 times the
    // dictionary's size (zstd's advice), or every chunk of a smaller file.
    const std::size_t want = dictBytes * 100;
    // The step counts chunks but comes from a ratio of bytes, so the sample lands near the wanted
    // size only on average. For 16 KiB, want is 1638400; a file of 100000000 bytes gives step 61,
    // so every 61st chunk is taken. A file smaller than want gives 0, raised to 1.
    const std::size_t step = std::max<std::size_t>(1, data.size() / std::max<std::size_t>(want, 1));
    std::string samples;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < cut.offset.size(); i += step) {
        // The trainer takes all samples in one buffer, back to back, with their lengths apart.
        // sizes must therefore follow the order of the appends exactly.
        samples.append(data, cut.offset[i], cut.length[i]);
        sizes.push_back(cut.length[i]);
    }
    std::string dict(dictBytes, '\0');
    const double start = threadSeconds();
    const std::size_t size = ZDICT_trainFromBuffer(dict.data(), dict.size(), samples.data(), sizes.data(),
                                                   static_cast<unsigned>(sizes.size()));
    seconds = threadSeconds() - start;
    // A failed training, for instance on too few samples, is not fatal. The empty string tells
    // modelPair to leave out the rows of this dictionary.
    if (ZDICT_isError(size)) {
        std::fprintf(stderr, "store_model: dictionary of %zu KiB: %s\n", dictBytes / 1024, ZDICT_getErrorName(size));
        return {};
    }
    // The trainer may fill less than the room it was given; the unused tail must go, or it would
    // count as dictionary bytes.
    dict.resize(size);
    return dict;
}

// Runs every combination for one pair. Results that depend only on the cut (fetched chunks,
// ranges, dictionaries) are worked out once per chunk set and shared by its rows; levels and
// dictionaries change only the stored sizes and the times. Rows are appended in a fixed order,
// set, then level, then dictionary, which printSummary counts on.
PairResult modelPair(const std::string& cache, const std::string& name)
{
    PairResult result;
    result.name = name;
    const std::string oldData = readFile(cache + "/" + name + "/old.bin");
    const std::string newData = readFile(cache + "/" + name + "/new.bin");
    result.oldSize = oldData.size();
    result.newSize = newData.size();
    std::fprintf(stderr, "store_model: %s (%zu -> %zu bytes)\n", name.c_str(), oldData.size(), newData.size());

    for (const ChunkParameters& p : kParameterSets) {
        const Cut oldCut = cutFile(oldData, p);
        const Cut newCut = cutFile(newData, p);
        // Built anew for each chunk set, since the old file must be cut with the same parameters
        // for its chunks to match.
        std::unordered_set<Key, KeyHash> held(oldCut.digest.begin(), oldCut.digest.end());
        std::vector<char> firstOfItsKind(newCut.offset.size(), 0);
        {
            std::unordered_set<Key, KeyHash> seen;
            for (std::size_t i = 0; i < newCut.offset.size(); ++i) {
                // Marks repeats within the new file alone, whatever the old file holds, because a
                // first install has no old file to draw on.
                firstOfItsKind[i] = seen.insert(newCut.digest[i]).second ? 1 : 0;
            }
        }
        std::vector<char> fetched(newCut.offset.size(), 0);
        std::size_t fetchedChunks = 0;
        std::size_t ranges = 0;
        std::uint64_t fetchedRaw = 0;
        for (std::size_t i = 0; i < newCut.offset.size(); ++i) {
            // insert succeeds only for a chunk neither in the old file nor met earlier in this
            // loop, so a repeated chunk is fetched at its first place only.
            if (held.insert(newCut.digest[i]).second) {
                fetched[i] = 1;
                ++fetchedChunks;
                fetchedRaw += newCut.length[i];
                // A range starts where the chunk before was not fetched. With new chunks A B C D
                // and only B held, A is one range and C D another, so 2. A repeat also splits a
                // run: A B A C with nothing held gives 2 as well.
                if (i == 0 || !fetched[i - 1]) {
                    ++ranges;
                }
            }
        }
        // Every dictionary, trained at once (one thread each).
        std::vector<std::string> dicts(std::size(kDictionaryKiB));
        std::vector<double> trainSeconds(std::size(kDictionaryKiB), 0.0);
        {
            std::vector<std::thread> trainers;
            for (std::size_t d = 0; d < std::size(kDictionaryKiB); ++d) {
                if (kDictionaryKiB[d] != 0) {
                    // Each trainer writes only its own elements of dicts and trainSeconds, both
                    // sized beforehand, so no lock is needed. d is captured by value because the
                    // loop moves on.
                    trainers.emplace_back([&, d] {
                        dicts[d] = kDictionaryFromOld[d]
                                       ? dictionaryFor(oldData, oldCut, kDictionaryKiB[d] * 1024, trainSeconds[d])
                                       : dictionaryFor(newData, newCut, kDictionaryKiB[d] * 1024, trainSeconds[d]);
                    });
                }
            }
            for (std::thread& t : trainers) {
                t.join();
            }
        }
        for (const int level : kLevels) {
            for (std::size_t d = 0; d < std::size(kDictionaryKiB); ++d) {
                // An empty dictionary is expected only for size 0. Here training failed, and going
                // on would report figures without a dictionary under a dictionary's name.
                if (kDictionaryKiB[d] != 0 && dicts[d].empty()) {
                    continue;
                }
                ZSTD_CDict* cdict = nullptr;
                ZSTD_DDict* ddict = nullptr;
                if (!dicts[d].empty()) {
                    // The level is fixed when the dictionary is digested, so the compression side
                    // is rebuilt for every level. Both digested forms are only read by the workers
                    // and shared among them.
                    cdict = ZSTD_createCDict(dicts[d].data(), dicts[d].size(), level);
                    ddict = ZSTD_createDDict(dicts[d].data(), dicts[d].size());
                }
                const std::size_t n = newCut.offset.size();
                std::vector<std::uint32_t> stored(n, 0);
                std::vector<double> cSeconds(threadCount(), 0.0);
                std::vector<double> dSeconds(threadCount(), 0.0);
                std::atomic<bool> mismatch{false};
                parallelBatches(n, kBatch, [&](unsigned w, std::size_t begin, std::size_t end) {
                    // Kept for the life of the worker thread, so its batches reuse the contexts
                    // and buffers rather than allocating inside the timed loops.
                    thread_local ZSTD_CCtx* cctx = ZSTD_createCCtx();
                    thread_local ZSTD_DCtx* dctx = ZSTD_createDCtx();
                    thread_local std::vector<std::string> frames;
                    thread_local std::vector<std::string> backs;
                    frames.resize(kBatch);
                    backs.resize(kBatch);
                    // Must come first: it clears the parameters and any dictionary reference,
                    // which the lines below set again for this batch.
                    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
                    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
                    ZSTD_CCtx_setParameter(cctx, ZSTD_c_dictIDFlag, 0);
                    if (cdict != nullptr) {
                        ZSTD_CCtx_refCDict(cctx, cdict);
                    }
                    const double c0 = threadSeconds();
                    for (std::size_t i = begin; i < end; ++i) {
                        std::string& frame = frames[i - begin];
                        // Room for the worst case, which is more than the chunk itself, so an
                        // incompressible chunk still yields a complete frame to time and check.
                        frame.resize(ZSTD_compressBound(newCut.length[i]));
                        const std::size_t size = ZSTD_compress2(cctx, frame.data(), frame.size(),
                                                                newData.data() + newCut.offset[i], newCut.length[i]);
                        // A failed compression leaves an empty frame. It decompresses to 0 bytes,
                        // not the chunk's length, so the check below catches it and the run stops.
                        frame.resize(ZSTD_isError(size) ? 0 : size);
                    }
                    const double c1 = threadSeconds();
                    // A separate pass over the batch, so that one clock reading between the passes
                    // parts compression time from decompression time.
                    for (std::size_t i = begin; i < end; ++i) {
                        const std::string& frame = frames[i - begin];
                        std::string& back = backs[i - begin];
                        back.resize(newCut.length[i]);
                        const std::size_t size =
                            ddict != nullptr
                                ? ZSTD_decompress_usingDDict(dctx, back.data(), back.size(), frame.data(), frame.size(),
                                                             ddict)
                                : ZSTD_decompressDCtx(dctx, back.data(), back.size(), frame.data(), frame.size());
                        if (size != newCut.length[i]) {
                            mismatch = true;
                        }
                    }
                    const double c2 = threadSeconds();
                    for (std::size_t i = begin; i < end; ++i) {
                        // Models raw storage: a 4096-byte chunk whose frame takes 4105 bytes
                        // counts as 4096. Comparing contents happens after c2 so that it does not
                        // weigh on the decompression speed.
                        stored[i] = static_cast<std::uint32_t>(
                            std::min<std::size_t>(frames[i - begin].size(), newCut.length[i]));
                        if (std::memcmp(backs[i - begin].data(), newData.data() + newCut.offset[i], newCut.length[i]) !=
                            0) {
                            mismatch = true;
                        }
                    }
                    // A worker runs its batches one after another, so adding to its own slot needs
                    // no lock.
                    cSeconds[w] += c1 - c0;
                    dSeconds[w] += c2 - c1;
                });
                // Looked at only once all workers are joined. A single bad round trip ends the
                // whole run, since sizes from broken frames would mean nothing.
                if (mismatch) {
                    std::fprintf(stderr, "store_model: %s: a chunk did not decompress to its length\n", name.c_str());
                    std::exit(1);
                }
                // The workers' contexts referred to these, so they are freed only after
                // parallelBatches has joined the threads. zstd accepts null here, which is the
                // case without a dictionary.
                ZSTD_freeCDict(cdict);
                ZSTD_freeDDict(ddict);

                Row row;
                row.p = p;
                row.level = level;
                row.dictKiB = kDictionaryKiB[d];
                row.dictFromOld = kDictionaryFromOld[d];
                row.chunks = n;
                row.fetchedChunks = fetchedChunks;
                row.ranges = ranges;
                row.fetchedRaw = fetchedRaw;
                row.trainSeconds = trainSeconds[d];
                row.rawBytes = newData.size();
                std::string entries;
                for (std::size_t i = 0; i < n; ++i) {
                    // The entry for a chunk of 5000 bytes stored in 2000 takes 2 + 2 + 9 = 13
                    // bytes, as both lengths need two varint bytes.
                    putVarint(entries, newCut.length[i]);
                    putVarint(entries, stored[i]);
                    entries.append(reinterpret_cast<const char*>(newCut.digest[i].bytes), kDigestBytes);
                    row.firstBytes += stored[i];
                    if (firstOfItsKind[i]) {
                        row.firstDistinctBytes += stored[i];
                    }
                    if (fetched[i]) {
                        row.deltaBytes += stored[i];
                    }
                    // Equality is how the index marks a raw chunk, so a frame of exactly the
                    // chunk's length counts as raw too.
                    if (stored[i] == newCut.length[i]) {
                        ++row.rawChunks;
                    }
                }
                row.entriesStored = std::min(entries.size(), zstdSize(entries, 19));
                row.dictStored = dicts[d].empty() ? 0 : std::min(dicts[d].size(), zstdSize(dicts[d], 19));
                // With a stored dictionary of 100000 bytes and entries of 50000 this is 150044. A
                // first install adds all of it; a delta adds all of it too, or only 50044 when the
                // dictionary came from the old file.
                row.indexBytes = kHeaderBytes + row.dictStored + row.entriesStored;
                // A kept dictionary is not fetched again by a delta.
                row.deltaBytes += row.dictFromOld ? row.indexBytes - row.dictStored : row.indexBytes;
                row.firstBytes += row.indexBytes;
                row.firstDistinctBytes += row.indexBytes;
                for (double s : cSeconds) {
                    row.compressSeconds += s;
                }
                for (double s : dSeconds) {
                    row.decompressSeconds += s;
                }
                result.rows.push_back(row);
            }
        }
    }
    std::fprintf(stderr, "store_model: %s: whole-file zstd -19 and --long=27\n", name.c_str());
    // These yardsticks do not depend on chunking, level or dictionary, so they are computed once
    // per pair, outside the loops.
    result.zstd19 = zstdSize(newData, 19, static_cast<int>(threadCount()));
    result.zstd19Long = zstdSize(newData, 19, static_cast<int>(threadCount()), 27);
    return result;
}

std::string dictName(std::size_t kib, bool fromOld)
{
    return std::to_string(kib) + (fromOld ? " old" : "");
}

std::string paramName(const ChunkParameters& p)
{
    return std::to_string(p.minLength) + "/" + std::to_string(p.averageLength) + "/" + std::to_string(p.maxLength);
}

// Decimal megabytes: 200000000 bytes in 4 seconds of summed CPU time is 50 MB/s. A time of zero
// prints as 0 instead of dividing by it.
double mbps(std::uint64_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

void printPair(const PairResult& r)
{
    std::printf("\n## %s: old %" PRIu64 ", new %" PRIu64 " bytes; zstd -19 %zu, zstd -19 --long=27 %zu\n\n",
                r.name.c_str(), r.oldSize, r.newSize, r.zstd19, r.zstd19Long);
    std::printf(
        "| chunks min/avg/max | lvl | dict KiB | chunks | fetched | ranges | fetched raw | index (dict+entries) "
        "| delta bytes | first install | vs zstd-19 | first, distinct chunks | comp MB/s | decomp MB/s |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& row : r.rows) {
        std::printf("| %s | %d | %s | %zu | %zu | %zu | %" PRIu64 " | %zu (%zu+%zu) | %" PRIu64 " | %" PRIu64
                    " | %+.2f%% | %" PRIu64 " | %.1f | %.0f |\n",
                    paramName(row.p).c_str(), row.level, dictName(row.dictKiB, row.dictFromOld).c_str(), row.chunks,
                    row.fetchedChunks, row.ranges, row.fetchedRaw, row.indexBytes, row.dictStored, row.entriesStored,
                    row.deltaBytes, row.firstBytes,
                    100.0 * (static_cast<double>(row.firstBytes) / static_cast<double>(r.zstd19) - 1.0),
                    row.firstDistinctBytes, mbps(row.rawBytes, row.compressSeconds),
                    mbps(row.rawBytes, row.decompressSeconds));
    }
}

void printSummary(const std::vector<PairResult>& results)
{
    // Totals over all pairs. They are a fair base for each line below because a line is printed
    // only if every pair contributed to it.
    std::uint64_t zstd19 = 0;
    std::uint64_t zstd19Long = 0;
    std::uint64_t newTotal = 0;
    for (const PairResult& r : results) {
        zstd19 += r.zstd19;
        zstd19Long += r.zstd19Long;
        newTotal += r.newSize;
    }
    std::printf("\n## Summary over %zu pairs: new files %" PRIu64 " bytes; zstd -19 %" PRIu64
                ", zstd -19 --long=27 %" PRIu64 "\n\n",
                results.size(), newTotal, zstd19, zstd19Long);
    std::printf("| chunks min/avg/max | lvl | dict KiB | sum delta | sum ranges | sum index | sum first install | vs "
                "zstd-19 | vs --long | first, distinct | comp MB/s | decomp MB/s | train s |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    // The first pair's rows set which lines can appear. front() needs at least one result, which
    // main ensures by falling back to its default names.
    const std::size_t rows = results.front().rows.size();
    for (std::size_t i = 0; i < rows; ++i) {
        std::uint64_t delta = 0;
        std::uint64_t first = 0;
        std::uint64_t firstDistinct = 0;
        std::uint64_t index = 0;
        std::uint64_t raw = 0;
        std::size_t ranges = 0;
        double cs = 0;
        double ds = 0;
        double ts = 0;
        bool complete = true;
        const Row& head = results.front().rows[i];
        for (const PairResult& r : results) {
            // Rows are matched by position, then checked. A pair with a row left out has its later
            // rows moved up, so the same position can mean another setting; such a line is dropped
            // rather than mixing settings.
            if (i >= r.rows.size() || r.rows[i].level != head.level || r.rows[i].dictKiB != head.dictKiB ||
                r.rows[i].dictFromOld != head.dictFromOld || !(r.rows[i].p == head.p)) {
                complete = false;
                break;
            }
            const Row& row = r.rows[i];
            delta += row.deltaBytes;
            first += row.firstBytes;
            firstDistinct += row.firstDistinctBytes;
            index += row.indexBytes;
            ranges += row.ranges;
            raw += row.rawBytes;
            cs += row.compressSeconds;
            ds += row.decompressSeconds;
            ts += row.trainSeconds;
        }
        if (!complete) {
            continue;
        }
        // The percentages compare sums, not averages of each pair's percentage, so large files
        // weigh more. The speeds likewise divide all bytes by all CPU seconds.
        std::printf("| %s | %d | %s | %" PRIu64 " | %zu | %" PRIu64 " | %" PRIu64 " | %+.2f%% | %+.2f%% | %" PRIu64
                    " | %.1f | %.0f | %.1f |\n",
                    paramName(head.p).c_str(), head.level, dictName(head.dictKiB, head.dictFromOld).c_str(), delta,
                    ranges, index, first, 100.0 * (static_cast<double>(first) / static_cast<double>(zstd19) - 1.0),
                    100.0 * (static_cast<double>(first) / static_cast<double>(zstd19Long) - 1.0), firstDistinct,
                    mbps(raw, cs), mbps(raw, ds), ts);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: store_model <cache-dir> [pair...]\n");
        return 2;
    }
    const std::string cache = argv[1];
    std::vector<std::string> pairs;
    for (int i = 2; i < argc; ++i) {
        pairs.emplace_back(argv[i]);
    }
    if (pairs.empty()) {
        // Each name is a directory under the cache directory that must hold old.bin and new.bin; a
        // missing file ends the run.
        pairs = {"typescript", "esbuild", "gltf-assets", "libvips", "jdk-modules"};
    }
    const double start = wallSeconds();
    std::vector<PairResult> results;
    for (const std::string& name : pairs) {
        results.push_back(modelPair(cache, name));
        printPair(results.back());
        // Flushed after every pair, so finished tables survive if a later pair ends the program or
        // takes long. Progress and errors go to stderr and stay out of a redirected result.
        std::fflush(stdout);
    }
    printSummary(results);
    // Elapsed time for the whole run, unlike the per-thread CPU seconds behind the speeds in the
    // tables.
    std::fprintf(stderr, "store_model: %.0f s on %u threads\n", wallSeconds() - start, threadCount());
    return 0;
}
