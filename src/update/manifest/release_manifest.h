// A release manifest of the game or the launcher: the signed list of the
// files that make up one release. This part is pure: it reads the content
// after the signature line; signed_manifest.h verifies the signature first
// and is what the engine calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace aw::update {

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

// Limits of the format.
inline constexpr std::size_t kMaxManifestBytes = 1048576;
inline constexpr std::size_t kMaxManifestFiles = 4096;
inline constexpr std::uint64_t kMaxManifestFileSize = 17179869184ull;   // 16 GiB
inline constexpr std::uint64_t kMaxManifestTotalSize = 68719476736ull;  // 64 GiB
inline constexpr std::uint64_t kMinLauncherSize = 4096;
inline constexpr std::uint64_t kMaxLauncherSize = 67108864;  // 64 MiB
inline constexpr std::size_t kMaxVersionChars = 32;

inline constexpr std::string_view kGameMagic = "AshgroveWarden-Win64/1";
inline constexpr std::string_view kLauncherMagic = "AshgroveWarden-Launcher/1";
inline constexpr std::string_view kLauncherFilePath = "AshgroveWardenLauncher.exe";

// One or more ASCII digits and nothing else, at most 2^64 - 1; otherwise
// throws Failure "更新信息中的版本或大小无效。".
std::uint64_t parseDecimalU64(std::string_view field);

// 1 to 32 characters, each A-Z, a-z, 0-9, "+", "-" or ".".
bool isValidVersionText(std::string_view version) noexcept;

// A manifest's first line, the signature text, and where the signed bytes
// begin (just after its line feed). Throws Failure "更新信息格式无效。" when
// the manifest has no line feed at all.
struct SignatureLine {
    std::string_view text;
    std::size_t signedOffset = 0;
};
SignatureLine splitSignatureLine(std::string_view manifest);

// The bytes after the first line feed: what the signature covers. Two
// manifests carry the same release when their signed bodies are equal.
std::string_view signedBody(std::string_view manifest) noexcept;

// Reads everything after the first line feed in one pass, with every limit
// and message of the format, and moves `text` into the result. Only for
// bytes whose signature has been verified (or for the fuzzer): it never
// looks at the signature line. Throws Failure.
ReleaseManifest parseManifestContent(std::string text, ManifestKind kind);

}  // namespace aw::update
