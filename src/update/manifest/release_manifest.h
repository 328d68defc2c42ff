// A parsed, signature-checked release manifest of the game or the launcher.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace LauncherUpdate {

enum class ManifestKind { GameManifest, LauncherManifest };

struct ManifestFile {
    std::string path;            // as written: letter case kept, '/' separators
    std::string normalizedPath;  // lower case; identity, duplicates, plan comparison
    std::string sha256Hex;       // 64 lower-case hex digits; the download name under "files/"
    std::array<unsigned char, 32> sha256{};
    std::uint64_t size = 0;
};

struct ReleaseManifest {
    std::uint64_t releaseNumber = 0;
    std::wstring versionText;
    std::string text;  // the exact bytes received, signature line included
    std::vector<ManifestFile> files;
};

}  // namespace LauncherUpdate
