// The bytes of the record of verified files: which file, known by its
// identity, was found to hold which digest. Values only, no I/O, so that a
// damaged record can be fuzzed.
#pragma once

#include "update/core/file_identity.h"
#include "update/manifest/release_manifest.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aw::update {

// Where a verified file lives: in the game, or staged for an install.
enum class VerifiedPlace : unsigned char {
    GameFile = 'G',
    StagedDownload = 'S',
};

struct VerifiedEntry {
    VerifiedPlace place = VerifiedPlace::GameFile;
    std::string path;  // the release's normalised path of the file
    FileIdentity identity;
    std::array<unsigned char, 32> sha256{};
    // When the identity was taken, its file hashed and untouched since
    // (system time, 100 ns units).
    std::int64_t verifiedAt = 0;

    friend bool operator==(const VerifiedEntry&, const VerifiedEntry&) = default;
};

// How long an entry is trusted where no change journal entry was read.
// Times alone miss a change whose program put them back (FileBasicInfo set
// through a handle that may write attributes, or frozen at -1 for its later
// writes) or wrote through a mapped view that left them; what such a change
// hides is found at most this long after. A week: a player who starts the
// game every day hashes a game of tens of GB (minutes on a hard disk) once a
// week rather than at every start, and a changed file is not vouched for,
// nor a dropped one deleted on the record's word, for longer than a week.
inline constexpr std::int64_t kTrustWithoutJournal = 7LL * 24 * 60 * 60 * 10000000;  // 100 ns units

// Whether `entry` vouches, at `now` (system time, 100 ns units), for a file
// whose identity is `identity`: every recorded fact matches, the USN among
// them where one was read; and without a USN, the entry is younger than
// kTrustWithoutJournal. An entry from the future (a clock set back) is not
// trusted: its age is unknown.
bool entryVouchesFor(const VerifiedEntry& entry, const FileIdentity& identity, std::int64_t now) noexcept;

// The game files of the latest and of the installed release, and the
// downloads staged for the former.
inline constexpr std::size_t kMaxVerifiedEntries = 3 * kMaxManifestFiles;
inline constexpr std::size_t kMaxVerifiedPathBytes = 220;
// Every entry at its longest, with the header and the check value.
inline constexpr std::size_t kMaxVerifiedRecordBytes = 40 + kMaxVerifiedEntries * (2 + kMaxVerifiedPathBytes + 96) + 8;

// The install's folder (its volume serial and file id) says whose record it is.
using InstallIdentity = std::array<unsigned char, 24>;

// At most kMaxVerifiedEntries entries, no two with the same place and path.
std::string encodeVerifiedRecord(const InstallIdentity& install, const std::vector<VerifiedEntry>& entries);

// The entries, or nothing for a record that is damaged, cut short, too
// large, of another version or of another install: never a part of one.
std::optional<std::vector<VerifiedEntry>> decodeVerifiedRecord(std::string_view bytes, const InstallIdentity& install);

}  // namespace aw::update
