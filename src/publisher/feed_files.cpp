/*
 * Names, reads, lists, locks and replaces the files of a feed folder. The store paths grow from
 * storePath by suffix, so what belongs to one content lies side by side under its SHA-256. Writing
 * goes through PendingFile: one of its three writing methods fills a temporary beside the target,
 * the caller may read that back, and place() renames it over. A PendingFile destroyed before
 * place() has succeeded takes its temporary with it. Failures leave as exceptions, so a normal
 * return means the step was done.
 */
#include "publisher/feed_files.h"

#include "common/unique_resource.h"
#include "publisher/console_output.h"
#include "update/core/file_operations.h"
#include "update/feed/feed_config.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/chunk_store.h"

#include <windows.h>

#include <algorithm>

namespace aw::publisher {

std::wstring storePath(const std::wstring& feedFolder, std::string_view sha256Hex)
{
    return aw::update::joinPath(aw::update::joinPath(feedFolder, aw::update::kFeedFilesFolder), widenAscii(sha256Hex));
}

std::wstring chunkIndexPath(const std::wstring& feedFolder, std::string_view sha256Hex)
{
    return storePath(feedFolder, sha256Hex) + widenAscii(aw::update::kChunkIndexSuffix);
}

std::wstring compressedStorePath(const std::wstring& feedFolder, std::string_view sha256Hex)
{
    return storePath(feedFolder, sha256Hex) + widenAscii(aw::update::kStoreSuffix);
}

std::wstring storeIndexPath(const std::wstring& feedFolder, std::string_view sha256Hex)
{
    return storePath(feedFolder, sha256Hex) + widenAscii(aw::update::kStoreIndexSuffix);
}

std::wstring solidStorePath(const std::wstring& feedFolder, std::string_view sha256Hex)
{
    return storePath(feedFolder, sha256Hex) + widenAscii(aw::update::kSolidStoreSuffix);
}

// A missing file gives an empty handle instead of an error, so callers must test the result. A
// file that is there but cannot be opened throws, as does one that vanishes between the check and
// the open. While the handle is open, others may read the file but not write or delete it.
aw::UniqueHandle openFeedFile(const std::wstring& path, const std::wstring& what)
{
    if (!aw::update::pathExists(path)) {
        return {};
    }
    aw::UniqueHandle file(::CreateFileW(aw::update::toLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        raiseSystemError(L"cannot open the feed's " + what, ::GetLastError());
    }
    return file;
}

std::uint64_t feedFileSize(HANDLE file, const std::wstring& what)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        raiseSystemError(L"cannot read the size of the feed's " + what, ::GetLastError());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Delivers exactly `count` bytes or throws. It reads on from the handle's current position, so
// successive calls walk through the file.
void readFeedBytes(HANDLE file, void* bytes, std::size_t count, const std::wstring& what)
{
    auto* at = static_cast<unsigned char*>(bytes);
    while (count > 0) {
        // ReadFile takes a 32-bit count, so large reads go in steps of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(count, std::size_t{1} << 30));
        DWORD read = 0;
        if (!::ReadFile(file, at, want, &read, nullptr)) {
            raiseSystemError(L"cannot read the feed's " + what, ::GetLastError());
        }
        // ReadFile reports the end of a file as success with 0 bytes; without this test the loop
        // would never end.
        if (read == 0) {
            raisePublishError(L"the feed's " + what + L" ended early");
        }
        at += read;
        count -= read;
    }
}

// Game release 12 becomes "game-12.manifest"; a kind other than GameManifest gets the launcher's
// prefix.
std::wstring historyName(aw::update::ManifestKind kind, std::uint64_t releaseNumber)
{
    return (kind == aw::update::ManifestKind::GameManifest ? L"game-" : L"launcher-") + std::to_wstring(releaseNumber) +
           L".manifest";
}

std::wstring latestManifestName(aw::update::ManifestKind kind)
{
    return kind == aw::update::ManifestKind::GameManifest ? aw::update::kLatestManifestName
                                                          : aw::update::kLatestLauncherManifestName;
}

// Hands `visit` files and subfolders alike, without descending. The same `entry` is refilled for
// each call, so a visitor must copy what it wants to keep.
void forEachFolderEntry(const std::wstring& folder, const std::function<void(const WIN32_FIND_DATAW&)>& visit)
{
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = aw::update::joinPath(folder, L"*");
    aw::UniqueFindHandle find(::FindFirstFileExW(aw::update::toLongPath(pattern).c_str(), FindExInfoBasic, &entry,
                                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        raiseSystemError(L"cannot list " + folder, ::GetLastError());
    }
    // The opening call has already delivered the first entry, so the visit comes before the next
    // fetch.
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
            visit(entry);
        }
    } while (::FindNextFileW(find.get(), &entry));
    // FindNextFileW returns false both at the end and on a failure, and only the last error tells
    // them apart. Without the check a listing cut short would pass for a complete one.
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
        raiseSystemError(L"cannot list " + folder, error);
    }
}

// The open handle is the lock: share mode 0 makes a second open fail for as long as file_ holds
// it. Windows deletes the file when the handle closes, even if the process dies, so no stale lock
// stays behind. The feed folder must already exist.
FeedLock::FeedLock(const std::wstring& feedFolder)
{
    const std::wstring path = aw::update::joinPath(feedFolder, L".publisher.lock");
    file_.reset(::CreateFileW(aw::update::toLongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file_) {
        const DWORD error = ::GetLastError();
        // A holder shows as a sharing violation; a lock file just being deleted can answer with
        // access denied instead.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
            raisePublishError(L"another publisher command is working on " + feedFolder +
                              L"; run this one when it has finished");
        }
        raiseSystemError(L"cannot lock " + path, error);
    }
}

// Makes one level only, so the parent must exist. A folder already there counts as success, which
// lets a publish be repeated.
void createFolder(const std::wstring& folder)
{
    if (!::CreateDirectoryW(aw::update::toLongPath(folder).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        raiseSystemError(L"cannot create " + folder, ::GetLastError());
    }
}

std::string readFeedManifest(const std::wstring& manifestPath, const std::wstring& name)
{
    aw::UniqueHandle file(::CreateFileW(aw::update::toLongPath(manifestPath).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        raiseSystemError(L"cannot open the feed's " + name, ::GetLastError());
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        raiseSystemError(L"cannot read the size of the feed's " + name, ::GetLastError());
    }
    // Checked before the buffer is made, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(size.QuadPart) > aw::update::kMaxManifestBytes) {
        raisePublishError(L"the feed's " + name + L" is " + std::to_wstring(size.QuadPart) + L" bytes, more than the " +
                          std::to_wstring(aw::update::kMaxManifestBytes) +
                          L" a launcher reads; no launcher accepts it");
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        raiseSystemError(L"cannot read the feed's " + name, ::GetLastError());
    }
    if (read != bytes.size()) {
        raisePublishError(L"the feed's " + name + L" changed while it was read");
    }
    return bytes;
}

// temporary_ is built from target_, since the parameter has been moved from by then; target_ must
// therefore stay declared before it in the class. The temporary lies in the target's own folder,
// so place() renames within it.
PendingFile::PendingFile(std::wstring target, std::wstring what)
    : target_(std::move(target)), temporary_(target_ + L".tmp"), what_(std::move(what))
{
}

PendingFile::~PendingFile()
{
    if (!placed_) {
        // The destructor may run while another exception is under way, and one leaving it would
        // end the program.
        try {
            aw::update::deleteFileIfPresent(temporary_);
        } catch (...) {
            // The failure that brought us here is the one worth telling; a
            // temporary left behind goes when the next publish writes it.
        }
    }
}

// For content already whole in memory. The handle closes when the lambda ends, so the temporary
// can be read back or placed at once.
void PendingFile::write(std::string_view bytes)
{
    inContext(L"cannot write the feed's " + what_, [&] {
        // One WriteFile call takes at most 4 GiB; manifests and chunk
        // indexes are a few MiB at most.
        if (bytes.size() > MAXDWORD) {
            aw::update::raiseWindowsFailure(aw::update::FailureKind::WriteFile, ERROR_FILE_TOO_LARGE);
        }
        aw::UniqueHandle file = openTemporary();
        aw::update::writeAll(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()));
        aw::update::flushToDisk(file.get());
    });
}

// `produce` runs outside inContext, so its own failures are not reported as failed writes; only
// opening, appending and flushing are. `append` refers to locals of this call and must not be kept
// after `produce` returns. The temporary stays open until then too, so place() has to wait for the
// return.
void PendingFile::writeInPieces(const std::function<void(const Append& append)>& produce)
{
    const std::wstring context = L"cannot write the feed's " + what_;
    aw::UniqueHandle file = inContext(context, [&] { return openTemporary(); });
    produce([&](std::string_view bytes) {
        inContext(context, [&] {
            while (!bytes.empty()) {
                const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
                aw::update::writeAll(file.get(), bytes.data(), count);
                bytes.remove_prefix(count);
            }
        });
    });
    inContext(context, [&] { aw::update::flushToDisk(file.get()); });
}

void PendingFile::copyFrom(const std::wstring& source)
{
    inContext(L"cannot copy " + source + L" into the feed's " + what_, [&] {
        // The source first: a copy that cannot start makes no temporary.
        aw::UniqueHandle from = aw::update::openForReading(source, aw::update::FailureKind::OpenFile);
        aw::UniqueHandle file = openTemporary();
        aw::update::copyContent(from.get(), file.get(), aw::update::FailureKind::ReadFile);
        aw::update::flushToDisk(file.get());
    });
}

void PendingFile::place()
{
    // By name, not through a held handle: the temporary was closed so that
    // the publisher could read it back before it counts.
    inContext(L"cannot put the feed's " + what_ + L" in place",
              [&] { aw::update::moveFile(temporary_, target_, true); });
    // Set only after the move has succeeded: if it throws, the destructor still removes the
    // temporary.
    placed_ = true;
}

aw::UniqueHandle PendingFile::openTemporary()
{
    // The engine's open never truncates: a temporary an interrupted publish
    // left goes first, whatever it held and however many names it had.
    // Not written through: the flush before the rename makes it count,
    // and a store file may be gigabytes.
    aw::update::deleteFileIfPresent(temporary_);
    return aw::update::openForWriting(temporary_, FILE_FLAG_SEQUENTIAL_SCAN);
}

}  // namespace aw::publisher
