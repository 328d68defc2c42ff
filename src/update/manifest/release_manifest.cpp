/*
 * Splits a manifest into signature line and signed body, and reads the body into a
 * ReleaseManifest. parseManifestContent moves one offset through the text with takeLine, cuts the
 * lines at their TABs and hands numbers, version and paths to their own checks. The first broken
 * rule throws, so a caller gets a whole manifest or none. The pieces are views into the text,
 * which therefore has to stay in place until the last of them has been used.
 */
#include "update/manifest/release_manifest.h"

#include "update/core/failure.h"
#include "update/manifest/hex_text.h"
#include "update/manifest/install_path.h"

#include <algorithm>
#include <set>
#include <utility>

namespace aw::update {

namespace {

constexpr FailureKind kFormatInvalid = FailureKind::ManifestFormatInvalid;
constexpr FailureKind kTooManyOrDuplicate = FailureKind::ManifestDuplicateOrTooMany;

// The launch files every game release must carry, by normalised path.
constexpr std::string_view kGameExecutable = "ashgrovewarden.exe";
constexpr std::string_view kShippingExecutable = "ashgrovewarden/binaries/win64/ashgrovewarden-win64-shipping.exe";

// Explicit ranges keep the answer independent of the C locale, and a byte above 0x7F is refused
// whether char is signed or not.
bool versionCharacter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// The line that starts at `start`, without its line feed; `next` moves past
// the line feed. A missing line feed or an empty line is a format error.
std::string_view takeLine(std::string_view text, std::size_t& next)
{
    const std::size_t end = text.find('\n', next);
    if (end == std::string_view::npos || end == next) {
        raiseFailure(kFormatInvalid);
    }
    // A carriage return is not stripped: it stays at the end of the line, so a header ending in CR
    // LF fails the version check.
    const std::string_view line = text.substr(next, end - next);
    next = end + 1;
    return line;
}

// Splits off the field before the next TAB; `rest` keeps what follows it,
// which must not be empty.
std::string_view takeField(std::string_view& rest)
{
    const std::size_t tab = rest.find('\t');
    // Only the remainder must not be empty. The field itself may be, and is left to the caller's
    // check: an empty digest fails isHexText.
    if (tab == std::string_view::npos || tab + 1 == rest.size()) {
        raiseFailure(kFormatInvalid);
    }
    const std::string_view field = rest.substr(0, tab);
    rest.remove_prefix(tab + 1);
    return field;
}

}  // namespace

bool isValidVersionText(std::string_view version) noexcept
{
    if (version.empty() || version.size() > kMaxVersionChars) {
        return false;
    }
    for (char c : version) {
        if (!versionCharacter(c)) {
            return false;
        }
    }
    return true;
}

// Leading zeros are accepted, so "007" gives 7; a sign or a space is refused like any other
// non-digit.
std::uint64_t parseDecimalU64(std::string_view field)
{
    if (field.empty()) {
        raiseFailure(FailureKind::ManifestNumberInvalid);
    }
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') {
            raiseFailure(FailureKind::ManifestNumberInvalid);
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit <= UINT64_MAX without computing it, since the product could
        // wrap. With value 1844674407370955161, digit 5 passes (the limit is that same number) and
        // gives 2^64 - 1; digit 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            raiseFailure(FailureKind::ManifestNumberInvalid);
        }
        value = value * 10 + digit;
    }
    return value;
}

SignatureLine splitSignatureLine(std::string_view manifest)
{
    const std::size_t lineFeed = manifest.find('\n');
    if (lineFeed == std::string_view::npos) {
        raiseFailure(kFormatInvalid);
    }
    // When the line feed is the last byte, signedOffset equals the manifest's size and the signed
    // part is empty.
    return SignatureLine{manifest.substr(0, lineFeed), lineFeed + 1};
}

std::string_view signedBody(std::string_view manifest) noexcept
{
    const std::size_t lineFeed = manifest.find('\n');
    return lineFeed == std::string_view::npos ? std::string_view() : manifest.substr(lineFeed + 1);
}

ReleaseManifest parseManifestContent(std::string text, ManifestKind kind)
{
    const std::string_view all(text);
    const std::size_t firstLineFeed = all.find('\n');
    if (firstLineFeed == std::string_view::npos) {
        raiseFailure(kFormatInvalid);
    }
    ReleaseManifest manifest;
    std::size_t next = firstLineFeed + 1;

    // The header: magic, release number, version text.
    std::string_view header = takeLine(all, next);
    const std::size_t magicEnd = header.find('\t');
    if (magicEnd == std::string_view::npos) {
        raiseFailure(kFormatInvalid);
    }
    const std::string_view expectedMagic = kind == ManifestKind::GameManifest ? kGameMagic : kLauncherMagic;
    // Compared before the other fields are read, so a manifest of the other kind is reported as
    // not meant for this launcher and not as a bad number or version.
    if (header.substr(0, magicEnd) != expectedMagic) {
        raiseFailure(FailureKind::ManifestNotForThisLauncher);
    }
    header.remove_prefix(magicEnd + 1);
    const std::size_t releaseEnd = header.find('\t');
    if (header.empty() || releaseEnd == std::string_view::npos) {
        raiseFailure(kFormatInvalid);
    }
    manifest.releaseNumber = parseDecimalU64(header.substr(0, releaseEnd));
    // Takes all that is left of the header. A further TAB would land in the version text, where
    // isValidVersionText refuses it.
    const std::string_view version = header.substr(releaseEnd + 1);
    if (manifest.releaseNumber == 0 || !isValidVersionText(version)) {
        raiseFailure(FailureKind::ManifestVersionInvalid);
    }
    // Widening char by char is exact here because the check above let only ASCII through.
    manifest.versionText.assign(version.begin(), version.end());

    std::set<std::string> paths;
    std::uint64_t total = 0;
    while (next < all.size()) {
        std::string_view rest = takeLine(all, next);
        const std::string_view digest = takeField(rest);
        const std::size_t sizeEnd = rest.find('\t');
        if (sizeEnd == std::string_view::npos) {
            raiseFailure(kFormatInvalid);
        }
        ManifestFile file;
        file.size = parseDecimalU64(rest.substr(0, sizeEnd));
        const std::string_view path = rest.substr(sizeEnd + 1);
        if (kind == ManifestKind::LauncherManifest) {
            // An exact, case-sensitive match with one constant, so this path needs no
            // normalizeInstallPath; lower case is applied afterwards for the identity alone.
            if (path != kLauncherFilePath || file.size < kMinLauncherSize || file.size > kMaxLauncherSize) {
                raiseFailure(FailureKind::LauncherManifestFileInvalid);
            }
            file.normalizedPath = asciiLower(path);
        } else {
            file.normalizedPath = normalizeInstallPath(path);
        }
        // total never exceeds kMaxManifestTotalSize, so the subtraction cannot wrap, whereas total
        // + size could for a huge size. With 60 GiB counted, 4 GiB are left and a file of 5 GiB is
        // refused.
        if (file.size > kMaxManifestFileSize || file.size > kMaxManifestTotalSize - total ||
            manifest.files.size() >= kMaxManifestFiles) {
            raiseFailure(kTooManyOrDuplicate);
        }
        // The set holds normalised paths, so two lines that differ only in letter case count as
        // duplicates.
        if (!paths.insert(file.normalizedPath).second) {
            raiseFailure(kTooManyOrDuplicate);
        }
        // Must come before the copy below: 64 digits decode to the 32 bytes that sha256 holds, and
        // std::copy does not check the room itself.
        if (!isHexText(digest, 64)) {
            raiseFailure(FailureKind::SignatureOrDigestInvalid);
        }
        const std::vector<unsigned char> bytes = decodeHex(digest);
        std::copy(bytes.begin(), bytes.end(), file.sha256.begin());
        // Encoded anew from the bytes instead of copied, so a digest has one spelling whichever
        // letter case the manifest used.
        file.sha256Hex = encodeHex(file.sha256.data(), file.sha256.size());
        file.path = std::string(path);
        total += file.size;
        manifest.files.push_back(std::move(file));
    }

    checkPathConflicts(paths);
    if (kind == ManifestKind::LauncherManifest) {
        // A second line would have to repeat the one allowed path and has already failed as a
        // duplicate, so what this catches is a manifest with a header and no file.
        if (manifest.files.size() != 1) {
            raiseFailure(FailureKind::LauncherManifestNeedsOneFile);
        }
    } else if (paths.count(std::string(kGameExecutable)) == 0 || paths.count(std::string(kShippingExecutable)) == 0) {
        raiseFailure(FailureKind::ManifestLacksGameExecutable);
    }
    // Last, because `all` and the views cut from it point into text; the fields of the result are
    // copies of their own.
    manifest.text = std::move(text);
    return manifest;
}

}  // namespace aw::update
