// Files built from the chunks the install's old files hold and the frames
// of the feed's compressed store, against nginx: every row must end with
// exactly the new file in its staging file, and the bytes nginx served for
// it (its index included) must stay within what the change can cost.
// Hostile and broken indexes and stores may cost one raw download more,
// never a wrong file or a loop.
#include "common/unique_resource.h"
#include "update/feed/chunk_reuse.h"
#include "update/feed/download.h"
#include "update/feed/download_batch.h"
#include "update/feed/https_transport.h"
#include "update/manifest/chunk_codec.h"
#include "update/manifest/chunk_store.h"
#include "update/manifest/file_chunks.h"

#include "support/engine_test_helpers.h"
#include "support/fake_clock.h"
#include "support/feed_server.h"
#include "support/test_releases.h"
#include "support/test_stores.h"
#include "support/test_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace aw::update {
namespace {

using aw::test::faultUrl;
using aw::test::manifestEntry;
using aw::test::packBytes;
using aw::test::readFile;
using aw::test::ServedFeed;
using aw::test::sha256Hex;
using aw::test::TempDir;
using aw::test::writeFile;
using test::thrownFailure;

using aw::test::storeOf;
using aw::test::TestStore;

const std::atomic<bool> idle{false};
// A fetched chunk costs at most its frame: zstd's bound over its length.
const std::uint64_t kMaxChunk = maxFrameBytes(kStoreChunking.maxLength);

FeedSession sessionFor(const std::wstring& url)
{
    return openFeedSession(FeedConfig{url, std::string(144, '0')});
}

// What a scenario's feed holds beside the raw file; "-" for none.
struct StoreBytes {
    std::optional<std::string> index;
    std::optional<std::string> frames;
    std::optional<std::string> solid{};
};

// The old files in an install folder and the new file on the feed with its
// store (the honest one unless `store` says otherwise), brought into a
// staging file there as an install job does: the plan, then the download.
class Scenario {
public:
    Scenario(const std::vector<std::string>& oldFiles, std::string next, const StoreBytes& store = {})
        : next_(std::move(next)), sha_(sha256Hex(next_)), file_(manifestEntry(next_))
    {
        feed_.put("files/" + sha_, next_);
        const TestStore honest = storeOf(next_);
        const std::string indexBytes = store.index.value_or(encodeStoreIndex(honest.index));
        if (indexBytes != "-") {
            feed_.put("files/" + sha_ + ".zidx", indexBytes);
            indexBytes_ = indexBytes.size();
        }
        const std::string frames = store.frames.value_or(honest.frames);
        if (frames != "-") {
            feed_.put("files/" + sha_ + ".zst", frames);
            storeBytes_ = frames.size();
        }
        const std::string solid = store.solid.value_or(honest.solid);
        if (solid != "-") {
            feed_.put("files/" + sha_ + ".zsolid", solid);
            storeBytes_ += solid.size();
        }
        for (std::size_t i = 0; i < oldFiles.size(); ++i) {
            const auto path = install_ / ("old" + std::to_string(i) + ".pak");
            writeFile(path, oldFiles[i]);
            sources_.push_back(path.wstring());
        }
    }

    std::unique_ptr<ChunkBuild> plan(const FeedSession& session) const
    {
        const std::uint64_t staged = std::filesystem::exists(staging()) ? std::filesystem::file_size(staging()) : 0;
        return std::move(planChunkBuilds(session, {&file_}, {staged}, sources_, idle)[0]);
    }

    // Plans and downloads; true when the plan built the file from chunks.
    bool bringIn(
        const std::wstring& url, const std::atomic<bool>& cancelFlag = idle,
        const DownloadProgress& progress = [](std::uint64_t) {}) const
    {
        const FeedSession session = sessionFor(url);
        const std::unique_ptr<ChunkBuild> build = plan(session);
        DownloadOptions options;
        options.build = build.get();
        options.useStores = true;
        downloadFile(session, staging().wstring(), file_, cancelFlag, progress, options);
        return build != nullptr;
    }

    std::filesystem::path staging() const { return install_ / "new.part"; }
    bool stagedIsTheFile() const { return readFile(staging()) == next_; }
    bool stagedStartsTheFile() const
    {
        const std::string staged = readFile(staging());
        return next_.compare(0, staged.size(), staged) == 0;
    }
    const ServedFeed& feed() const { return feed_; }
    const std::string& next() const { return next_; }
    std::uint64_t indexBytes() const { return indexBytes_; }
    std::uint64_t storeBytes() const { return storeBytes_; }

    // What nginx served of the file and its index so far (an error page is
    // not the file's).
    std::uint64_t served() const
    {
        std::uint64_t bytes = 0;
        for (const aw::test::ServedRequest& request : feed_.requests()) {
            if (request.path.find("/files/" + sha_) != std::string::npos &&
                (request.status == 200 || request.status == 206)) {
                bytes += request.bytesSent;
            }
        }
        return bytes;
    }

private:
    ServedFeed feed_;
    TempDir install_;
    std::string next_;
    std::string sha_;
    ManifestFile file_;
    std::vector<std::wstring> sources_;
    std::uint64_t indexBytes_ = 0;
    std::uint64_t storeBytes_ = 0;
};

std::string overwrite(std::string bytes, std::size_t at, std::size_t count, std::uint64_t seed)
{
    bytes.replace(at, count, packBytes(count, seed));
    return bytes;
}

constexpr std::size_t kPack = 4u << 20;

// Words of a small vocabulary in a seeded order: content that compresses,
// as a game's scripts and tables do.
std::string textBytes(std::size_t count, std::uint64_t seed)
{
    static const char* const words[] = {"ash ",   "grove ", "warden ",        "lantern ", "ember ",  "{\"id\": ",
                                        "1024, ", "\n",     "path/to/asset ", "true, ",   "false, ", "0.25, "};
    std::string text;
    text.reserve(count + 16);
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    while (text.size() < count) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        text += words[state % (sizeof words / sizeof words[0])];
    }
    text.resize(count);
    return text;
}

TEST(ChunkBuild, FetchesWhatChangedAndBuildsTheRestFromTheOldFiles)
{
    const std::string old = packBytes(kPack, 1);
    std::string scattered = old;
    for (int i = 0; i < 8; ++i) {
        scattered = overwrite(scattered, 300000 + i * 480000, 4096, 100 + i);
    }
    std::string damaged = old;
    for (int i = 0; i < 3; ++i) {
        damaged[700000 + i * 1200000] ^= 0x5a;
    }
    const std::string next = old.substr(0, 2000000) + packBytes(100 * 1024, 7) + old.substr(2000000);
    const std::string cut = old.substr(0, 1500000) + old.substr(1500000 + 100 * 1024);
    const std::string text = textBytes(kPack, 3);
    // A tenth of it still on disk: its chunks' frames would cost more than
    // the solid store of the whole file.
    // New content three times over, as a pack of assets that share one.
    const std::string shared = packBytes(300 * 1024, 13);
    const std::string repeated = old.substr(0, 2000000) + shared + shared + shared + old.substr(2000000, 1000000);
    const std::string oldText = textBytes(kPack, 4);
    const std::string mostlyNew = oldText.substr(0, kPack / 10) + textBytes(kPack - kPack / 10, 5);
    struct Row {
        const char* name;
        std::vector<std::string> oldFiles;
        std::string next;
        bool planned;
        std::uint64_t maxFileBytes;  // besides the index
    };
    const Row rows[] = {
        {"eight scattered 4 KiB overwrites", {old}, scattered, true, 8 * (4096 + 2 * kMaxChunk)},
        {"100 KiB inserted in the middle", {old}, next, true, 100 * 1024 + 2 * kMaxChunk},
        {"100 KiB cut from the middle", {old}, cut, true, 2 * kMaxChunk},
        {"renamed: the same bytes under another path", {packBytes(kPack, 9), old}, old, true, 0},
        {"an old file damaged in three places", {damaged}, old, true, 3 * 2 * kMaxChunk},
        // Fetched once, copied twice from what the build has written.
        {"new content repeated three times", {old}, repeated, true, shared.size() + 6 * kMaxChunk},
        // Nothing on disk: the solid store in one request.
        {"entirely new", {old}, packBytes(kPack, 11), true, kPack + kPack / 100},
        {"a first install, no old file at all", {}, packBytes(kPack, 12), false, kPack + kPack / 100},
        // The solid store: within a few per cent of the file compressed
        // whole, where chunks compressed alone would cost a fifth more.
        {"a first install of content that compresses",
         {},
         text,
         false,
         aw::test::smallStoreOf(text).size() * 105 / 100},
        {"most of it new, content that compresses", {oldText}, mostlyNew, true, storeOf(mostlyNew).solid.size()},
    };
    for (const Row& row : rows) {
        const Scenario scenario(row.oldFiles, row.next);
        EXPECT_EQ(scenario.bringIn(scenario.feed().url()), row.planned) << row.name;
        EXPECT_TRUE(scenario.stagedIsTheFile()) << row.name;
        EXPECT_LE(scenario.served(), scenario.indexBytes() + row.maxFileBytes) << row.name;
        std::printf("%-45s served %8llu bytes (index %llu) of %zu\n", row.name,
                    static_cast<unsigned long long>(scenario.served()),
                    static_cast<unsigned long long>(scenario.indexBytes()), row.next.size());
    }
}

// The bytes of an index with a header that claims `count` chunks and
// entries of its own.
std::string indexClaiming(std::uint64_t fileSize, std::uint64_t count)
{
    std::string bytes = "AWZINDEX";
    bytes += '\x01';
    bytes += '\x00';
    const auto varint = [&](std::uint64_t value) {
        while (value >= 0x80) {
            bytes += static_cast<char>((value & 0x7F) | 0x80);
            value >>= 7;
        }
        bytes += static_cast<char>(value);
    };
    for (const std::uint64_t value :
         {std::uint64_t{kStoreChunking.minLength}, std::uint64_t{kStoreChunking.averageLength},
          std::uint64_t{kStoreChunking.maxLength}, fileSize, count, std::uint64_t{0}, std::uint64_t{64}}) {
        varint(value);
    }
    bytes += std::string(64, '\x01');
    return bytes;
}

// Each of these indexes and stores must cost no more than themselves and
// one raw download; the file staged is the file either way.
TEST(ChunkBuild, AHostileOrBrokenIndexOrStoreCostsAtMostOneRawDownload)
{
    const std::string old = packBytes(kPack, 21);
    const std::string next = overwrite(old, 1000000, 4096, 22);
    const TestStore honest = storeOf(next);

    StoreIndex wrongDigests = honest.index;
    for (StoredChunk& chunk : wrongDigests.chunks) {
        chunk.digest[0] ^= 1;
    }
    // The old file's own chunks, which it all holds: a build copies the old
    // file whole and fails verification.
    const TestStore lying = storeOf(old);
    StoreIndex shortSum = honest.index;
    shortSum.chunks.back().length -= 1;

    // The chunk the overwrite falls in, the one a build fetches, and where
    // it lies in the file and in the store.
    std::size_t changed = 0;
    std::size_t start = 0;
    std::size_t at = 0;
    while (start + honest.index.chunks[changed].length <= 1000000) {
        start += honest.index.chunks[changed].length;
        at += honest.index.chunks[changed].storedLength;
        ++changed;
    }
    // A frame of that chunk that decodes to a megabyte more than it, the
    // index giving the frame's true length.
    TestStore expanding = honest;
    {
        const StoredChunk& chunk = honest.index.chunks[changed];
        const std::string longer =
            ChunkEncoder(19, {}).encode(next.substr(start, chunk.length) + std::string(1000000, 'x'));
        expanding.frames.replace(at, chunk.storedLength, longer);
        expanding.index.chunks[changed].storedLength = static_cast<std::uint32_t>(longer.size());
    }
    StoreIndex offByOne = honest.index;
    offByOne.chunks[changed].storedLength += 1;
    offByOne.chunks[changed + 1].storedLength -= 1;
    std::string garbage = packBytes(honest.frames.size(), 23);

    struct Row {
        const char* name;
        StoreBytes store;
        bool planned;
    };
    const Row rows[] = {
        {"no index at all", {"-", std::nullopt}, false},
        {"every digest wrong", {encodeStoreIndex(wrongDigests), std::nullopt}, true},
        {"chunks the old file holds, not the new one", {encodeStoreIndex(lying.index), lying.frames}, true},
        {"lengths that do not sum to the file", {encodeStoreIndex(shortSum), std::nullopt}, false},
        {"a chunk count of hundreds of millions", {indexClaiming(kPack, 300000000), std::nullopt}, false},
        {"a body larger than any index of the file",
         {std::string(maxStoreIndexBytes(kPack) + 1, 'x'), std::nullopt},
         false},
        {"not an index", {"<html>not found</html>", std::nullopt}, false},
        {"no store", {std::nullopt, "-"}, true},
        {"a frame that decodes to more than its chunk", {encodeStoreIndex(expanding.index), expanding.frames}, true},
        {"frame lengths off by one", {encodeStoreIndex(offByOne), std::nullopt}, true},
        {"a store cut short", {std::nullopt, honest.frames.substr(0, honest.frames.size() / 2)}, true},
        {"a store of garbage", {std::nullopt, garbage}, true},
    };
    for (const Row& row : rows) {
        const Scenario scenario({old}, next, row.store);
        EXPECT_EQ(scenario.bringIn(scenario.feed().url()), row.planned) << row.name;
        EXPECT_TRUE(scenario.stagedIsTheFile()) << row.name;
        // The index may be fetched twice: by the plan and by a download
        // without a build.
        EXPECT_LE(scenario.served(), 2 * scenario.indexBytes() + scenario.storeBytes() + next.size()) << row.name;
    }
}

// A first install comes from the solid store; one that fails any check
// leaves the file to come raw, once.
TEST(ChunkBuild, AHostileSolidStoreCostsAtMostOneRawDownload)
{
    const std::string next = textBytes(12u << 20, 24);
    const TestStore honest = storeOf(next);
    ASSERT_GE(honest.index.solidFrames.size(), 3u);
    // The second frame decoding to a megabyte more than its chunks.
    TestStore expanding = honest;
    {
        std::size_t start = 0;
        for (std::size_t c = 0; c < honest.index.solidFrames[0].chunks; ++c) {
            start += honest.index.chunks[c].length;
        }
        std::size_t length = 0;
        for (std::size_t c = honest.index.solidFrames[0].chunks;
             c < honest.index.solidFrames[0].chunks + honest.index.solidFrames[1].chunks; ++c) {
            length += honest.index.chunks[c].length;
        }
        const std::string longer = ChunkEncoder(19, {}).encode(next.substr(start, length) + std::string(1000000, 'x'));
        expanding.solid.replace(honest.index.solidFrames[0].storedLength, honest.index.solidFrames[1].storedLength,
                                longer);
        expanding.index.solidFrames[1].storedLength = static_cast<std::uint32_t>(longer.size());
    }
    struct Row {
        const char* name;
        StoreBytes store;
    };
    const Row rows[] = {
        {"no solid store", {std::nullopt, std::nullopt, "-"}},
        {"a solid frame that decodes to more than its chunks",
         {encodeStoreIndex(expanding.index), std::nullopt, expanding.solid}},
        {"a solid store cut short", {std::nullopt, std::nullopt, honest.solid.substr(0, honest.solid.size() / 2)}},
        {"a solid store of garbage", {std::nullopt, std::nullopt, packBytes(honest.solid.size(), 25)}},
    };
    for (const Row& row : rows) {
        const Scenario scenario({}, next, row.store);
        EXPECT_FALSE(scenario.bringIn(scenario.feed().url())) << row.name;
        EXPECT_TRUE(scenario.stagedIsTheFile()) << row.name;
        EXPECT_LE(scenario.served(), scenario.indexBytes() + honest.solid.size() + 1000000 + next.size()) << row.name;
    }
}

// A first install stopped inside the solid store goes on from the chunk it
// stopped in, fetching at most that frame again.
TEST(ChunkBuild, AStoppedFirstInstallGoesOnWithinOneFrame)
{
    const std::string next = textBytes(12u << 20, 26);
    const TestStore store = storeOf(next);
    std::uint32_t largestFrame = 0;
    for (const SolidFrame& frame : store.index.solidFrames) {
        largestFrame = std::max(largestFrame, frame.storedLength);
    }
    const Scenario scenario({}, next);
    std::atomic<bool> cancel{false};
    std::uint64_t stoppedAt = 0;
    EXPECT_THROW(scenario.bringIn(scenario.feed().url(), cancel,
                                  [&](std::uint64_t built) {
                                      if (built >= next.size() / 2 && !cancel.load()) {
                                          stoppedAt = built;
                                          cancel.store(true);
                                      }
                                  }),
                 Interrupted);
    const std::uint64_t staged = std::filesystem::file_size(scenario.staging());
    EXPECT_GE(staged, stoppedAt);
    EXPECT_TRUE(scenario.stagedStartsTheFile());
    EXPECT_FALSE(scenario.bringIn(scenario.feed().url()));
    EXPECT_TRUE(scenario.stagedIsTheFile());
    EXPECT_LE(scenario.served(), 2 * scenario.indexBytes() + store.solid.size() + largestFrame);
    std::printf("solid store %zu bytes, stopped and resumed: %llu served\n", store.solid.size(),
                static_cast<unsigned long long>(scenario.served()));
}

// A small file comes as its store's one frame; a store that is missing or
// does not decode to exactly the file leaves it to come raw, once.
TEST(ChunkBuild, ASmallFileComesAsItsOneFrame)
{
    const std::string content = textBytes(300000, 51);
    const std::string frame = aw::test::smallStoreOf(content);
    struct Row {
        const char* name;
        std::optional<std::string> store;
        std::uint64_t maxServed;
    };
    const Row rows[] = {
        {"the honest frame", frame, frame.size()},
        {"no store", std::nullopt, content.size()},
        {"a frame of more than the file", aw::test::smallStoreOf(content + "x"), frame.size() + content.size() + 64},
        {"a frame of other bytes of the same size", aw::test::smallStoreOf(textBytes(300000, 52)),
         frame.size() + content.size() + 64},
        {"garbage", packBytes(frame.size(), 53), frame.size() + content.size()},
    };
    for (const Row& row : rows) {
        ServedFeed feed;
        const std::string name = "files/" + sha256Hex(content);
        feed.put(name, content);
        if (row.store) {
            feed.put(name + ".zst", *row.store);
        }
        TempDir dir;
        DownloadOptions options;
        options.useStores = true;
        downloadFile(
            sessionFor(feed.url()), (dir / "small.part").wstring(), manifestEntry(content), idle, [](std::uint64_t) {},
            options);
        EXPECT_EQ(readFile(dir / "small.part"), content) << row.name;
        std::uint64_t served = 0;
        for (const aw::test::ServedRequest& request : feed.requests()) {
            served += request.status == 200 ? request.bytesSent : 0;
        }
        EXPECT_LE(served, row.maxServed) << row.name;
    }
}

// A feed of older releases has no stores: the first 404 is the only one a
// batch asks for.
TEST(ChunkBuild, AFeedWithoutStoresIsAskedForOneOnly)
{
    ServedFeed feed;
    TempDir dir;
    std::vector<std::string> contents;
    std::vector<ManifestFile> entries;
    for (int i = 0; i < 6; ++i) {
        contents.push_back(textBytes(20000, 60 + static_cast<std::uint64_t>(i)));
        feed.put("files/" + sha256Hex(contents.back()), contents.back());
        entries.push_back(manifestEntry(contents.back()));
    }
    std::vector<BatchDownload> items;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        items.push_back(
            {(dir / ("f" + std::to_string(i))).wstring(), &entries[i], nullptr, nullptr, std::to_string(i), true});
    }
    // One at a time, so that the first answer is in before the next asks.
    downloadFiles(
        sessionFor(feed.url()), items, idle, [](std::uint64_t, std::uint64_t) {}, 1);
    std::size_t storesAsked = 0;
    for (const aw::test::ServedRequest& request : feed.requests()) {
        storesAsked += request.path.ends_with(".zst") ? 1 : 0;
    }
    EXPECT_EQ(storesAsked, 1u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(readFile(dir / ("f" + std::to_string(i))), contents[i]) << i;
    }
}

// The ranges of a build are judged as a resumed download's range is. The
// plan is made against nginx; the download goes to the fault server, which
// serves the same folder with the file's requests answered its own way.
TEST(ChunkBuild, EveryRangeAnswerIsCheckedExactly)
{
    // A 500 is asked again: at once here, the pauses are the retry tests'.
    aw::test::FakeClockInPlace clock;
    const std::string old = packBytes(kPack, 31);
    const std::string next = overwrite(old, 2000000, 4096, 32);
    enum class Left { BuiltStart, TheFile, Nothing };
    struct Row {
        std::string behaviour;           // of the fault server's feed, for files/<sha>
        std::optional<Failure> refusal;  // none: the file is staged all the same
        Left left;
    };
    const Row rows[] = {
        {"status/500", Failure{FailureKind::FileUnavailable, 0, 500}, Left::BuiltStart},
        // A store served otherwise than asked is left for the raw file,
        // which is judged as any download.
        {"content-range/bytes%200-9%2F10/10", Failure{FailureKind::ResumeRangeInvalid}, Left::BuiltStart},
        {"partial/10", Failure{FailureKind::ResumeRangeInvalid}, Left::BuiltStart},
        // A server without ranges sends the whole store, which is taken as
        // the one whole download, and judged as one.
        {"pass", std::nullopt, Left::TheFile},
        {"status/200", Failure{FailureKind::ServedSizeMismatch}, Left::BuiltStart},
        {"size/" + std::to_string(next.size()), Failure{FailureKind::DownloadDidNotVerify}, Left::Nothing},
    };
    for (const Row& row : rows) {
        const Scenario scenario({old}, next);
        const std::wstring url = faultUrl("feed/" + scenario.feed().folder().filename().string() + "/" + row.behaviour);
        // The plan against nginx, whose index is the honest one.
        const std::unique_ptr<ChunkBuild> build = scenario.plan(sessionFor(scenario.feed().url()));
        ASSERT_TRUE(build) << row.behaviour;
        DownloadOptions options;
        options.build = build.get();
        options.useStores = true;
        EXPECT_EQ(thrownFailure([&] {
                      downloadFile(
                          sessionFor(url), scenario.staging().wstring(), manifestEntry(next), idle,
                          [](std::uint64_t) {}, options);
                  }),
                  row.refusal)
            << row.behaviour;
        switch (row.left) {
        case Left::BuiltStart:
            // What was built before the range failed stays, a start of the file.
            EXPECT_TRUE(scenario.stagedStartsTheFile()) << row.behaviour;
            EXPECT_GT(std::filesystem::file_size(scenario.staging()), 1900000u) << row.behaviour;
            break;
        case Left::TheFile:
            EXPECT_TRUE(scenario.stagedIsTheFile()) << row.behaviour;
            break;
        case Left::Nothing:
            EXPECT_FALSE(std::filesystem::exists(scenario.staging())) << row.behaviour;
            break;
        }
    }
}

// A build stopped halfway goes on from its staging file's size: all it
// costs is the range that was in flight.
TEST(ChunkBuild, AnInterruptedBuildGoesOnFromWhatItBuilt)
{
    const std::string old = packBytes(kPack, 41);
    std::string next = old;
    for (int i = 0; i < 16; ++i) {
        next = overwrite(next, 100000 + i * 250000, 4096, 200 + i);
    }
    const Scenario whole({old}, next);
    ASSERT_TRUE(whole.bringIn(whole.feed().url()));
    const std::uint64_t minimum = whole.served();

    const Scenario stopped({old}, next);
    std::atomic<bool> cancel{false};
    EXPECT_THROW(stopped.bringIn(stopped.feed().url(), cancel,
                                 [&](std::uint64_t built) {
                                     if (built >= next.size() / 2) {
                                         cancel.store(true);
                                     }
                                 }),
                 Interrupted);
    const std::uint64_t staged = std::filesystem::file_size(stopped.staging());
    EXPECT_GE(staged, next.size() / 2);
    EXPECT_LT(staged, next.size());
    EXPECT_TRUE(stopped.stagedStartsTheFile());

    ASSERT_TRUE(stopped.bringIn(stopped.feed().url()));
    EXPECT_TRUE(stopped.stagedIsTheFile());
    // The second plan fetched the index again; one range may be fetched twice.
    EXPECT_LE(stopped.served(), minimum + stopped.indexBytes() + 2 * kMaxChunk);
    std::printf("uninterrupted %llu bytes, interrupted and resumed %llu bytes\n",
                static_cast<unsigned long long>(minimum), static_cast<unsigned long long>(stopped.served()));
}

// Many files' indexes are fetched at once and the old files read once;
// a cancel stops both.
TEST(ChunkBuild, APlanForManyFilesFindsEachOnesChunksAndACancelStopsIt)
{
    const std::string old = packBytes(kPack, 61);
    std::vector<std::string> nexts;
    for (int i = 0; i < 9; ++i) {
        nexts.push_back(overwrite(old, 100000 + static_cast<std::size_t>(i) * 400000, 4096, 62 + i));
    }
    ServedFeed feed;
    std::vector<ManifestFile> entries;
    for (const std::string& next : nexts) {
        aw::test::putWithStore(feed, next);
        entries.push_back(manifestEntry(next));
    }
    TempDir install;
    writeFile(install / "old.pak", old);
    std::vector<const ManifestFile*> files;
    for (const ManifestFile& entry : entries) {
        files.push_back(&entry);
    }
    const std::vector<std::uint64_t> staged(files.size(), 0);
    const FeedSession session = sessionFor(feed.url());
    const auto builds = planChunkBuilds(session, files, staged, {(install / "old.pak").wstring()}, idle);
    for (std::size_t i = 0; i < builds.size(); ++i) {
        ASSERT_TRUE(builds[i]) << i;
        EXPECT_LT(builds[i]->bytesFromFeed(0), 4096u + 2 * kMaxChunk) << i;
    }

    std::atomic<bool> cancelled{true};
    EXPECT_THROW(planChunkBuilds(session, files, staged, {(install / "old.pak").wstring()}, cancelled), Interrupted);
}

// What the plan found in an old file is still there when the build copies
// it: nobody may write the file between the scan and the builds' end.
TEST(ChunkBuild, TheOldFilesStayAsScannedUntilTheBuildsEnd)
{
    const std::string old = packBytes(kPack, 91);
    const Scenario scenario({old}, overwrite(old, 3500000, 4096, 92));
    const auto oldPath = scenario.staging().parent_path() / "old0.pak";
    const auto writable = [&] {
        const aw::UniqueHandle file(::CreateFileW(oldPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
        return static_cast<bool>(file);
    };
    {
        const std::unique_ptr<ChunkBuild> build = scenario.plan(sessionFor(scenario.feed().url()));
        ASSERT_TRUE(build);
        EXPECT_FALSE(writable());
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_TRUE(writable());
}

// A cancel stops the plan however the feed answers for its indexes:
// refused, or late.
TEST(ChunkBuild, ACancelStopsThePlanWhateverTheIndexesAnswer)
{
    TempDir install;
    writeFile(install / "old.pak", packBytes(kPack, 81));
    std::vector<ManifestFile> entries;
    for (int i = 0; i < 16; ++i) {
        entries.push_back(manifestEntry(kPack, std::string(63, 'a') + static_cast<char>('a' + i)));
    }
    std::vector<const ManifestFile*> files;
    for (const ManifestFile& entry : entries) {
        files.push_back(&entry);
    }
    const std::vector<std::uint64_t> staged(files.size(), 0);
    for (const std::string& behaviour : {std::string("status/404"), std::string("late/1500/status/404")}) {
        std::atomic<bool> cancelled{true};
        const ULONGLONG started = ::GetTickCount64();
        EXPECT_THROW(planChunkBuilds(sessionFor(faultUrl(behaviour)), files, staged, {(install / "old.pak").wstring()},
                                     cancelled),
                     Interrupted)
            << behaviour;
        EXPECT_LT(::GetTickCount64() - started, 1000u) << behaviour;
    }
}

// A feed that breaks the connection on the first indexes is not asked for
// the others: the downloads that follow say what is wrong.
TEST(ChunkBuild, AFeedInTroubleIsNotAskedForEveryIndex)
{
    TempDir install;
    writeFile(install / "old.pak", packBytes(kPack, 82));
    std::vector<ManifestFile> entries;
    for (int i = 0; i < 16; ++i) {
        entries.push_back(manifestEntry(kPack, std::string(63, 'b') + static_cast<char>('a' + i)));
    }
    std::vector<const ManifestFile*> files;
    for (const ManifestFile& entry : entries) {
        files.push_back(&entry);
    }
    const std::size_t before = aw::test::faultRequests().size();
    const auto builds =
        planChunkBuilds(sessionFor(faultUrl("hangup")), files, std::vector<std::uint64_t>(files.size(), 0),
                        {(install / "old.pak").wstring()}, idle);
    for (const auto& build : builds) {
        EXPECT_FALSE(build);
    }
    EXPECT_LE(aw::test::faultRequests().size() - before, kParallelTransfers);
}

TEST(ChunkBuild, AnIndexThatNeverEndsIsNotReadToItsEnd)
{
    const ManifestFile file = manifestEntry(kPack, std::string(64, 'a'));
    for (const std::string& behaviour :
         {std::string("endless"), "chunked/" + std::to_string(maxStoreIndexBytes(kPack) + 1),
          "size/" + std::to_string(maxStoreIndexBytes(kPack) + 1), std::string("status/500")}) {
        EXPECT_FALSE(fetchStoreIndex(sessionFor(faultUrl(behaviour)), file, idle)) << behaviour;
    }
}

}  // namespace
}  // namespace aw::update
