// Bytes on real release pairs (tools/release-pairs.sh fetches them from the
// package registries): each pair's old and new file published as two game
// releases of one pack with the publisher at its defaults, served by
// nginx, and the new one brought in by the launcher's own download code,
// twice: as a delta over the old file, and as a first install. Every byte
// nginx served for the new file counts, its index included. Beside them,
// measured in the same run by bench/static_delta_tools.sh on the same
// pairs (<pair>/tools.txt): rsync's literal data and its zstd stream, zsync
// (2 KiB blocks), casync (4 and 8 KiB chunks, zstd), zchunk, and zstd -19
// of the whole new file. Also: publishing speed, and decoding and checking
// the stores against a bare SHA-256 pass over the same bytes.
//   store_bench <cache folder>     (tools/bench.sh store_bench runs it)
// Needs the feed servers of the build tree (tools/bench.sh starts them).
#include "bench_timing.h"
#include "publisher/console_output.h"
#include "publisher/feed_publishing.h"
#include "publisher/release_signing.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "support/test_releases.h"
#include "ui/failure_text.h"
#include "update/core/failure.h"
#include "update/feed/chunk_reuse.h"
#include "update/feed/download.h"
#include "update/feed/https_transport.h"
#include "update/manifest/chunk_codec.h"
#include "update/manifest/chunk_store.h"
#include "update/manifest/file_hash.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using aw::bench::nowMs;
using aw::update::FeedSession;
using aw::update::ManifestFile;

// Handed to both the planning and the download in bringIn; being const, it reads false for the
// whole run.
const std::atomic<bool> idle{false};
// Used in two ways: makeRelease converts the separators for the disk, while publishPair compares
// the string as it stands with the manifest's paths. It must therefore keep its forward slashes.
const std::string kPackPath = "AshgroveWarden/Content/Paks/pack.pak";

// Ends the run with status 1 from any depth. std::exit does not unwind the stack, so the catch
// clauses in main never see it, and [[noreturn]] lets publishPair end on a call to it without a
// return.
[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Reads pairs of a name and a byte count separated by white space, and stops at the first that
// does not parse: "zsync 1200 zchunk x" yields zsync alone. A file that cannot be opened gives an
// empty map, and a repeated name keeps its last count.
std::map<std::string, std::uint64_t> readTools(const std::filesystem::path& file)
{
    std::map<std::string, std::uint64_t> tools;
    std::ifstream in(file);
    std::string name;
    std::uint64_t bytes = 0;
    while (in >> name >> bytes) {
        tools[name] = bytes;
    }
    return tools;
}

// What nginx served for the file after its first `seen` requests.
std::uint64_t servedSince(const aw::test::ServedFeed& feed, const ManifestFile& file, std::size_t seen)
{
    const std::vector<aw::test::ServedRequest> requests = feed.requests();
    std::uint64_t bytes = 0;
    // `seen` is the length of the request list at an earlier moment: with 5 requests then and 9
    // now, entries 5 to 8 are looked at. With nothing new the sum is 0.
    for (std::size_t i = seen; i < requests.size(); ++i) {
        const aw::test::ServedRequest& request = requests[i];
        // A substring match on purpose: the stores and the index are named by the file's hash plus
        // a suffix, so one test catches them and the raw file alike. Whole answers (200) and
        // ranges (206) count; errors and other statuses do not.
        if (request.path.find("/files/" + file.sha256Hex) != std::string::npos &&
            (request.status == 200 || request.status == 206)) {
            bytes += request.bytesSent;
        }
    }
    return bytes;
}

// One row of the printed tables. `size` is the raw new file, `delta` and `first` are bytes served
// with and without the old file at hand, and `publishSeconds` covers the new release only.
struct PairFigures {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t delta = 0;
    std::uint64_t first = 0;
    double publishSeconds = 0;
    std::map<std::string, std::uint64_t> tools;
};

// A release folder holding `content` as the one pack.
void makeRelease(const std::filesystem::path& folder, const std::filesystem::path& content)
{
    // Every pair reuses the same two release folders. Without this, copy_file below would throw on
    // the pack left by the pair before, as it is not told to overwrite.
    std::filesystem::remove_all(folder);
    const std::filesystem::path pack = folder / std::filesystem::path(kPackPath).make_preferred();
    std::filesystem::create_directories(pack.parent_path());
    std::filesystem::copy_file(content, pack);
    // The two launch files every release holds (a few bytes: no store).
    for (const aw::test::ReleaseFiles::value_type& file : aw::test::gameRelease({})) {
        const std::filesystem::path path = folder / std::filesystem::path(file.first).make_preferred();
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the publisher reads the folder.
        std::ofstream(path, std::ios::binary) << file.second;
    }
}

// Publishes old.bin as release 1 and new.bin as release 2 into one feed and returns the manifest's
// entry for the new pack, whose hash and size the rest of the run works from. `seconds` is set
// from the second publish alone; filling the release folder is outside the clock.
ManifestFile publishPair(const std::filesystem::path& feed, const std::filesystem::path& work,
                         const std::filesystem::path& pair, const aw::update::ReleaseKey& key, double& seconds)
{
    makeRelease(work / "old", pair / "old.bin");
    aw::publisher::publishGameRelease(feed.wstring(), (work / "old").wstring(), 1, "1.0", key);
    makeRelease(work / "new", pair / "new.bin");
    const double started = nowMs();
    const aw::publisher::PublishResult result =
        aw::publisher::publishGameRelease(feed.wstring(), (work / "new").wstring(), 2, "2.0", key);
    seconds = (nowMs() - started) / 1000;
    for (const ManifestFile& file : result.manifest.files) {
        if (file.path == kPackPath) {
            return file;
        }
    }
    die("the published release has no pack");
}

// Downloads the file once into `staging` and returns the bytes served for it. The sources decide
// what is measured: the old pack's path makes it a delta, an empty list a first install.
std::uint64_t bringIn(const aw::test::ServedFeed& feed, const ManifestFile& file, const std::filesystem::path& staging,
                      const std::vector<std::wstring>& sources)
{
    const FeedSession session = aw::update::openFeedSession(aw::update::FeedConfig{feed.url(), std::string(144, '0')});
    // Both runs of a pair use the same staging path, so the second must not find the first one's
    // finished file. Removing a path that does not exist is no error.
    std::filesystem::remove(staging);
    // Taken before the planning, so that what planning requests for this file is counted too, and
    // so that the second run on a feed leaves out the first one's requests.
    const std::size_t seen = feed.requests().size();
    // One file is planned, so the one build is moved out of the returned list. This pointer owns
    // it, while options.build only borrows it: it has to live until downloadFile returns.
    const std::unique_ptr<aw::update::ChunkBuild> build =
        std::move(aw::update::planChunkBuilds(session, {&file}, {0}, sources, idle)[0]);
    aw::update::DownloadOptions options;
    options.build = build.get();
    options.useStores = true;
    aw::update::downloadFile(
        session, staging.wstring(), file, idle, [](std::uint64_t) {}, options);
    return servedSince(feed, file, seen);
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// MB/s of decoding a store's frames and checking every chunk's digest, and
// of one SHA-256 pass over the raw file, both from memory.
struct DecodeFigures {
    // Stays 0 when the index lists no solid frames.
    double solid = 0;
    double chunks = 0;
    double sha256 = 0;
};

// Loads everything into memory first, so no disk read falls within a timed part. Then it times
// three passes: the chunk frames one by one, the solid frames, and a plain hash of the raw file.
// All three rates are taken over the raw size, which makes them comparable.
DecodeFigures decodeSpeeds(const std::filesystem::path& files, const ManifestFile& file)
{
    const std::string raw = readAll(files / file.sha256Hex);
    const std::string indexBytes = readAll(files / (file.sha256Hex + std::string(aw::update::kStoreIndexSuffix)));
    const std::optional<aw::update::StoreIndex> index = aw::update::decodeStoreIndex(indexBytes, file.size);
    if (!index) {
        die("the published index does not decode");
    }
    const std::string frames = readAll(files / (file.sha256Hex + std::string(aw::update::kStoreSuffix)));
    const std::string solid = readAll(files / (file.sha256Hex + std::string(aw::update::kSolidStoreSuffix)));
    // For example, a 10 MiB file handled in 50 ms gives 10 / 0.05 = 200.
    const auto mbPerSecond = [&](double ms) { return static_cast<double>(raw.size()) / 1048576.0 / (ms / 1000); };
    DecodeFigures figures;
    // Shared by both decoding passes, each overwriting what came before. make_unique zeroes it, so
    // its memory is first touched here and not inside a timed loop.
    const auto buffer = std::make_unique<unsigned char[]>(aw::update::kMaxSolidFrameBytes);
    // Part of the timed work. A mismatch ends the run, so no speed is printed for bytes that
    // decoded wrongly.
    const auto check = [&](const unsigned char* bytes, std::size_t length, const aw::update::StoreDigest& digest) {
        aw::update::Sha256 hash;
        hash.add(bytes, length);
        if (aw::update::storeDigestOf(hash.finish()) != digest) {
            die("a chunk does not match its digest");
        }
    };
    {
        // The chunk frames need the dictionary carried in the index. The decoder is made before
        // the clock starts, so its set-up is not in the figure.
        std::optional<aw::update::ChunkDecoder> decoder = aw::update::ChunkDecoder::make(index->dictionary);
        const double started = nowMs();
        // The frames lie back to back in index order, so each one's place is the sum of the stored
        // lengths before it: lengths 100 and 80 start at 0 and 100.
        std::size_t at = 0;
        for (const aw::update::StoredChunk& chunk : index->chunks) {
            if (!decoder->decode(std::string_view(frames).substr(at, chunk.storedLength), buffer.get(), chunk.length)) {
                die("a frame does not decode");
            }
            check(buffer.get(), chunk.length, chunk.digest);
            at += chunk.storedLength;
        }
        figures.chunks = mbPerSecond(nowMs() - started);
    }
    if (!index->solidFrames.empty()) {
        // Solid frames are decoded without a dictionary but with a window limit of their own.
        std::optional<aw::update::ChunkDecoder> decoder =
            aw::update::ChunkDecoder::make({}, aw::update::kMaxSolidWindowLog);
        const double started = nowMs();
        std::size_t at = 0;
        std::size_t chunk = 0;
        for (const aw::update::SolidFrame& frame : index->solidFrames) {
            // A solid frame packs several consecutive chunks, and its decoded length is the sum of
            // theirs. Chunks of 10, 20 and 30 bytes make 60, and the loop below checks them at
            // offsets 0, 10 and 30.
            std::size_t length = 0;
            for (std::size_t c = chunk; c < chunk + frame.chunks; ++c) {
                length += index->chunks[c].length;
            }
            if (!decoder->decode(std::string_view(solid).substr(at, frame.storedLength), buffer.get(), length)) {
                die("a solid frame does not decode");
            }
            std::size_t offset = 0;
            for (std::size_t c = chunk; c < chunk + frame.chunks; ++c) {
                check(buffer.get() + offset, index->chunks[c].length, index->chunks[c].digest);
                offset += index->chunks[c].length;
            }
            // `chunk` moves on to the next frame's first chunk and `at` to its first stored byte;
            // the two must advance together.
            chunk += frame.chunks;
            at += frame.storedLength;
        }
        figures.solid = mbPerSecond(nowMs() - started);
    }
    {
        const double started = nowMs();
        aw::update::Sha256 hash;
        hash.add(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
        hash.finish();
        figures.sha256 = mbPerSecond(nowMs() - started);
    }
    return figures;
}

// A zero divisor gives 0, so a row without a reference figure prints 0.000 instead of infinity.
double ratio(std::uint64_t a, std::uint64_t b)
{
    return b == 0 ? 0 : static_cast<double>(a) / static_cast<double>(b);
}

}  // namespace

// Measures every pair first and prints the three tables afterwards. Returns 2 without an argument,
// 1 on a failure and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: store_bench <release pairs folder>\n");
        return 2;
    }
    try {
        const std::filesystem::path cache = std::filesystem::path(argv[1]);
        const aw::test::TempDir work;
        const aw::update::ReleaseKey key = aw::publisher::generateSigningKey();
        std::vector<PairFigures> pairs;
        std::vector<DecodeFigures> speeds;
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : std::filesystem::directory_iterator(cache)) {
            // Only new.bin is looked for. A pair without old.bin makes copy_file throw later and
            // ends the run, while a missing tools.txt just leaves the tools' columns at 0.
            if (entry.is_directory() && std::filesystem::exists(entry.path() / "new.bin")) {
                folders.push_back(entry.path());
            }
        }
        // Directory iteration has no fixed order; sorting keeps the rows in the same order from
        // run to run.
        std::sort(folders.begin(), folders.end());
        for (const std::filesystem::path& pair : folders) {
            // A feed for each pair, since each publishes its packs as releases 1 and 2.
            aw::test::ServedFeed feed;
            PairFigures figures;
            figures.name = pair.filename().string();
            figures.tools = readTools(pair / "tools.txt");
            const ManifestFile file = publishPair(feed.folder(), work / "releases", pair, key, figures.publishSeconds);
            figures.size = file.size;
            const std::filesystem::path install = work / "install";
            std::filesystem::create_directories(install);
            std::filesystem::copy_file(pair / "old.bin", install / "old.pak",
                                       std::filesystem::copy_options::overwrite_existing);
            // The old pack stays in the install folder for both runs; only this one names it as a
            // source.
            figures.delta = bringIn(feed, file, install / "new.part", {(install / "old.pak").wstring()});
            figures.first = bringIn(feed, file, install / "new.part", {});
            // Reads the published files straight from the feed's folder, so it has to run while
            // `feed` is alive. `speeds` and `pairs` grow together, as the last table reads both by
            // the same index.
            speeds.push_back(decodeSpeeds(feed.folder() / "files", file));
            pairs.push_back(figures);
        }

        std::printf("Delta: bytes served for the new file, its index included\n");
        std::printf("  %-12s %12s %12s %12s %12s %12s %12s %12s %8s\n", "pair", "launcher", "rsync-lit", "rsync-z",
                    "zsync", "casync-8k", "casync-4k", "zchunk", "vs best");
        // Slots 0 to 6 follow the printed columns. Slot 7 adds up each pair's best, which may come
        // from different tools: bests of 100 from zsync and 80 from zchunk make 180, though
        // neither tool alone need total that.
        std::uint64_t sums[8] = {};
        for (const PairFigures& p : pairs) {
            const std::uint64_t row[7] = {p.delta,
                                          p.tools.count("rsync-literal") ? p.tools.at("rsync-literal") : 0,
                                          p.tools.count("rsync-z") ? p.tools.at("rsync-z") : 0,
                                          p.tools.count("zsync") ? p.tools.at("zsync") : 0,
                                          p.tools.count("casync-8k") ? p.tools.at("casync-8k") : 0,
                                          p.tools.count("casync-4k") ? p.tools.at("casync-4k") : 0,
                                          p.tools.count("zchunk") ? p.tools.at("zchunk") : 0};
            // Leaves out the two rsync columns. With a launcher figure of 50 and a best of 40 the
            // row ends in 1.250.
            const std::uint64_t best = std::min({row[3], row[4], row[5], row[6]});
            std::printf("  %-12s %12llu %12llu %12llu %12llu %12llu %12llu %12llu %8.3f\n", p.name.c_str(),
                        static_cast<unsigned long long>(row[0]), static_cast<unsigned long long>(row[1]),
                        static_cast<unsigned long long>(row[2]), static_cast<unsigned long long>(row[3]),
                        static_cast<unsigned long long>(row[4]), static_cast<unsigned long long>(row[5]),
                        static_cast<unsigned long long>(row[6]), ratio(row[0], best));
            for (int i = 0; i < 7; ++i) {
                sums[i] += row[i];
            }
            sums[7] += best;
        }
        std::printf("  %-12s %12llu %12llu %12llu %12llu %12llu %12llu %12llu %8.3f\n", "sum",
                    static_cast<unsigned long long>(sums[0]), static_cast<unsigned long long>(sums[1]),
                    static_cast<unsigned long long>(sums[2]), static_cast<unsigned long long>(sums[3]),
                    static_cast<unsigned long long>(sums[4]), static_cast<unsigned long long>(sums[5]),
                    static_cast<unsigned long long>(sums[6]), ratio(sums[0], sums[7]));
        std::printf("  (vs best: the launcher over the fewest bytes of the static-feed tools zsync, casync, zchunk)\n");

        std::printf("\nFirst install: bytes served for the new file, beside zstd -19 of it whole\n");
        std::printf("  %-12s %12s %12s %12s %8s\n", "pair", "size", "launcher", "zstd -19", "ratio");
        std::uint64_t firstSum = 0;
        std::uint64_t zstdSum = 0;
        for (const PairFigures& p : pairs) {
            const std::uint64_t zstd = p.tools.count("zstd-19") ? p.tools.at("zstd-19") : 0;
            std::printf("  %-12s %12llu %12llu %12llu %8.3f\n", p.name.c_str(), static_cast<unsigned long long>(p.size),
                        static_cast<unsigned long long>(p.first), static_cast<unsigned long long>(zstd),
                        ratio(p.first, zstd));
            firstSum += p.first;
            zstdSum += zstd;
        }
        // The size column is left blank here, as sizes are not summed.
        std::printf("  %-12s %12s %12llu %12llu %8.3f\n", "sum", "", static_cast<unsigned long long>(firstSum),
                    static_cast<unsigned long long>(zstdSum), ratio(firstSum, zstdSum));

        std::printf("\nPublishing the new release, and decoding with every chunk checked (MB/s of the file)\n");
        std::printf("  %-12s %10s %10s %12s %12s %12s\n", "pair", "publish s", "MB/s", "solid", "chunks", "sha256");
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const PairFigures& p = pairs[i];
            std::printf("  %-12s %10.1f %10.2f %12.0f %12.0f %12.0f\n", p.name.c_str(), p.publishSeconds,
                        static_cast<double>(p.size) / 1048576.0 / p.publishSeconds, speeds[i].solid, speeds[i].chunks,
                        speeds[i].sha256);
        }
    } catch (const aw::update::Failure& failure) {
        aw::publisher::printErrorLine(aw::failureText(failure));
        return 1;
    } catch (const aw::publisher::PublishError& error) {
        aw::publisher::printErrorLine(error.message);
        return 1;
    } catch (const std::exception& error) {
        // Errors from the throwing filesystem calls above, such as a folder that cannot be listed,
        // arrive here.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
