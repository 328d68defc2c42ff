// The feed folder as the publisher's commands see it: where each file
// lives, reading a manifest no larger than a launcher fetches, and writing
// a file so that no client ever finds a partial one under its name.
#pragma once

#include "common/unique_resource.h"
#include "publisher/console_output.h"
#include "publisher/failure_english.h"
#include "update/core/failure.h"
#include "update/manifest/release_manifest.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace aw::publisher {

// Runs `step`; whatever it throws, the publisher's error or the engine's
// Failure, comes out as a PublishError with `context` in front.
template <typename Step>
auto inContext(const std::wstring& context, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const PublishError& error) {
        raisePublishError(context + L": " + error.message);
    } catch (const aw::update::Failure& failure) {
        raisePublishError(context + L": " + englishFailureText(failure));
    }
}

// "files/<sha256>" and the chunk index beside it, "files/<sha256>.chunks";
// the file's compressed store, "files/<sha256>.zst", that store's index,
// "files/<sha256>.zidx", and its solid store, "files/<sha256>.zsolid".
std::wstring storePath(const std::wstring& feedFolder, std::string_view sha256Hex);
std::wstring chunkIndexPath(const std::wstring& feedFolder, std::string_view sha256Hex);
std::wstring compressedStorePath(const std::wstring& feedFolder, std::string_view sha256Hex);
std::wstring storeIndexPath(const std::wstring& feedFolder, std::string_view sha256Hex);
std::wstring solidStorePath(const std::wstring& feedFolder, std::string_view sha256Hex);

// A feed file opened to read, with nobody writing it while the handle is
// held; empty when there is no file. `what` names it in messages
// ("files/<sha256>.zst"). Throws PublishError.
aw::UniqueHandle openFeedFile(const std::wstring& path, const std::wstring& what);
std::uint64_t feedFileSize(HANDLE file, const std::wstring& what);

// Exactly `count` bytes from where `file` is read next. Throws PublishError,
// also when the file ends first.
void readFeedBytes(HANDLE file, void* bytes, std::size_t count, const std::wstring& what);

// "history", where the manifests a publish replaced are kept, and the name
// of one of them there: "game-<release>.manifest" or
// "launcher-<release>.manifest".
inline constexpr wchar_t kHistoryFolder[] = L"history";
std::wstring historyName(aw::update::ManifestKind kind, std::uint64_t releaseNumber);

// The feed's latest manifest of that kind.
std::wstring latestManifestName(aw::update::ManifestKind kind);

void createFolder(const std::wstring& folder);

// Tells `visit` every entry of `folder` but "." and "..", in the order the
// file system lists them. Throws PublishError when the folder cannot be listed.
void forEachFolderEntry(const std::wstring& folder, const std::function<void(const WIN32_FIND_DATAW&)>& visit);

// A feed manifest's bytes, never more than a launcher fetches; `name` says
// which in messages.
std::string readFeedManifest(const std::wstring& manifestPath, const std::wstring& name);

// Held by every command that changes a feed, for its whole run: a prune
// never runs beside a publish, whose new store files no manifest names yet,
// nor two publishes beside each other. Throws PublishError when another command
// holds it; the file goes when its holder ends, however it ends.
class FeedLock {
public:
    explicit FeedLock(const std::wstring& feedFolder);

private:
    aw::UniqueHandle file_;
};

// A file being made in the feed beside its final name: flushed and renamed
// into place with write-through, or removed when anything fails on the way,
// so no client ever finds a partial file under a name it asks for. The
// engine's own file operations are not used: their messages talk to players.
class PendingFile {
public:
    PendingFile(std::wstring target, std::wstring what);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::wstring& temporary() const { return temporary_; }

    void write(std::string_view bytes);
    // Writes the temporary in pieces: `produce` is handed the function that
    // appends one, and the temporary is flushed once it returns. What
    // `produce` throws comes out as it is; only the writes are worded as
    // this file's.
    using Append = std::function<void(std::string_view bytes)>;
    void writeInPieces(const std::function<void(const Append& append)>& produce);
    void copyFrom(const std::wstring& source);
    void place();

private:
    // The temporary, emptied and opened to write.
    aw::UniqueHandle openTemporary();

    std::wstring target_;
    std::wstring temporary_;
    std::wstring what_;
    bool placed_ = false;
};

}  // namespace aw::publisher
