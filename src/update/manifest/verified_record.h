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

    friend bool operator==(const VerifiedEntry&, const VerifiedEntry&) = default;
};

// The game files of the latest and of the installed release, and the
// downloads staged for the former.
inline constexpr std::size_t kMaxVerifiedEntries = 3 * kMaxManifestFiles;
inline constexpr std::size_t kMaxVerifiedPathBytes = 220;
// Every entry at its longest, with the header and the check value.
inline constexpr std::size_t kMaxVerifiedRecordBytes = 40 + kMaxVerifiedEntries * (2 + kMaxVerifiedPathBytes + 88) + 8;

// The install's folder (its volume serial and file id) says whose record it is.
using InstallIdentity = std::array<unsigned char, 24>;

// At most kMaxVerifiedEntries entries, no two with the same place and path.
std::string encodeVerifiedRecord(const InstallIdentity& install, const std::vector<VerifiedEntry>& entries);

// The entries, or nothing for a record that is damaged, cut short, too
// large, of another version or of another install: never a part of one.
std::optional<std::vector<VerifiedEntry>> decodeVerifiedRecord(std::string_view bytes, const InstallIdentity& install);

}  // namespace aw::update
