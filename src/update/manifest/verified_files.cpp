#include "update/manifest/verified_files.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/small_file.h"
#include "update/core/state_directory.h"
#include "update/manifest/file_hash.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace aw::update {

namespace {

std::string keyOf(VerifiedPlace place, std::string_view path)
{
    std::string key(1, static_cast<char>(place));
    key += path;
    return key;
}

}  // namespace

VerifiedFiles::VerifiedFiles(const std::wstring& installRoot, VerifiedRecordUse use) noexcept
{
    try {
        volume_.emplace(installRoot);
        if (!volume_->keepsIdentities()) {
            volume_.reset();
            return;
        }
        installRoot_ = installRoot;
        if (use == VerifiedRecordUse::Ignore) {
            // Rebuilt from what this job hashes, whatever was there.
            changed_ = true;
            return;
        }
        const std::wstring path = statePath(installRoot, kVerifiedFilesRecord, false);
        const std::uint64_t size = fileSizeOrZero(path);
        if (size == 0 || size > kMaxVerifiedRecordBytes) {
            changed_ = size != 0;
            return;
        }
        const std::optional<std::vector<VerifiedEntry>> entries =
            decodeVerifiedRecord(readSmallFile(path, kMaxVerifiedRecordBytes), volume_->rootIdentity());
        if (!entries) {
            changed_ = true;
            return;
        }
        for (const VerifiedEntry& entry : *entries) {
            entries_.emplace(keyOf(entry.place, entry.path), entry);
        }
    } catch (...) {
        // A record that cannot be read is one that is not there.
        entries_.clear();
        changed_ = volume_.has_value();
    }
}

std::optional<std::array<unsigned char, 32>> VerifiedFiles::knownDigest(VerifiedPlace place, std::string_view path,
                                                                        const FileIdentity& identity,
                                                                        std::int64_t now) const noexcept
{
    try {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = entries_.find(keyOf(place, path));
        if (found == entries_.end() || !entryVouchesFor(found->second, identity, now)) {
            return std::nullopt;
        }
        return found->second.sha256;
    } catch (...) {
        return std::nullopt;
    }
}

void VerifiedFiles::record(VerifiedPlace place, const std::string& path, const FileIdentity& identity,
                           const std::array<unsigned char, 32>& sha256, std::int64_t takenAt) noexcept
{
    try {
        std::lock_guard<std::mutex> hold(lock_);
        const std::string key = keyOf(place, path);
        if (!identityOutOfRacyWindow(identity, takenAt)) {
            // A write in the same clock tick could follow unseen.
            changed_ |= entries_.erase(key) > 0;
            return;
        }
        VerifiedEntry& entry = entries_[key];
        const VerifiedEntry fresh{place, path, identity, sha256, takenAt};
        if (entry != fresh) {
            entry = fresh;
            changed_ = true;
        }
    } catch (...) {
        // Not recorded: hashed again next time.
    }
}

bool VerifiedFiles::openFileMatches(HANDLE file, VerifiedPlace place, const ManifestFile& entry,
                                    const std::atomic<bool>& cancelFlag, bool hashAnyway)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        raiseWindowsFailure(FailureKind::ReadFileSize, ::GetLastError());
    }
    if (static_cast<std::uint64_t>(size.QuadPart) != entry.size) {
        return false;
    }
    // Read through a handle that lets nobody write while it is open, so it
    // describes the bytes hashed below whether taken before or after them.
    std::optional<FileIdentity> identity;
    if (volume_ && !hashAnyway) {
        identity = volume_->read(file);
        if (identity) {
            if (const std::optional<std::array<unsigned char, 32>> known =
                    knownDigest(place, entry.normalizedPath, *identity, currentFileTime())) {
                return *known == entry.sha256;
            }
        }
    }
    const std::array<unsigned char, 32> digest = hashFileOfSize(file, entry.size, cancelFlag);
    if (volume_) {
        const std::int64_t now = currentFileTime();
        if (!identity) {
            // A file just written (a download's own verification) is
            // usually still too fresh to record: its identity is not asked.
            identity = volume_->readIfSettled(file, now);
        }
        if (identity) {
            // Whatever it holds is worth knowing: a file that is not the
            // listed one is not read again either until it changes.
            record(place, entry.normalizedPath, *identity, digest, now);
        } else {
            forget(place, entry.normalizedPath);
        }
    }
    return digest == entry.sha256;
}

bool VerifiedFiles::fileMatches(const std::wstring& path, VerifiedPlace place, const ManifestFile& entry,
                                const std::atomic<bool>& cancelFlag)
{
    const aw::UniqueHandle file = openForHashing(path);
    return file && openFileMatches(file.get(), place, entry, cancelFlag, false);
}

aw::UniqueHandle VerifiedFiles::holdMatchingFile(const std::wstring& path, VerifiedPlace place,
                                                 const ManifestFile& entry, const std::atomic<bool>& cancelFlag,
                                                 bool hashAnyway)
{
    aw::UniqueHandle file = holdFile(path);
    // A staged download is held to be moved into the game: the record may
    // say what it holds, but only its bytes decide what moves in.
    const bool hash = hashAnyway || place == VerifiedPlace::StagedDownload;
    if (!file || !openFileMatches(file.get(), place, entry, cancelFlag, hash)) {
        return {};
    }
    return file;
}

void VerifiedFiles::recordHeldFile(HANDLE file, VerifiedPlace place, const std::string& path,
                                   const std::array<unsigned char, 32>& sha256) noexcept
{
    if (!volume_) {
        return;
    }
    std::optional<FileIdentity> identity = volume_->read(file);
    if (!identity) {
        // Whatever was recorded under this path was another file.
        forget(place, path);
        return;
    }
    std::int64_t now = currentFileTime();
    const std::int64_t lastChange = std::max(identity->lastWriteTime, identity->changeTime);
    if (lastChange <= now && now - lastChange < kRacyWindow) {
        // Nobody can write the file while it is held, so the wait makes the
        // entry trustworthy; a moved file's change time is the move's.
        ::Sleep(static_cast<DWORD>((kRacyWindow - (now - lastChange)) / 10000 + 1));
        now = currentFileTime();
    }
    record(place, path, *identity, sha256, now);
}

void VerifiedFiles::forget(VerifiedPlace place, const std::string& path) noexcept
{
    std::lock_guard<std::mutex> hold(lock_);
    try {
        changed_ |= entries_.erase(keyOf(place, path)) > 0;
    } catch (...) {
        entries_.clear();
        changed_ = true;
    }
}

void VerifiedFiles::keepOnly(VerifiedPlace place, const std::set<std::string, std::less<>>& paths) noexcept
{
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.place == place && !paths.contains(it->second.path)) {
            it = entries_.erase(it);
            changed_ = true;
        } else {
            ++it;
        }
    }
}

void VerifiedFiles::save() noexcept
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!volume_ || !changed_) {
        return;
    }
    try {
        std::vector<VerifiedEntry> entries;
        entries.reserve(entries_.size());
        for (const auto& [key, entry] : entries_) {
            entries.push_back(entry);
        }
        if (entries.size() > kMaxVerifiedEntries) {
            entries.resize(kMaxVerifiedEntries);
        }
        writeStateFile(installRoot_, kVerifiedFilesRecord, encodeVerifiedRecord(volume_->rootIdentity(), entries));
        changed_ = false;
    } catch (...) {
        // Not kept: the next check hashes what it cannot trust.
    }
}

}  // namespace aw::update
