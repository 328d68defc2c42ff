// What every accepted manifest content holds and the messages a refused one
// may carry: shared by the fuzz targets that reach the manifest parser.
#pragma once

#include "fuzz_check.h"
#include "update/core/failure.h"
#include "update/manifest/hex_text.h"
#include "update/manifest/install_path.h"
#include "update/manifest/release_manifest.h"

#include <cstdint>
#include <set>
#include <string>

namespace aw::update::fuzz {

// Refusals are compared by their whole text, so a message reworded or added in the manifest parser
// or the path rules has to be entered here too, or the fuzz targets stop on a proper refusal.
inline const std::set<std::wstring> kManifestMessages = {
    L"更新信息格式无效。",
    L"更新清单不适用于此启动器。",
    L"更新清单的版本无效。",
    L"更新信息中的版本或大小无效。",
    L"启动器更新清单中的文件无效。",
    L"更新清单包含重复文件或超出支持的大小。",
    L"更新签名或文件校验值无效。",
    L"启动器更新清单必须包含一个启动器文件。",
    L"更新清单缺少游戏启动文件。",
    L"更新包含无效的文件路径。",
    L"更新包含游戏安装范围以外的文件。",
    L"更新包含无效或保留的文件路径。",
    L"更新包含 Windows 保留的文件名。",
    L"更新包含冲突的文件路径。",
};

inline void checkAccepted(const ReleaseManifest& manifest, const std::string& text, ManifestKind kind)
{
    FUZZ_CHECK(manifest.text == text);
    FUZZ_CHECK(!text.empty() && text.back() == '\n');
    FUZZ_CHECK(manifest.releaseNumber != 0);
    std::string version;
    for (wchar_t c : manifest.versionText) {
        // Must come before the cast below, which keeps the value of a wide character only while it
        // is ASCII.
        FUZZ_CHECK(c < 0x80);
        version += static_cast<char>(c);
    }
    FUZZ_CHECK(isValidVersionText(version));
    FUZZ_CHECK(manifest.files.size() <= kMaxManifestFiles);
    std::uint64_t total = 0;
    std::set<std::string> paths;
    for (const ManifestFile& file : manifest.files) {
        FUZZ_CHECK(file.size <= kMaxManifestFileSize);
        total += file.size;
        // Checked after every addition, so the sum that meets the next size is already within the
        // limit.
        FUZZ_CHECK(total <= kMaxManifestTotalSize);
        FUZZ_CHECK(isHexText(file.sha256Hex, 64));
        // encodeHex writes lower case, so this also requires the digest text itself to be lower
        // case.
        FUZZ_CHECK(encodeHex(file.sha256.data(), file.sha256.size()) == file.sha256Hex);
        // A second insert of the same path fails, which is how duplicates show.
        FUZZ_CHECK(paths.insert(file.normalizedPath).second);
        if (kind == ManifestKind::GameManifest) {
            FUZZ_CHECK(normalizeInstallPath(file.path) == file.normalizedPath);
        } else {
            FUZZ_CHECK(file.path == kLauncherFilePath);
            FUZZ_CHECK(file.size >= kMinLauncherSize && file.size <= kMaxLauncherSize);
        }
        // The path is the rest of a line, as written.
        FUZZ_CHECK(text.find("\t" + file.path + "\n") != std::string::npos);
    }
    for (const std::string& path : paths) {
        // Looks up each parent folder of a path: for "a/b/c" these are "a" and "a/b". Neither may
        // be listed as a file.
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            FUZZ_CHECK(paths.count(path.substr(0, slash)) == 0);
        }
    }
    if (kind == ManifestKind::LauncherManifest) {
        FUZZ_CHECK(manifest.files.size() == 1);
    } else {
        // The set holds normalized paths, so the names are looked up in lower case.
        FUZZ_CHECK(paths.count("ashgrovewarden.exe") == 1);
        FUZZ_CHECK(paths.count("ashgrovewarden/binaries/win64/ashgrovewarden-win64-shipping.exe") == 1);
    }
}

// The first byte of a fuzz input picks the kind; the rest is the manifest.
inline ManifestKind kindOf(std::uint8_t first)
{
    // Only the lowest bit counts: an input starting with the character '1' (0x31) is read as a
    // launcher manifest, one starting with '0' (0x30) as a game manifest.
    return (first & 1) != 0 ? ManifestKind::LauncherManifest : ManifestKind::GameManifest;
}

}  // namespace aw::update::fuzz
