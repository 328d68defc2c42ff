// Delta downloads (a large file built from the chunks its old file holds,
// the rest fetched by range) against Debian's rsync over the same pairs of
// old and new packs, measured in the same run:
//   - bytes: a pack of 64 MiB and one of 1 GiB, changed by 16 scattered
//     4 KiB overwrites, a 1 MiB insertion and a 100 KiB cut, each alone
//     and all three together, as one release's patch does; every byte
//     nginx served for the new file, its index included, against rsync's
//     literal data for the same pair: for the release with all three,
//     target at most 1.5 times rsync's and at most 10 % of the file (the
//     index, paid once per release, outweighs one small edit alone). A
//     fully changed pack: served over its size,
//     target at most 1.02;
//   - time: staging the 1 GiB pack with the insertion by delta (plan and
//     build, verified) against staging it whole; and the plan's local scan
//     of the old pack against one hashOpenFile pass over it, target about
//     one pass (at most 1.05).
// rsync is a Unix program and this one runs under Wine, so the work is in
// two steps that tools/bench.sh runs with rsync between them:
//   delta_bench pairs <folder>     writes the packs (<size>-old.pak and
//                                  <size>-<change>.pak)
//   delta_bench measure <folder>   reads rsync's figures from
//                                  <folder>\rsync.txt ("<pack> <literal>
//                                  <sent> <received>" a line) and measures
// Needs the feed servers of the build tree (tools/bench.sh starts them).
#include "bench_timing.h"
#include "common/unique_resource.h"
#include "publisher/console_output.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "support/test_releases.h"
#include "support/test_stores.h"
#include "ui/failure_text.h"
#include "update/core/failure.h"
#include "update/feed/chunk_reuse.h"
#include "update/feed/download.h"
#include "update/feed/https_transport.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/file_chunks.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/hex_text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using aw::bench::measureRounds;
using aw::bench::median;
using aw::bench::nowMs;
using aw::update::FeedSession;
using aw::update::ManifestFile;

constexpr std::size_t kBlockBytes = 1048576;
constexpr int kRounds = 3;
const std::atomic<bool> idle{false};

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

struct PackSize {
    const char* name;  // in file names
    const char* label;
    std::uint64_t bytes;
};

constexpr PackSize kSizes[] = {{"64mib", "64 MiB", 64ull << 20}, {"1gib", "1 GiB", 1ull << 30}};

struct Change {
    const char* name;
    const char* label;
};

constexpr Change kChanges[] = {
    {"scattered", "16 scattered 4 KiB overwrites"},
    {"inserted", "1 MiB inserted"},
    {"cut", "100 KiB cut"},
    // A release's patch does all of these to a pack at once.
    {"all", "all three in one release"},
};

// A stretch of a pack: bytes of the old pack from `oldOffset`, or, without
// one, fresh bytes of a generator seeded with `seed`.
struct Piece {
    std::uint64_t length = 0;
    std::optional<std::uint64_t> oldOffset;
    std::uint64_t seed = 0;
};

// One edit of the old pack: at `at`, `removed` old bytes give way to
// `inserted` fresh ones.
struct Edit {
    std::uint64_t at = 0;
    std::uint64_t removed = 0;
    std::uint64_t inserted = 0;
    std::uint64_t seed = 0;
};

std::vector<Edit> editsOf(const char* change, std::uint64_t size)
{
    const Edit insertion{size / 5 * 2 + 12345, 0, 1048576, 200};
    const Edit cut{size / 5 * 3 + 6789, 102400, 0, 0};
    std::vector<Edit> edits;
    if (std::strcmp(change, "scattered") == 0 || std::strcmp(change, "all") == 0) {
        // One overwrite somewhere in each sixteenth, so that no two share a
        // chunk and each costs what a lone edit costs; none near the
        // insertion or the cut, which they join in "all".
        std::mt19937_64 random(size ^ 16);
        const std::uint64_t stretch = size / 16;
        for (std::uint64_t k = 0; k < 16; ++k) {
            std::uint64_t at = k * stretch + random() % (stretch - 4096);
            for (const Edit& other : {insertion, cut}) {
                if (at + 4096 + 262144 > other.at && at < other.at + other.removed + 262144) {
                    at = other.at > k * stretch + 4096 + 262144 ? other.at - 4096 - 262144
                                                                : other.at + other.removed + 262144;
                }
            }
            edits.push_back({at, 4096, 4096, 100 + k});
        }
    }
    if (std::strcmp(change, "inserted") == 0 || std::strcmp(change, "all") == 0) {
        edits.push_back(insertion);
    }
    if (std::strcmp(change, "cut") == 0 || std::strcmp(change, "all") == 0) {
        edits.push_back(cut);
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    return edits;
}

std::vector<Piece> piecesOf(const char* change, std::uint64_t size)
{
    std::vector<Piece> pieces;
    std::uint64_t at = 0;
    for (const Edit& edit : editsOf(change, size)) {
        pieces.push_back({edit.at - at, at});
        if (edit.inserted != 0) {
            pieces.push_back({edit.inserted, std::nullopt, edit.seed});
        }
        at = edit.at + edit.removed;
    }
    pieces.push_back({size - at, at});
    return pieces;
}

// Writes the pieces in blocks, so that a 1 GiB pack never sits in memory.
void writePack(const std::wstring& path, const std::vector<Piece>& pieces, const std::wstring& oldPath = {})
{
    aw::UniqueHandle out(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    aw::UniqueHandle old;
    if (!oldPath.empty()) {
        old.reset(::CreateFileW(oldPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    }
    if (!out || (!oldPath.empty() && !old)) {
        die("cannot open a pack");
    }
    std::vector<unsigned char> block(kBlockBytes);
    for (const Piece& piece : pieces) {
        std::mt19937_64 random(piece.seed);
        if (piece.oldOffset) {
            LARGE_INTEGER to{};
            to.QuadPart = static_cast<LONGLONG>(*piece.oldOffset);
            if (!::SetFilePointerEx(old.get(), to, nullptr, FILE_BEGIN)) {
                die("cannot seek in the old pack");
            }
        }
        for (std::uint64_t left = piece.length; left > 0;) {
            const auto count = static_cast<DWORD>(std::min<std::uint64_t>(block.size(), left));
            if (piece.oldOffset) {
                DWORD read = 0;
                if (!::ReadFile(old.get(), block.data(), count, &read, nullptr) || read != count) {
                    die("cannot read the old pack");
                }
            } else {
                for (DWORD i = 0; i < count; i += 8) {
                    const std::uint64_t word = random();
                    std::memcpy(block.data() + i, &word, std::min<DWORD>(8, count - i));
                }
            }
            DWORD written = 0;
            if (!::WriteFile(out.get(), block.data(), count, &written, nullptr) || written != count) {
                die("cannot write a pack");
            }
            left -= count;
        }
    }
}

std::wstring packPath(const std::wstring& folder, const PackSize& size, const char* what)
{
    return folder + L"\\" + std::filesystem::path(std::string(size.name) + "-" + what + ".pak").wstring();
}

void writePairs(const std::wstring& folder)
{
    std::filesystem::create_directories(folder);
    for (const PackSize& size : kSizes) {
        const std::wstring old = packPath(folder, size, "old");
        writePack(old, {{size.bytes, std::nullopt, size.bytes}});
        for (const Change& change : kChanges) {
            writePack(packPath(folder, size, change.name), piecesOf(change.name, size.bytes), old);
        }
    }
}

struct RsyncFigures {
    std::uint64_t literal = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
};

std::map<std::string, RsyncFigures> readRsyncFigures(const std::wstring& folder)
{
    std::map<std::string, RsyncFigures> figures;
    std::ifstream in(std::filesystem::path(folder) / L"rsync.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        RsyncFigures f;
        if (fields >> name >> f.literal >> f.sent >> f.received) {
            figures[name] = f;
        }
    }
    return figures;
}

// Puts the pack under the feed's "files/" with the index a publisher writes
// beside it, and returns its entry. A hard link, where it can be, keeps a
// 1 GiB copy out of the run.
ManifestFile publish(const aw::test::ServedFeed& feed, const std::wstring& pack, std::size_t* chunks = nullptr)
{
    ManifestFile entry;
    aw::update::StoreIndex index;
    std::string frames;
    {
        const aw::UniqueHandle file = aw::update::openForHashing(pack);
        LARGE_INTEGER size{};
        if (!file || !::GetFileSizeEx(file.get(), &size)) {
            die("cannot open a new pack");
        }
        entry.size = static_cast<std::uint64_t>(size.QuadPart);
        entry.sha256 = aw::update::hashOpenFile(file.get(), idle);
        entry.sha256Hex = aw::update::encodeHex(entry.sha256.data(), entry.sha256.size());
    }
    {
        // The store as a publisher writes it, at a fast level: the bytes
        // served for the packs' random content do not depend on it.
        aw::test::TestStore store = aw::test::storeOf(aw::test::readFile(pack), {}, 1);
        index = std::move(store.index);
        frames = std::move(store.frames);
    }
    if (chunks) {
        *chunks = index.chunks.size();
    }
    const std::filesystem::path files = feed.folder() / L"files";
    std::filesystem::create_directories(files);
    const std::filesystem::path served = files / entry.sha256Hex;
    if (!std::filesystem::exists(served)) {
        std::error_code linkError;
        std::filesystem::create_hard_link(pack, served, linkError);
        if (linkError) {
            std::filesystem::copy_file(pack, served);
        }
    }
    std::ofstream(files / (entry.sha256Hex + std::string(aw::update::kStoreIndexSuffix)), std::ios::binary)
        << aw::update::encodeStoreIndex(index);
    std::ofstream(files / (entry.sha256Hex + std::string(aw::update::kStoreSuffix)), std::ios::binary) << frames;
    return entry;
}

struct Served {
    std::uint64_t file = 0;   // the file's own requests
    std::uint64_t index = 0;  // its index's
    std::uint64_t total() const { return file + index; }
};

// What nginx served for the file after its first `seen` requests (an error
// page is not the file's).
Served servedSince(const aw::test::ServedFeed& feed, const ManifestFile& file, std::size_t seen)
{
    const std::vector<aw::test::ServedRequest> requests = feed.requests();
    const std::string name = "/files/" + file.sha256Hex;
    Served served;
    for (std::size_t i = seen; i < requests.size(); ++i) {
        const aw::test::ServedRequest& request = requests[i];
        if (request.path.find(name) == std::string::npos || (request.status != 200 && request.status != 206)) {
            continue;
        }
        (request.path.ends_with(aw::update::kStoreIndexSuffix) ? served.index : served.file) += request.bytesSent;
    }
    return served;
}

std::unique_ptr<aw::update::ChunkBuild> plan(const FeedSession& session, const ManifestFile& file,
                                             const std::wstring& oldPack)
{
    return std::move(aw::update::planChunkBuilds(session, {&file}, {0}, {oldPack}, idle)[0]);
}

void stage(const FeedSession& session, const std::wstring& staging, const ManifestFile& file,
           const aw::update::ChunkBuild* build)
{
    std::filesystem::remove(staging);
    try {
        aw::update::DownloadOptions options;
        options.build = build;
        aw::update::downloadFile(
            session, staging, file, idle, [](std::uint64_t) {}, options);
    } catch (const aw::update::Failure& failure) {
        aw::publisher::printErrorLine(L"downloadFile failed: " + aw::failureText(failure));
        std::exit(1);
    }
}

// Plans and stages the file as an install job does; what nginx served for it.
Served bringIn(const aw::test::ServedFeed& feed, const FeedSession& session, const std::wstring& staging,
               const ManifestFile& file, const std::wstring& oldPack, bool& built)
{
    const std::size_t seen = feed.requests().size();
    const std::unique_ptr<aw::update::ChunkBuild> build = plan(session, file, oldPack);
    built = build != nullptr;
    stage(session, staging, file, build.get());
    return servedSince(feed, file, seen);
}

const char* verdict(bool met)
{
    return met ? "target met" : "target missed";
}

void measureBytes(const aw::test::ServedFeed& feed, const FeedSession& session, const std::wstring& folder,
                  const std::wstring& staging)
{
    const std::map<std::string, RsyncFigures> rsync = readRsyncFigures(folder);
    std::printf("Bytes served for a changed pack against rsync's literal data for the same pair, each case once\n"
                "(the figures are the same every run). \"served\" is every byte nginx sent for the file, its\n"
                "index included; \"rsync wire\" is all rsync moved both ways, its block signatures included,\n"
                "printed beside the reference, not instead of it\n");
    const auto u = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    for (const PackSize& size : kSizes) {
        const std::wstring old = packPath(folder, size, "old");
        std::printf("  %s pack\n", size.label);
        std::printf("    %-30s %10s %8s %13s %9s %8s %11s %7s\n", "change", "served", "index", "rsync literal",
                    "/ literal", "of file", "rsync wire", "/ wire");
        for (const Change& change : kChanges) {
            std::size_t chunks = 0;
            const ManifestFile file = publish(feed, packPath(folder, size, change.name), &chunks);
            bool built = false;
            const Served served = bringIn(feed, session, staging, file, old, built);
            const auto found = rsync.find(std::string(size.name) + "-" + change.name);
            const double ofFile = 100.0 * static_cast<double>(served.total()) / static_cast<double>(file.size);
            if (found == rsync.end() || found->second.literal == 0) {
                std::printf("    %-30s %10llu %8llu %13s %9s %7.2f%%  (no rsync figures: run through tools/bench.sh)\n",
                            change.label, u(served.total()), u(served.index), "-", "-", ofFile);
                continue;
            }
            const RsyncFigures& r = found->second;
            const double ratio = static_cast<double>(served.total()) / static_cast<double>(r.literal);
            const std::uint64_t wire = r.sent + r.received;
            std::printf("    %-30s %10llu %8llu %13llu %8.2fx %7.2f%% %11llu %6.2fx%s\n", change.label,
                        u(served.total()), u(served.index), u(r.literal), ratio, ofFile, u(wire),
                        static_cast<double>(served.total()) / static_cast<double>(wire),
                        built ? "" : "  (not built: fetched whole)");
            // The targets are the release's: one edit alone is small beside
            // the index, which a release pays once whatever it changes.
            if (std::strcmp(change.name, "all") == 0) {
                std::printf("      at most 1.5x rsync's literal data: %s; at most 10 %% of the file: %s; the file's "
                            "own ranges alone %.2fx literal\n",
                            verdict(ratio <= 1.5), verdict(ofFile <= 10.0),
                            static_cast<double>(served.file) / static_cast<double>(r.literal));
            } else {
                std::printf("      the file's own ranges alone %.2fx literal\n",
                            static_cast<double>(served.file) / static_cast<double>(r.literal));
            }
            std::printf("      %zu chunks of %.1f KiB on average\n", chunks,
                        static_cast<double>(file.size) / static_cast<double>(chunks) / 1024);
        }
        // Nothing of the old pack is in the new one: the file comes whole,
        // and the index is the price of having looked.
        const std::wstring changed = folder + L"\\changed.pak";
        writePack(changed, {{size.bytes, std::nullopt, size.bytes + 1}});
        const ManifestFile file = publish(feed, changed);
        bool built = false;
        const Served served = bringIn(feed, session, staging, file, old, built);
        const double ratio = static_cast<double>(served.total()) / static_cast<double>(file.size);
        std::printf("    %-30s %10llu %8llu   served / size %.4f (at most 1.02: %s)%s\n", "fully changed",
                    u(served.total()), u(served.index), ratio, verdict(ratio <= 1.02),
                    built ? "  (built from chunks)" : "");
        std::filesystem::remove(changed);
        std::filesystem::remove(staging);
    }
}

void measureTimes(const aw::test::ServedFeed& feed, const FeedSession& session, const std::wstring& folder,
                  const std::wstring& staging)
{
    const PackSize& size = kSizes[1];
    const std::wstring old = packPath(folder, size, "old");
    const ManifestFile file = publish(feed, packPath(folder, size, "inserted"));

    // The plan's own index fetch, timed alone so that its local scan is the
    // rest of the plan.
    std::vector<double> planMs;
    std::vector<double> buildMs;
    std::vector<double> fetchMs;
    const auto times = measureRounds(
        {
            [&] {
                const double start = nowMs();
                stage(session, staging, file, nullptr);
                return nowMs() - start;
            },
            [&] {
                const double start = nowMs();
                const std::unique_ptr<aw::update::ChunkBuild> build = plan(session, file, old);
                const double planned = nowMs();
                if (!build) {
                    die("the insertion was not planned as a build");
                }
                stage(session, staging, file, build.get());
                const double end = nowMs();
                planMs.push_back(planned - start);
                buildMs.push_back(end - planned);
                return end - start;
            },
            // The chunker's read of the old pack with nothing looked up: what of
            // the scan is the plan's own bookkeeping.
            [&] {
                const aw::UniqueHandle source = aw::update::openForHashing(old);
                const double start = nowMs();
                aw::update::chunkOpenFile(source.get(), size.bytes, aw::update::kStoreChunking, idle,
                                          [](std::uint64_t, std::uint32_t, const std::array<unsigned char, 32>&) {});
                return nowMs() - start;
            },
            [&] {
                const double start = nowMs();
                if (!aw::update::fetchStoreIndex(session, file, idle)) {
                    die("the feed served no index");
                }
                fetchMs.push_back(nowMs() - start);
                const double hashStart = nowMs();
                const aw::UniqueHandle source = aw::update::openForHashing(old);
                aw::update::hashOpenFile(source.get(), idle);
                return nowMs() - hashStart;
            },
        },
        kRounds);
    std::filesystem::remove(staging);
    const std::vector<double>& wholeMs = times[0];
    const std::vector<double>& deltaMs = times[1];
    const std::vector<double>& chunkerMs = times[2];
    const std::vector<double>& hashMs = times[3];
    std::vector<double> scanMs;
    std::vector<double> chunkerOverHash;
    std::vector<double> deltaOverWhole;
    std::vector<double> scanOverHash;
    for (int i = 0; i < kRounds; ++i) {
        scanMs.push_back(planMs[i] - fetchMs[i]);
        deltaOverWhole.push_back(deltaMs[i] / wholeMs[i]);
        scanOverHash.push_back(scanMs[i] / hashMs[i]);
        chunkerOverHash.push_back(chunkerMs[i] / hashMs[i]);
    }

    std::printf("Staging the 1 GiB pack with 1 MiB inserted, median of %d (loopback nginx; both packs in the\n"
                "page cache, as a second read of an install's files is)\n",
                kRounds);
    std::printf("  %-48s %9.1f ms\n", "whole: downloadFile without a build", median(wholeMs));
    std::printf("  %-48s %9.1f ms\n", "delta: planChunkBuilds + building downloadFile", median(deltaMs));
    std::printf("  %-48s %9.1f ms\n", "  of which the plan", median(planMs));
    std::printf("  %-48s %9.1f ms\n", "  of which the build, verified", median(buildMs));
    std::printf("  (each round, delta / whole:");
    for (int i = 0; i < kRounds; ++i) {
        std::printf(" %.0f/%.0f", deltaMs[i], wholeMs[i]);
    }
    std::printf(" ms)\n");
    std::printf("  ratio delta / whole %5.3f, median of the rounds' ratios\n", median(deltaOverWhole));
    std::printf("  %-48s %9.1f ms\n", "local scan (the plan less its index fetch)", median(scanMs));
    std::printf("  %-48s %9.1f ms\n", "  the index fetch alone", median(fetchMs));
    std::printf("  %-48s %9.1f ms\n", "  chunkOpenFile alone, nothing looked up", median(chunkerMs));
    std::printf("  %-48s %9.1f ms\n", "one hashOpenFile pass over the old pack", median(hashMs));
    const double scanRatio = median(scanOverHash);
    std::printf(
        "  ratio scan / hash pass %5.3f, median of the rounds' ratios (target at most 1.05, about one pass: %s)\n",
        scanRatio, verdict(scanRatio <= 1.05));
    std::printf("  ratio chunkOpenFile alone / hash pass %5.3f, median of the rounds' ratios\n",
                median(chunkerOverHash));
}

int usage()
{
    std::fprintf(stderr, "usage: delta_bench pairs <folder> | measure <folder> [bytes] [times]\n");
    return 2;
}

}  // namespace

// tools/bench.sh runs "pairs", then rsync over them, then "measure". After
// "measure <folder>" only the named parts run, when any are named.
int main(int argc, char** argv)
{
    if (argc < 3) {
        return usage();
    }
    const std::string_view step = argv[1];
    const std::wstring folder = std::filesystem::path(argv[2]).wstring();
    const auto wanted = [&](std::string_view part) {
        return argc < 4 || std::find(argv + 3, argv + argc, part) != argv + argc;
    };
    try {
        if (step == "pairs") {
            const double start = nowMs();
            writePairs(folder);
            std::printf("Wrote the old and new packs in %.1f s\n", (nowMs() - start) / 1000);
            return 0;
        }
        if (step != "measure") {
            return usage();
        }
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        const std::wstring root = std::wstring(temp) + L"aw-delta-bench";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        const std::wstring staging = root + L"\\staged.part";
        {
            aw::test::ServedFeed feed;
            // Only manifests need the key; downloads are judged by their digests.
            const FeedSession session =
                aw::update::openFeedSession(aw::update::FeedConfig{feed.url(), std::string(144, '0')});
            if (wanted("bytes")) {
                measureBytes(feed, session, folder, staging);
            }
            if (wanted("times")) {
                measureTimes(feed, session, folder, staging);
            }
        }
        std::filesystem::remove_all(root);
    } catch (const aw::update::Failure& failure) {
        aw::publisher::printErrorLine(aw::failureText(failure));
        return 1;
    } catch (const aw::update::Interrupted&) {
        std::fprintf(stderr, "interrupted\n");
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
