// The record of files verified against a digest, kept in the state folder so
// that a check need not read the game again: a file whose identity (volume,
// file id, size, times, change journal entry) is what it was when it was
// hashed is taken to hold what it held then. Times can be put back by the
// program that changed a file, so where no USN was read an entry is trusted
// for kTrustWithoutJournal only. Only an optimisation: a record that is
// missing, damaged or of another install is ignored, and a failure to keep
// it changes nothing else.
#pragma once

#include "common/unique_resource.h"
#include "update/core/file_identity.h"
#include "update/manifest/release_manifest.h"
#include "update/manifest/verified_record.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace aw::update {

inline constexpr wchar_t kVerifiedFilesRecord[] = L"verified-files";

// Whether a job reads the record it finds or starts from nothing, hashing
// every file it looks at (what the player's "校验文件" asks for).
enum class VerifiedRecordUse { Read, Ignore };

// Its methods may be called from several threads at once.
class VerifiedFiles {
public:
    // Keeps nothing: every file is hashed, as on a volume without file ids.
    VerifiedFiles() = default;
    // The install's record, as `use` says. Never throws.
    VerifiedFiles(const std::wstring& installRoot, VerifiedRecordUse use) noexcept;

    // Whether the file at `path` holds exactly the entry's bytes, as
    // fileMatches says, without reading it when its identity is recorded
    // with a digest; a file that had to be hashed is recorded. Throws as
    // fileMatches does.
    bool fileMatches(const std::wstring& path, VerifiedPlace place, const ManifestFile& entry,
                     const std::atomic<bool>& cancelFlag);

    // holdMatchingFile, with the same use of the record; a freshly written
    // file is hashed whatever the record says (`hashAnyway`), and so is a
    // staged download, which is held to be moved into the game: what moves
    // in is always what was hashed, whatever the record could not see.
    aw::UniqueHandle holdMatchingFile(const std::wstring& path, VerifiedPlace place, const ManifestFile& entry,
                                      const std::atomic<bool>& cancelFlag, bool hashAnyway);

    // Records that the held `file`, untouched since it was found to hold
    // `sha256`, now lives at `path`. Waits out the racy window first (at
    // most kRacyWindow) while it still holds the file, so that nobody can
    // have written it in between. Never throws.
    void recordHeldFile(HANDLE file, VerifiedPlace place, const std::string& path,
                        const std::array<unsigned char, 32>& sha256) noexcept;

    void forget(VerifiedPlace place, const std::string& path) noexcept;
    // Drops every entry of `place` whose path is not among `paths`.
    void keepOnly(VerifiedPlace place, const std::set<std::string, std::less<>>& paths) noexcept;

    // Writes the record when it changed. Never throws: a record that cannot
    // be written is only a slower next check.
    void save() noexcept;

    // The known digest of the file at `place`/`path` whose identity is
    // `identity` at `now`, as entryVouchesFor allows.
    std::optional<std::array<unsigned char, 32>> knownDigest(VerifiedPlace place, std::string_view path,
                                                             const FileIdentity& identity,
                                                             std::int64_t now) const noexcept;

private:
    bool openFileMatches(HANDLE file, VerifiedPlace place, const ManifestFile& entry,
                         const std::atomic<bool>& cancelFlag, bool hashAnyway);
    void record(VerifiedPlace place, const std::string& path, const FileIdentity& identity,
                const std::array<unsigned char, 32>& sha256, std::int64_t takenAt) noexcept;

    std::wstring installRoot_;
    std::optional<IdentityVolume> volume_;
    // A job's parallel downloads consult and fill one record.
    mutable std::mutex lock_;
    // Keyed by the place's letter followed by the path.
    std::map<std::string, VerifiedEntry, std::less<>> entries_;
    bool changed_ = false;
};

// Runs `work` and then saves the record, whether `work` returned or threw:
// what a failed or cancelled job hashed need not be hashed again.
template <typename Work>
decltype(auto) thenSave(VerifiedFiles& verified, Work&& work)
{
    try {
        decltype(auto) result = work();
        verified.save();
        return result;
    } catch (...) {
        verified.save();
        throw;
    }
}

}  // namespace aw::update
