/*
 * Files are cut into chunks whose ends depend on their content, and an index lists the length and
 * short digest of each chunk; both are tested here. RawIndex writes index bytes by hand to check
 * the encoder and to feed the decoder broken input. referenceCuts cuts a file in memory with
 * nextChunkLength, and its result is the yardstick for chunkOpenFile and indexOpenFile, which read
 * from disk through a limited buffer. Further tests check the bounds of the lengths, how few
 * chunks an edit changes, and cancelling.
 */
#include "update/manifest/chunk_index.h"

#include "support/engine_test_helpers.h"
#include "support/temp_dir.h"
#include "support/test_releases.h"
#include "update/manifest/file_chunks.h"
#include "update/manifest/file_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace aw::update {
namespace {

using aw::test::packBytes;
using aw::test::TempDir;

constexpr std::size_t kMiB = 1048576;

// A chunk where it lies; what the sink of chunkOpenFile is told.
struct Cut {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    ChunkDigest digest{};

    // Compares the digest as well, so equal cuts mean the same bytes in the same place and not
    // just the same lengths.
    friend bool operator==(const Cut&, const Cut&) = default;
};

// GoogleTest finds this by its name when it prints a failed comparison. The digest isn't printed,
// so two cuts that look alike in the output differ in content.
void PrintTo(const Cut& cut, std::ostream* out)
{
    *out << "{" << cut.offset << ", " << cut.length << "}";
}

// The cuts as the index's own description says them: nextChunkLength over
// the whole file in memory, and a hash object of its own for each chunk,
// so a reusable hash that did not start afresh would show.
std::vector<Cut> referenceCuts(std::string_view bytes, const ChunkParameters& parameters)
{
    std::vector<Cut> cuts;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length =
            nextChunkLength(reinterpret_cast<const unsigned char*>(bytes.data()) + at, bytes.size() - at, parameters);
        // A length of 0 would leave the position where it is and the loop would run for ever, so
        // it is reported and the cutting stops.
        if (length == 0) {
            ADD_FAILURE() << "an empty chunk at " << at;
            break;
        }
        Sha256 fresh;
        fresh.add(bytes.substr(at, length));
        const auto digest = fresh.finish();
        Cut cut{at, static_cast<std::uint32_t>(length), {}};
        // Copies only as many bytes as a chunk digest holds, the first 8 of the 32 of SHA-256.
        std::memcpy(cut.digest.data(), digest.data(), cut.digest.size());
        cuts.push_back(cut);
        at += length;
    }
    return cuts;
}

// Appends the lowest bytes of the value, the least significant first: 105636 is 0x19CA4 and
// becomes A4 9C 01 00 in four bytes.
void putLittleEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The index's bytes written field by field, apart from encodeChunkIndex, so
// that each field can be made wrong on its own.
struct RawIndex {
    std::string magic = "AWCHUNKS";
    std::uint32_t version = 1;
    ChunkParameters parameters = kDefaultChunking;
    std::uint64_t fileSize = 0;
    // Set on its own to make the header's count disagree with the entries that follow.
    std::optional<std::uint32_t> count;  // the number of lengths unless set
    std::vector<std::uint32_t> lengths;
    std::string trailing;

    // The header takes 8 + 4 + 3 * 4 + 8 + 4 = 36 bytes and an entry 4 + 8 = 12, so the three
    // chunks of validRaw give 72 bytes.
    std::string bytes() const
    {
        std::string out = magic;
        putLittleEndian(out, version, 4);
        putLittleEndian(out, parameters.minLength, 4);
        putLittleEndian(out, parameters.averageLength, 4);
        putLittleEndian(out, parameters.maxLength, 4);
        putLittleEndian(out, fileSize, 8);
        putLittleEndian(out, count.value_or(static_cast<std::uint32_t>(lengths.size())), 4);
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            putLittleEndian(out, lengths[i], 4);
            // A digest is one byte repeated, A0 for the first entry, A1 for the second. indexOf
            // fills its digests by the same rule, and the two have to stay in step.
            out.append(8, static_cast<char>(0xA0 + i));
        }
        return out + trailing;
    }
};

// Three chunks of a 105,636-byte file: one of the maximum, one between
// the bounds, and a short last one.
RawIndex validRaw()
{
    RawIndex raw;
    raw.lengths = {65536, 40000, 100};
    raw.fileSize = 105636;
    return raw;
}

// The same index as the type the encoder takes. Magic, version, count and trailing bytes have no
// counterpart there, so only an unbroken RawIndex can be compared with it.
ChunkIndex indexOf(const RawIndex& raw)
{
    ChunkIndex index;
    index.parameters = raw.parameters;
    index.fileSize = raw.fileSize;
    for (std::size_t i = 0; i < raw.lengths.size(); ++i) {
        Chunk chunk{raw.lengths[i], {}};
        chunk.digest.fill(static_cast<unsigned char>(0xA0 + i));
        index.chunks.push_back(chunk);
    }
    return index;
}

TEST(ChunkIndex, EncodesEveryFieldLittleEndianAndDecodesBack)
{
    // The parameters lie on the outermost bounds allowed, and the chunks have the longest length,
    // the shortest, and a single byte, which only the last chunk may have.
    RawIndex edges;
    edges.parameters = {kMinChunkLengthFloor, 524288, kMaxChunkLengthCeiling};
    edges.lengths = {kMaxChunkLengthCeiling, kMinChunkLengthFloor, 1};
    edges.fileSize = kMaxChunkLengthCeiling + kMinChunkLengthFloor + 1;
    for (const RawIndex& raw : {validRaw(), edges}) {
        const ChunkIndex index = indexOf(raw);
        const std::string bytes = encodeChunkIndex(index);
        EXPECT_EQ(bytes, raw.bytes());
        EXPECT_EQ(bytes.size(), kChunkIndexHeaderBytes + raw.lengths.size() * kChunkIndexEntryBytes);
        EXPECT_EQ(decodeChunkIndex(bytes, raw.fileSize), index);
    }
}

// Each case spoils one thing in an index that is otherwise good, or asks for another file size
// than the index was made for. The decoder has to answer with no index.
TEST(ChunkIndex, RefusesEveryMalformedIndex)
{
    const RawIndex base = validRaw();
    // If the unchanged index were refused, all the cases below would pass without showing
    // anything.
    ASSERT_TRUE(decodeChunkIndex(base.bytes(), base.fileSize));
    struct Case {
        const char* what;
        std::function<void(RawIndex&)> change;
        // The size the decoder is told the file has, which is separate from the size written in
        // the header.
        std::uint64_t fileSize = 105636;
    };
    const Case cases[] = {
        {"another magic", [](RawIndex& r) { r.magic[7] = 'Z'; }},
        {"version 0", [](RawIndex& r) { r.version = 0; }},
        {"version 2", [](RawIndex& r) { r.version = 2; }},
        {"minimum below the floor", [](RawIndex& r) { r.parameters.minLength = kMinChunkLengthFloor - 1; }},
        {"maximum above the ceiling", [](RawIndex& r) { r.parameters.maxLength = kMaxChunkLengthCeiling + 1; }},
        {"minimum equal to the average", [](RawIndex& r) { r.parameters.minLength = 16384; }},
        {"minimum above the average",
         [](RawIndex& r) {
             // The chunk of 40000 bytes still lies between 32768 and 65536, so the order of the
             // parameters is the only thing wrong.
             r.parameters = {32768, 16384, 65536};
         }},
        {"average equal to the maximum",
         [](RawIndex& r) {
             r.parameters = {4096, 65536, 65536};
         }},
        {"average not a power of two", [](RawIndex& r) { r.parameters.averageLength = 16385; }},
        {"all three zero", [](RawIndex& r) { r.parameters = {}; }},
        {"the index of a larger file", [](RawIndex&) {}, 105637},
        {"the index of a smaller file", [](RawIndex&) {}, 105635},
        {"a header's file size that is not the file's", [](RawIndex& r) { r.fileSize = 105637; }},
        {"no chunks", [](RawIndex& r) { r.lengths.clear(); }},
        {"no chunks for an empty file",
         [](RawIndex& r) {
             // Header, count and file size agree on 0 here, and it is still refused: an empty file
             // has no valid index.
             r.fileSize = 0;
             r.lengths.clear();
         },
         0},
        {"count 0 before the entries", [](RawIndex& r) { r.count = 0; }},
        {"count one more than the entries", [](RawIndex& r) { r.count = 4; }},
        {"count one fewer than the entries", [](RawIndex& r) { r.count = 2; }},
        {"part of one more entry", [](RawIndex& r) { r.trailing = "xxxxxxxxxxx"; }},
        {"a byte after the last entry", [](RawIndex& r) { r.trailing = "x"; }},
        {"a last chunk of 0 bytes",
         [](RawIndex& r) {
             // The lengths still add up to 105636, as they do in the next four cases. With a wrong
             // sum the index would be refused for that, and the rule meant here would go untested.
             r.lengths = {65536, 40100, 0};
         }},
        {"a first chunk of 0 bytes",
         [](RawIndex& r) {
             r.lengths = {0, 65536, 40100};
         }},
        {"a chunk over the maximum",
         [](RawIndex& r) {
             r.lengths = {65537, 39999, 100};
         }},
        {"a last chunk over the maximum",
         [](RawIndex& r) {
             r.lengths = {40000, 65636};
         }},
        {"a chunk before the last under the minimum",
         [](RawIndex& r) {
             // 4095 is one less than the default minimum of 4096. The last chunk alone may be
             // shorter than that.
             r.lengths = {65536, 4095, 36005};
         }},
        {"lengths summing to less", [](RawIndex& r) { r.lengths.back() = 99; }},
        {"lengths summing to more", [](RawIndex& r) { r.lengths.back() = 101; }},
        {"longer than maxChunkIndexBytes",
         [](RawIndex& r) {
             // A file can have at most one chunk per minimum length begun. The division rounds
             // down and 2 is added, which gives at least one entry more than that.
             r.parameters.minLength = kMinChunkLengthFloor;
             r.lengths.assign(105636 / kMinChunkLengthFloor + 2, 1);
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy each time, so that one case's damage doesn't carry over into the next.
        RawIndex raw = base;
        c.change(raw);
        const std::string bytes = raw.bytes();
        EXPECT_FALSE(decodeChunkIndex(bytes, c.fileSize)) << c.what;
    }
    // Every index cut short is refused, whatever field the cut falls in.
    const std::string whole = base.bytes();
    // Runs from no bytes to one byte short of the whole, 0 to 71 for this index.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        EXPECT_FALSE(decodeChunkIndex(std::string_view(whole).substr(0, length), base.fileSize)) << length;
    }
}

// The bound is what a reader may stop at without looking further: the
// densest index the parameters' bounds allow reaches it exactly.
TEST(ChunkIndex, TheDensestValidIndexFitsItsBoundExactly)
{
    for (const std::uint64_t blocks : {1u, 2u, 511u}) {
        RawIndex raw;
        raw.parameters = {kMinChunkLengthFloor, 4096, 8192};
        raw.lengths.assign(blocks, kMinChunkLengthFloor);
        // The single byte after the full blocks costs an entry of its own. With one block that
        // makes two entries and 36 + 24 = 60 bytes, with 511 blocks 512 entries and 6180 bytes.
        raw.lengths.push_back(1);
        raw.fileSize = blocks * kMinChunkLengthFloor + 1;
        const std::string bytes = raw.bytes();
        EXPECT_EQ(bytes.size(), maxChunkIndexBytes(raw.fileSize));
        EXPECT_TRUE(decodeChunkIndex(bytes, raw.fileSize)) << blocks;
    }
}

struct Properties {
    ChunkParameters parameters;
    std::size_t size;
    std::uint64_t seed;
};

// The cutter has to give the same cuts for the same bytes, keep its bounds and leave no byte out.
// The inputs come from fixed seeds, so the averages checked at the end don't vary from run to run.
TEST(NextChunkLength, CutsDeterministicallyWithinTheBoundsAndNearTheAverage)
{
    const Properties cases[] = {
        {kDefaultChunking, 8 * kMiB, 1},
        {kDefaultChunking, 8 * kMiB + 4097, 2},
        {{kMinChunkLengthFloor, 8192, 32768}, 4 * kMiB, 3},
        {{8192, 65536, 262144}, 16 * kMiB, 4},
    };
    for (const Properties& c : cases) {
        const std::string bytes = packBytes(c.size, c.seed);
        const std::vector<Cut> cuts = referenceCuts(bytes, c.parameters);
        EXPECT_EQ(referenceCuts(bytes, c.parameters), cuts);
        ASSERT_FALSE(cuts.empty());
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_LE(cuts[i].length, c.parameters.maxLength) << i;
            // The last chunk ends where the file does and may be shorter than the minimum.
            if (i + 1 < cuts.size()) {
                EXPECT_GE(cuts[i].length, c.parameters.minLength) << i;
            }
            total += cuts[i].length;
        }
        EXPECT_EQ(total, c.size);
        // Measured on these inputs: 1.10 to 1.15 times the average (18,766
        // and 18,405 bytes for the default), the minimum skipped before
        // every chunk pushing it above.
        const double mean = static_cast<double>(c.size) / static_cast<double>(cuts.size());
        const double ratio = mean / c.parameters.averageLength;
        // The limits leave room around the measured 1.10 to 1.15, so they catch a cutter whose
        // average is clearly off, not a small shift.
        EXPECT_GT(ratio, 0.9) << mean;
        EXPECT_LT(ratio, 1.35) << mean;
    }
}

// In a run of one repeated byte the cutter finds no place to cut and goes on to the maximum. That
// keeps the cuts of empty regions predictable and the chunks bounded.
TEST(NextChunkLength, CutsBytesWithoutContentAtTheMaximum)
{
    for (const ChunkParameters& parameters :
         {kDefaultChunking, ChunkParameters{kMinChunkLengthFloor, 4096, kMaxChunkLengthCeiling}}) {
        for (const char fill : {'\0', '\xFF'}) {
            const std::string bytes(3 * kMiB + 5, fill);
            const std::vector<Cut> cuts = referenceCuts(bytes, parameters);
            // The extra 5 bytes leave a remainder, hence the one chunk more. At a maximum of
            // 65536, 3145733 bytes give 48 full chunks and a last one of 5 bytes.
            ASSERT_EQ(cuts.size(), bytes.size() / parameters.maxLength + 1);
            for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
                EXPECT_EQ(cuts[i].length, parameters.maxLength);
            }
            EXPECT_EQ(cuts.back().length, bytes.size() % parameters.maxLength);
        }
    }
}

// One edit in the middle of a file: the chunks of the edited file that are
// neither among the unchanged chunks before the edit nor among those after
// it, not counting chunks wholly made of inserted or overwritten bytes.
struct EditOutcome {
    // The larger of the counts from the old and the new file, as compareCuts works it out.
    std::size_t changed = 0;
    bool keptEveryChunkBefore = false;
};

// Counts the chunks from first up to end that don't lie wholly inside the region. A chunk that
// reaches over either edge counts, since it also holds bytes the edit didn't touch: with a region
// from 1000 to 5000, one from 900 to 5000 is counted and one from 1000 to 5000 is not.
std::size_t changedOutside(const std::vector<Cut>& cuts, std::size_t first, std::size_t end, std::size_t regionStart,
                           std::size_t regionEnd)
{
    std::size_t changed = 0;
    for (std::size_t i = first; i < end; ++i) {
        const bool inside = cuts[i].offset >= regionStart && cuts[i].offset + cuts[i].length <= regionEnd;
        changed += inside ? 0 : 1;
    }
    return changed;
}

// Cuts both versions and strips the chunks they share at the start and at the end. What is left in
// the middle is the work of the edit, apart from chunks made only of removed or inserted bytes.
EditOutcome compareCuts(const std::string& before, const std::string& after, std::size_t at, std::size_t removed,
                        std::size_t inserted)
{
    const std::vector<Cut> old = referenceCuts(before, kDefaultChunking);
    const std::vector<Cut> now = referenceCuts(after, kDefaultChunking);
    // The offset is left out on purpose: an insertion moves all that follows it, and a moved chunk
    // with the same bytes still counts as unchanged.
    const auto same = [](const Cut& a, const Cut& b) { return a.length == b.length && a.digest == b.digest; };
    std::size_t prefix = 0;
    while (prefix < old.size() && prefix < now.size() && same(old[prefix], now[prefix])) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // Stops at the prefix, so that no chunk is counted as unchanged from both ends when the
    // versions have much in common.
    while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
           same(old[old.size() - 1 - suffix], now[now.size() - 1 - suffix])) {
        ++suffix;
    }
    EditOutcome outcome;
    // A cut is decided by the bytes up to it: whatever ends before the edit
    // must come out exactly as it was.
    outcome.keptEveryChunkBefore = prefix == old.size() || old[prefix].offset + old[prefix].length > at;
    // The old file leaves out the region removed and the new one the region inserted. The worse of
    // the two counts is taken.
    outcome.changed = std::max(changedOutside(old, prefix, old.size() - suffix, at, at + removed),
                               changedOutside(now, prefix, now.size() - suffix, at, at + inserted));
    return outcome;
}

TEST(NextChunkLength, AnEditChangesOnlyTheChunksAroundIt)
{
    // After an edit the cutter falls back on the old cuts only once a chunk
    // starts on one, and a chunk started a little earlier than before meets
    // the looser mask sooner, so now and then it takes several chunks.
    // Measured on these 12 seeds, the median changed chunks: 3, 1, 1 and 2
    // in the order below, the worst 6, 1, 9 and 8; over 300 seeds of a
    // similar setup the worst was 10, 7, 10 and 9.
    struct Edit {
        const char* what;
        std::size_t removed;
        std::size_t inserted;
        std::size_t medianChanged;
    };
    // The last number is the highest median allowed. It is the measured one for the insertions and
    // one more for the overwriting and the cut.
    const Edit edits[] = {
        {"insert 1 MiB", 0, kMiB, 3},
        {"insert 100 bytes", 0, 100, 1},
        {"overwrite 4 KiB", 4096, 4096, 2},
        {"cut 100 KiB", 102400, 0, 3},
    };
    constexpr std::size_t kWorstChanged = 10;
    for (const Edit& edit : edits) {
        std::vector<std::size_t> changed;
        for (std::uint64_t seed = 1; seed <= 12; ++seed) {
            const std::string before = packBytes(2 * kMiB, seed);
            // The place moves with the seed and stays off round offsets: seed 1 edits at 1049583.
            const std::size_t at = kMiB + 1000 * static_cast<std::size_t>(seed) + 7;
            // An overwrite is a removal and an insertion of the same length. The new bytes come
            // from a seed 1000 higher, so they don't repeat the file's own.
            const std::string after =
                before.substr(0, at) + packBytes(edit.inserted, seed + 1000) + before.substr(at + edit.removed);
            const EditOutcome outcome = compareCuts(before, after, at, edit.removed, edit.inserted);
            EXPECT_TRUE(outcome.keptEveryChunkBefore) << edit.what << ", seed " << seed;
            EXPECT_LE(outcome.changed, kWorstChanged) << edit.what << ", seed " << seed;
            changed.push_back(outcome.changed);
        }
        std::sort(changed.begin(), changed.end());
        // With 12 sorted results this is the seventh, the upper of the two in the middle.
        EXPECT_LE(changed[changed.size() / 2], edit.medianChanged) << edit.what;
    }
}

// Files on disk, cut by chunkOpenFile: exactly the reference's cuts.
class ChunkFile : public ::testing::Test {
protected:
    // Numbers the files, so that a test can write several without one replacing another.
    std::wstring write(const std::string& bytes)
    {
        const std::filesystem::path path = dir_ / (L"file" + std::to_wstring(++files_));
        aw::test::writeFile(path, bytes);
        return path.wstring();
    }

    static std::vector<Cut> cutFile(const std::wstring& path, std::uint64_t size, const ChunkParameters& parameters,
                                    const std::atomic<bool>& cancel)
    {
        const aw::UniqueHandle file = openForHashing(path);
        // ASSERT_TRUE can't be used here, because it returns nothing and this function returns a
        // value.
        EXPECT_TRUE(file);
        std::vector<Cut> cuts;
        chunkOpenFile(file.get(), size, parameters, cancel,
                      [&](std::uint64_t offset, std::uint32_t length, const std::array<unsigned char, 32>& sha256) {
                          cuts.push_back(Cut{offset, length, chunkDigestOf(sha256)});
                      });
        return cuts;
    }

    TempDir dir_;
    int files_ = 0;
    // The cancel flag for runs that are to reach their end. It is const, so no test can set it by
    // mistake for the ones that follow.
    const std::atomic<bool> idle_{false};
};

TEST_F(ChunkFile, ChunkDigestIsTheStartOfTheSha256)
{
    // SHA-256("abc") begins ba7816bf 8f01cfea.
    const ChunkDigest expected{0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA};
    EXPECT_EQ(chunkDigestOf(reinterpret_cast<const unsigned char*>("abc"), 3), expected);
}

// Reading in pieces must not show in the result. A chunk can begin in one read and end in the
// next, so the sizes lie just below, on and just above a chunk's bounds and the buffer's, where a
// mistake in carrying the rest over would move a cut.
TEST_F(ChunkFile, CutsFilesAroundEveryReadAndChunkBoundaryAsTheReferenceDoes)
{
    const ChunkParameters widest{kMinChunkLengthFloor, 65536, kMaxChunkLengthCeiling};
    const std::size_t max = kDefaultChunking.maxLength;
    // A carried-over tail plus one read is kHashBufferBytes + max.
    struct Case {
        ChunkParameters parameters;
        std::size_t size;
        bool zeros;
    };
    const Case cases[] = {
        {kDefaultChunking, 0, false},
        {kDefaultChunking, 1, false},
        {kDefaultChunking, kDefaultChunking.minLength - 1, false},
        {kDefaultChunking, kDefaultChunking.minLength + 1, false},
        {kDefaultChunking, max, false},
        {kDefaultChunking, max + 1, false},
        {kDefaultChunking, kHashBufferBytes, false},
        {kDefaultChunking, kHashBufferBytes + max - 1, false},
        {kDefaultChunking, kHashBufferBytes + max, false},
        {kDefaultChunking, kHashBufferBytes + max + 1, false},
        {kDefaultChunking, 5 * kMiB + 12345, false},
        // Chunks of the maximum fill the buffer exactly: nothing is carried.
        {kDefaultChunking, 3 * kMiB, true},
        {kDefaultChunking, kHashBufferBytes + max + 1, true},
        {widest, 3 * kMiB + 1, true},
        {widest, 2 * kMiB + 3, false},
    };
    for (const Case& c : cases) {
        // The size doubles as the seed, so a case has the same bytes in each run.
        const std::string bytes = c.zeros ? std::string(c.size, '\0') : packBytes(c.size, c.size);
        const std::wstring path = write(bytes);
        const std::vector<Cut> expected = referenceCuts(bytes, c.parameters);
        EXPECT_EQ(cutFile(path, c.size, c.parameters, idle_), expected) << c.size << (c.zeros ? " zeros" : "");

        const aw::UniqueHandle file = openForHashing(path);
        const ChunkIndex index = indexOpenFile(file.get(), c.size, c.parameters, idle_);
        EXPECT_EQ(index.fileSize, c.size);
        // The loop below reads both lists by one index, so a difference in their sizes has to end
        // the test here.
        ASSERT_EQ(index.chunks.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(index.chunks[i], (Chunk{expected[i].length, expected[i].digest})) << c.size << ", " << i;
        }
        // The decoder refuses an index without chunks, so an empty file can't make the round trip.
        if (c.size > 0) {
            EXPECT_EQ(decodeChunkIndex(encodeChunkIndex(index), c.size), index) << c.size;
        }
    }
}

// The size passed in is an upper limit and not a promise. Asked for 300000 bytes too many, the
// cutter ends with the file; asked for 70000 too few, it ends there, and its last chunk is cut as
// if the file did.
TEST_F(ChunkFile, CutsOnlyTheBytesThatAreThereAndNoMoreThanAskedFor)
{
    const std::string bytes = packBytes(kHashBufferBytes + 5000, 77);
    const std::wstring path = write(bytes);
    EXPECT_EQ(cutFile(path, bytes.size() + 300000, kDefaultChunking, idle_), referenceCuts(bytes, kDefaultChunking));
    const std::size_t asked = bytes.size() - 70000;
    EXPECT_EQ(cutFile(path, asked, kDefaultChunking, idle_),
              referenceCuts(std::string_view(bytes).substr(0, asked), kDefaultChunking));
}

TEST_F(ChunkFile, ACancelRequestStopsBeforeTheNextRead)
{
    const std::string bytes = packBytes(8 * kMiB, 99);
    const std::wstring path = write(bytes);

    // Set before the start, so the cutter has to stop without reporting a single chunk.
    const std::atomic<bool> cancelled{true};
    std::size_t told = 0;
    {
        const aw::UniqueHandle file = openForHashing(path);
        EXPECT_THROW(chunkOpenFile(file.get(), bytes.size(), kDefaultChunking, cancelled,
                                   [&](std::uint64_t, std::uint32_t, const std::array<unsigned char, 32>&) { ++told; }),
                     Interrupted);
        EXPECT_EQ(told, 0u);
    }

    std::atomic<bool> cancel{false};
    std::uint64_t end = 0;
    const aw::UniqueHandle file = openForHashing(path);
    EXPECT_THROW(chunkOpenFile(file.get(), bytes.size(), kDefaultChunking, cancel,
                               [&](std::uint64_t offset, std::uint32_t length, const std::array<unsigned char, 32>&) {
                                   // The request comes from inside the sink, at the first chunk
                                   // told, while bytes already read are still being cut. Later
                                   // calls move the end on, so it holds that of the last chunk
                                   // told.
                                   cancel = true;
                                   end = offset + length;
                               }),
                 Interrupted);
    // The chunks of the bytes already read may still be told, none of
    // another read.
    EXPECT_GT(end, 0u);
    // One full buffer plus a carried-over rest of at most one maximum chunk is the most that can
    // be in memory. An end beyond that would mean that another read took place after the request.
    EXPECT_LE(end, kHashBufferBytes + kDefaultChunking.maxLength);
}

}  // namespace
}  // namespace aw::update
