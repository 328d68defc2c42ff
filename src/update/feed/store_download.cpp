#include "update/feed/store_download.h"

#include "update/core/durable_steps.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/feed/https_transport.h"
#include "update/feed/transfer_retry.h"
#include "update/feed/winhttp_library.h"
#include "update/manifest/chunk_codec.h"
#include "update/manifest/chunk_store.h"
#include "update/manifest/file_hash.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string_view>

namespace aw::update {

using transfer::BodyBytes;
using transfer::copyFromSource;
using transfer::DownloadRecord;
using transfer::endFileAt;
using transfer::kTransferBufferBytes;
using transfer::readBody;
using transfer::remoteName;
using transfer::requestBody;
using transfer::sizeOf;

namespace {

// A store that fails a check, or that the feed does not have: the file
// comes raw instead, going on from the chunks already written, which each
// matched their digest.
struct StoreRefused {
    const char* why = "";
};

// A refused store is not asked again by this download, and a missing one
// by no download of the job.
void noteRefusal(const StoreRefused& store, const DownloadOptions& options, DownloadRecord& record, bool& refused)
{
    refused = true;
    record.wholeBecause = store.why;
    if (std::string_view(store.why) == "store-missing" && options.storesMissing != nullptr) {
        options.storesMissing->store(true);
    }
}

enum class BuildOutcome {
    Built,         // from the chunks
    FetchedWhole,  // the feed answered a range with the whole store, which was taken
    Abandoned,     // an old file no longer reads as it was scanned
};

// Asks for bytes [from, to) of the file's store, which is `total` bytes
// long, and judges the answer as requestBody does, except that what a store
// may not do (be missing, be served with another range or length) refuses
// the store rather than the download.
BodyBytes requestStoreBody(HINTERNET request, std::uint64_t total, std::uint64_t from, std::uint64_t to,
                           DownloadRecord& record)
{
    try {
        return requestBody(request, total, from, to, record, FailureKind::FileUnavailable);
    } catch (const TransientFailure&) {
        throw;
    } catch (const Failure& failure) {
        if (failure.kind == FailureKind::FileUnavailable && failure.httpStatus == 404) {
            throw StoreRefused{"store-missing"};
        }
        if (failure.kind == FailureKind::FileUnavailable || failure.kind == FailureKind::ResumeRangeInvalid ||
            failure.kind == FailureKind::ServedSizeMismatch) {
            throw StoreRefused{"store-served-wrong"};
        }
        throw;
    }
}

// Cuts a store's bytes as they arrive into the frames `writer` expects,
// gathered in `frame`, and hands each whole one over; bytes beyond the last
// refuse the store.
template <typename Writer>
void cutIntoFrames(const unsigned char* bytes, std::size_t count, std::string& frame, Writer& writer)
{
    while (count > 0) {
        if (writer.complete()) {
            throw StoreRefused{"store-served-too-long"};
        }
        const std::size_t length = writer.nextFrameBytes();
        const std::size_t want = std::min<std::size_t>(count, length - frame.size());
        frame.append(reinterpret_cast<const char*>(bytes), want);
        bytes += want;
        count -= want;
        if (frame.size() == length) {
            writer.writeFrame(frame);
            frame.clear();
        }
    }
}

// Takes a store's frames as they arrive, each decoded and checked against
// its chunk's length and digest before a byte of it is written.
class FrameWriter {
public:
    FrameWriter(const StoreIndex& index, HANDLE staging, const DownloadProgress& progress)
        : index_(index), staging_(staging), progress_(progress), decoder_(ChunkDecoder::make(index.dictionary))
    {
        if (!decoder_) {
            throw StoreRefused{"store-dictionary-refused"};
        }
        frame_.reserve(maxFrameBytes(index.parameters.maxLength));
        chunk_ = std::make_unique_for_overwrite<unsigned char[]>(index.parameters.maxLength);
    }

    // The next frames are chunk `first`'s and those after it, up to `end`;
    // the staging file ends at `position`, where chunk `first` starts.
    void expect(std::size_t first, std::size_t end, std::uint64_t position)
    {
        next_ = first;
        end_ = end;
        position_ = position;
        frame_.clear();
    }

    void add(const unsigned char* bytes, std::size_t count) { cutIntoFrames(bytes, count, frame_, *this); }

    bool complete() const noexcept { return next_ == end_; }
    std::size_t nextFrameBytes() const noexcept { return index_.chunks[next_].storedLength; }

    void writeFrame(std::string_view frame)
    {
        const StoredChunk& chunk = index_.chunks[next_];
        if (!decoder_->decode(frame, chunk_.get(), chunk.length)) {
            throw StoreRefused{"store-frame-refused"};
        }
        Sha256 hash;
        hash.add(chunk_.get(), chunk.length);
        if (storeDigestOf(hash.finish()) != chunk.digest) {
            throw StoreRefused{"store-chunk-mismatch"};
        }
        writeAll(staging_, chunk_.get(), chunk.length);
        position_ += chunk.length;
        progress_(position_);
        ++next_;
    }

private:
    const StoreIndex& index_;
    HANDLE staging_;
    const DownloadProgress& progress_;
    std::optional<ChunkDecoder> decoder_;
    std::string frame_;
    std::unique_ptr<unsigned char[]> chunk_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::uint64_t position_ = 0;
};

// Takes the solid store's frames as they arrive: each decoded whole, its
// content exactly its chunks, each checked against its digest; the chunks
// the staging file holds already (up to `from`) are not written again.
class SolidFrameWriter {
public:
    SolidFrameWriter(const StoreIndex& index, HANDLE staging, const DownloadProgress& progress)
        : index_(index), staging_(staging), progress_(progress), decoder_(ChunkDecoder::make({}, kMaxSolidWindowLog))
    {
        if (!decoder_) {
            throw StoreRefused{"store-dictionary-refused"};
        }
        std::uint64_t largest = 0;
        std::size_t chunk = 0;
        for (const SolidFrame& frame : index.solidFrames) {
            std::uint64_t bytes = 0;
            for (std::size_t c = chunk; c < chunk + frame.chunks; ++c) {
                bytes += index.chunks[c].length;
            }
            chunk += frame.chunks;
            largest = std::max(largest, bytes);
        }
        content_ = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(largest));
        frame_.reserve(static_cast<std::size_t>(maxSolidFrameBytes(largest)));
    }

    // The next frames are frame `frame`'s and those after it, whose first
    // chunk is `chunk` and starts at `start`; the staging file ends at
    // `from`, a chunk's end at or after `start`.
    void expect(std::size_t frame, std::size_t chunk, std::uint64_t start, std::uint64_t from)
    {
        nextFrame_ = frame;
        nextChunk_ = chunk;
        start_ = start;
        from_ = from;
        frame_.clear();
    }

    void add(const unsigned char* bytes, std::size_t count) { cutIntoFrames(bytes, count, frame_, *this); }

    bool complete() const noexcept { return nextFrame_ == index_.solidFrames.size(); }
    std::size_t nextFrameBytes() const noexcept { return index_.solidFrames[nextFrame_].storedLength; }

    void writeFrame(std::string_view stored)
    {
        const SolidFrame& frame = index_.solidFrames[nextFrame_];
        std::size_t length = 0;
        for (std::size_t c = nextChunk_; c < nextChunk_ + frame.chunks; ++c) {
            length += index_.chunks[c].length;
        }
        if (!decoder_->decode(stored, content_.get(), length)) {
            throw StoreRefused{"store-frame-refused"};
        }
        std::size_t at = 0;
        for (std::size_t c = nextChunk_; c < nextChunk_ + frame.chunks; ++c) {
            const StoredChunk& chunk = index_.chunks[c];
            Sha256 hash;
            hash.add(content_.get() + at, chunk.length);
            if (storeDigestOf(hash.finish()) != chunk.digest) {
                throw StoreRefused{"store-chunk-mismatch"};
            }
            if (start_ + at >= from_) {
                writeAll(staging_, content_.get() + at, chunk.length);
                progress_(start_ + at + chunk.length);
            }
            at += chunk.length;
        }
        start_ += length;
        nextChunk_ += frame.chunks;
        ++nextFrame_;
    }

private:
    const StoreIndex& index_;
    HANDLE staging_;
    const DownloadProgress& progress_;
    std::optional<ChunkDecoder> decoder_;
    std::unique_ptr<unsigned char[]> content_;
    std::string frame_;
    std::size_t nextFrame_ = 0;
    std::size_t nextChunk_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t from_ = 0;
};

// Reads the body into `frames`, which expects exactly it. A connection that
// ends early is asked again from the chunk or frame it stopped in.
template <typename Frames>
void receiveInto(HINTERNET request, Frames& frames, const std::atomic<bool>& cancelFlag, const DownloadOptions& options,
                 DownloadRecord& record)
{
    readBody(request, kTransferBufferBytes, cancelFlag, options, record,
             [&](const unsigned char* bytes, DWORD read) { frames.add(bytes, read); });
    if (!frames.complete()) {
        raiseTransientFailure(Failure{FailureKind::DownloadInterrupted}, "cut-short");
    }
}

// Writes the whole file from the solid store into the staging file, which
// holds `staged` bytes of it: from the frame the staging file ends in, the
// staging file cut back to the last chunk's end it holds whole. A stopped
// download fetches that frame again and writes from the chunk it stopped in.
BuildOutcome buildFromSolid(const FeedSession& session, HANDLE staging, std::uint64_t staged, const ManifestFile& file,
                            const StoreIndex& index, const std::atomic<bool>& cancelFlag,
                            const DownloadProgress& progress, const DownloadOptions& options, DownloadRecord& record)
{
    const std::uint64_t position = staged < file.size ? staged : 0;
    std::size_t frame = 0;
    std::size_t chunk = 0;
    std::uint64_t frameStart = 0;
    std::uint64_t storeStart = 0;
    for (;;) {
        std::uint64_t frameBytes = 0;
        for (std::size_t c = chunk; c < chunk + index.solidFrames[frame].chunks; ++c) {
            frameBytes += index.chunks[c].length;
        }
        if (frameStart + frameBytes > position || frame + 1 == index.solidFrames.size()) {
            break;
        }
        frameStart += frameBytes;
        storeStart += index.solidFrames[frame].storedLength;
        chunk += index.solidFrames[frame].chunks;
        ++frame;
    }
    std::uint64_t from = frameStart;
    for (std::size_t c = chunk; c < index.chunks.size() && from + index.chunks[c].length <= position; ++c) {
        from += index.chunks[c].length;
    }
    endFileAt(staging, from);
    progress(from);

    SolidFrameWriter frames(index, staging, progress);
    const std::uint64_t solidSize = index.solidSize();
    aw::UniqueWinHttpHandle request = openFeedRequest(session, remoteName(file, kSolidStoreSuffix));
    const BodyBytes body = requestStoreBody(request.get(), solidSize, storeStart, solidSize, record);
    ++record.ranges;
    throwIfCancelled(cancelFlag);
    if (body.start != storeStart) {
        // The whole store instead of the range.
        endFileAt(staging, 0);
        progress(0);
        frames.expect(0, 0, 0, 0);
        receiveInto(request.get(), frames, cancelFlag, options, record);
        return BuildOutcome::FetchedWhole;
    }
    frames.expect(frame, chunk, frameStart, from);
    receiveInto(request.get(), frames, cancelFlag, options, record);
    return BuildOutcome::Built;
}

// Builds the file into the staging file, which holds `staged` bytes of it,
// in order: runs of chunks the install holds are copied, runs of the others
// fetched from the store as one range each and decoded. The staging file is
// a start of the file at every moment, and ends on a chunk's end whenever a
// fetched chunk is next, so that it stays one when the build is abandoned
// or refused, for the raw download to go on from.
BuildOutcome buildFromChunks(const FeedSession& session, HANDLE staging, std::uint64_t staged, const ManifestFile& file,
                             const ChunkBuild& build, const std::atomic<bool>& cancelFlag,
                             const DownloadProgress& progress, const DownloadOptions& options, DownloadRecord& record)
{
    const StoreIndex& index = build.index;
    const std::vector<StoredChunk>& chunks = index.chunks;
    const std::vector<ChunkPlace>& places = build.places;
    const std::uint64_t storeSize = index.storeSize();
    // As long as the file, or longer, and not the file: wrong bytes somewhere.
    std::uint64_t position = staged < file.size ? staged : 0;
    std::size_t i = 0;
    std::uint64_t chunkStart = 0;
    std::uint64_t storeStart = 0;
    while (i < chunks.size() && chunkStart + chunks[i].length <= position) {
        chunkStart += chunks[i].length;
        storeStart += chunks[i].storedLength;
        ++i;
    }
    if (i < chunks.size() && places[i].source == ChunkPlace::kFromFeed) {
        position = chunkStart;  // a frame decodes whole or not at all
    }
    endFileAt(staging, position);
    progress(position);

    FrameWriter frames(index, staging, progress);
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kTransferBufferBytes);
    while (i < chunks.size()) {
        throwIfCancelled(cancelFlag);
        const bool local = places[i].source != ChunkPlace::kFromFeed;
        // A run: chunks from the feed side by side, or chunks that follow
        // one another in one old file.
        std::size_t j = i + 1;
        std::uint64_t runEnd = chunkStart + chunks[i].length;
        std::uint64_t storeEnd = storeStart + chunks[i].storedLength;
        for (; j < chunks.size(); ++j) {
            const ChunkPlace& before = places[j - 1];
            const ChunkPlace& next = places[j];
            const bool continues =
                local ? next.source == before.source && next.offset == before.offset + chunks[j - 1].length
                      : next.source == ChunkPlace::kFromFeed;
            if (!continues) {
                break;
            }
            runEnd += chunks[j].length;
            storeEnd += chunks[j].storedLength;
        }
        if (local) {
            const std::uint64_t from = places[i].offset + (position - chunkStart);
            const HANDLE source =
                places[i].source == ChunkPlace::kFromStaging ? staging : build.sources->files[places[i].source].get();
            const bool copied = copyFromSource(source, from, runEnd - position, staging, buffer.get(), position,
                                               cancelFlag, progress, record);
            if (!copied) {
                return BuildOutcome::Abandoned;
            }
        } else {
            aw::UniqueWinHttpHandle request = openFeedRequest(session, remoteName(file, kStoreSuffix));
            const BodyBytes body = requestStoreBody(request.get(), storeSize, storeStart, storeEnd, record);
            ++record.ranges;
            throwIfCancelled(cancelFlag);
            if (body.start != storeStart || body.end != storeEnd) {
                // The whole store instead of the range: reading it costs no
                // more than asking again, and leaves no unread answer on the
                // connection.
                endFileAt(staging, 0);
                progress(0);
                frames.expect(0, chunks.size(), 0);
                receiveInto(request.get(), frames, cancelFlag, options, record);
                return BuildOutcome::FetchedWhole;
            }
            frames.expect(i, j, position);
            receiveInto(request.get(), frames, cancelFlag, options, record);
            position = runEnd;
        }
        chunkStart = runEnd;
        storeStart = storeEnd;
        i = j;
    }
    return BuildOutcome::Built;
}

// The staging file built from the store and the old files' chunks and
// verified, or an empty handle where the raw download must go on: an
// abandoned build (an old file changed) or a refused store (`refused` is
// set, and the store is not asked again) is resumed from what it wrote; a
// build that does not verify was guided by a wrong index and is deleted,
// so that the file comes whole, once. A whole store the feed sent instead
// of a range counts as that one whole download.
aw::UniqueHandle buildStagingFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                                  const ChunkBuild& build, const std::atomic<bool>& cancelFlag,
                                  const DownloadProgress& progress, const DownloadOptions& options,
                                  VerifiedFiles& files, DownloadRecord& record, bool& refused, bool solid)
{
    BuildOutcome outcome;
    {
        aw::UniqueHandle staging = openForWriting(stagingPath, FILE_FLAG_SEQUENTIAL_SCAN);
        try {
            outcome = solid ? buildFromSolid(session, staging.get(), sizeOf(staging.get()), file, build.index,
                                             cancelFlag, progress, options, record)
                            : buildFromChunks(session, staging.get(), sizeOf(staging.get()), file, build, cancelFlag,
                                              progress, options, record);
        } catch (const StoreRefused& store) {
            noteRefusal(store, options, record, refused);
            return {};
        }
        if (outcome == BuildOutcome::Abandoned) {
            refused = true;
            record.wholeBecause = "old-file-changed";
            return {};
        }
        if (outcome == BuildOutcome::FetchedWhole) {
            record.wholeBecause = "feed-sent-whole";
        }
        flushToDisk(staging.get());
    }
    aw::UniqueHandle held = files.holdMatchingFile(stagingPath, VerifiedPlace::StagedDownload, file, cancelFlag, true);
    if (!held) {
        deleteFileIfPresent(stagingPath);
        refused = true;
        record.wholeBecause = "build-did-not-verify";
        if (outcome == BuildOutcome::FetchedWhole) {
            raiseFailure(FailureKind::DownloadDidNotVerify);
        }
    }
    return held;
}

// A small file's store: one frame of the whole file, decoded into memory
// (at most kMinChunkedFileSize bytes) and written from the start. Empty
// where the raw download must go on: the store is missing, served wrong or
// does not decode (`refused` is set), or what it decoded to does not
// verify (the staging file is deleted).
aw::UniqueHandle fetchSmallStore(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                                 const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                                 const DownloadOptions& options, VerifiedFiles& files, DownloadRecord& record,
                                 bool& refused)
{
    const auto size = static_cast<std::size_t>(file.size);
    const std::size_t cap = maxFrameBytes(static_cast<std::uint32_t>(size));
    try {
        aw::UniqueWinHttpHandle request = openFeedRequest(session, remoteName(file, kStoreSuffix));
        const ULONGLONG started = ::GetTickCount64();
        const std::uint32_t status = sendFeedRequest(request.get(), 0);
        record.request(0, 0, status, started);
        if (status == 404) {
            throw StoreRefused{"store-missing"};
        }
        if (status != 200) {
            if (isTransientStatus(status)) {
                raiseStatusFailure(request.get(), status, FailureKind::FileUnavailable);
            }
            throw StoreRefused{"store-served-wrong"};
        }
        const std::wstring length = queryResponseHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
        // A length that is not a number, or larger than any frame of the
        // file, is the feed's mistake, not the download's.
        if (!length.empty() && (length.size() > 8 || !std::all_of(length.begin(), length.end(), ::iswdigit) ||
                                std::stoull(length) > cap)) {
            throw StoreRefused{"store-served-too-long"};
        }
        const std::optional<std::string> frame = readBodyUpTo(request.get(), cap, cancelFlag);
        if (!frame) {
            throw StoreRefused{"store-served-too-long"};
        }
        if (options.fetched) {
            options.fetched(frame->size());
        }
        record.fetchedBytes += frame->size();
        std::optional<ChunkDecoder> decoder = ChunkDecoder::make({});
        const auto bytes = std::make_unique_for_overwrite<unsigned char[]>(size);
        if (!decoder || !decoder->decode(*frame, bytes.get(), size)) {
            throw StoreRefused{"store-frame-refused"};
        }
        aw::UniqueHandle staging = openForWriting(stagingPath, FILE_FLAG_SEQUENTIAL_SCAN);
        endFileAt(staging.get(), 0);
        progress(0);
        writeAll(staging.get(), bytes.get(), size);
        progress(file.size);
        flushToDisk(staging.get());
    } catch (const StoreRefused& store) {
        noteRefusal(store, options, record, refused);
        return {};
    }
    aw::UniqueHandle held = files.holdMatchingFile(stagingPath, VerifiedPlace::StagedDownload, file, cancelFlag, true);
    if (!held) {
        deleteFileIfPresent(stagingPath);
        refused = true;
        record.wholeBecause = "store-did-not-verify";
    }
    return held;
}

}  // namespace

// The file from its store, or an empty handle where the raw download must
// go on (what was written stays a start of the file).
aw::UniqueHandle fetchFromStore(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                                const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                                const DownloadOptions& options, VerifiedFiles& files, DownloadRecord& record,
                                StoreUse& store)
{
    if (file.size < kMinChunkedFileSize) {
        record.how = "store";
        return fetchSmallStore(session, stagingPath, file, cancelFlag, progress, options, files, record, store.refused);
    }
    const ChunkBuild* build = options.build;
    if (build == nullptr) {
        if (!store.indexAsked) {
            store.indexAsked = true;
            if (std::optional<StoreIndex> index = fetchStoreIndex(session, file, cancelFlag)) {
                store.own = std::make_unique<ChunkBuild>();
                store.own->places.assign(index->chunks.size(), ChunkPlace{});
                store.own->index = std::move(*index);
            }
        }
        build = store.own.get();
        if (build == nullptr) {
            record.wholeBecause = "no-store-index";
            return {};
        }
    }
    // Nothing on disk to build from: the solid store, where the feed has one.
    const bool solid = (options.build == nullptr || build->fromSolid) && !build->index.solidFrames.empty();
    record.how = solid ? "solid-store" : options.build != nullptr ? "chunks" : "store";
    return buildStagingFile(session, stagingPath, file, *build, cancelFlag, progress, options, files, record,
                            store.refused, solid);
}

}  // namespace aw::update
