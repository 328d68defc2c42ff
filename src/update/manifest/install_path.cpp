/*
 * Decides which relative paths an install may contain and brings them to one lower-case spelling.
 * normalizeInstallPath lowers the path, tests it against the fixed files and folders, then checks
 * each component between slashes, raising a Failure at the first broken rule. findPathConflict
 * works on a set of such normalized paths and looks for one that is both a file and a folder of
 * another; checkPathConflicts turns a find into a Failure.
 */
#include "update/manifest/install_path.h"

#include "update/core/failure.h"

#include <array>

namespace aw::update {

namespace {

constexpr std::size_t kMaxPathBytes = 220;

// Compared byte for byte with the lowered path, so entries here and in kScopeFolders must be
// lower-case.
constexpr std::array<std::string_view, 3> kScopeFiles = {
    "ashgrovewarden.exe",
    "notices.txt",
    "engine/config/stagedbuild_ashgrovewarden.ini",
};

// The closing slash keeps a sibling out: "engine/pluginsold/a" does not begin with
// "engine/plugins/".
constexpr std::array<std::string_view, 7> kScopeFolders = {
    "ashgrovewarden/binaries/", "ashgrovewarden/content/", "ashgrovewarden/plugins/", "engine/binaries/",
    "engine/content/",          "engine/plugins/",         "engine/extras/redist/",
};

bool inScope(std::string_view path) noexcept
{
    for (std::string_view file : kScopeFiles) {
        if (path == file) {
            return true;
        }
    }
    for (std::string_view folder : kScopeFolders) {
        if (path.substr(0, folder.size()) == folder) {
            return true;
        }
    }
    return false;
}

bool allowedByte(char c) noexcept
{
    // Upper case is absent because paths arrive lowered. Backslash, colon, control characters and
    // non-ASCII bytes are refused, so '/' remains the only separator and no drive or stream name
    // gets through.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.' || c == '_';
}

// Windows opens a device for these names whatever extension follows.
bool reservedDeviceStem(std::string_view component) noexcept
{
    // The stem ends at the first dot or space: "con.txt" gives "con" and "com1.tar.gz" gives
    // "com1", both refused, while "console" passes. Without either character, npos takes the whole
    // component.
    const std::size_t end = component.find_first_of(". ");
    const std::string_view stem = component.substr(0, end);
    if (stem == "con" || stem == "nul" || stem == "aux" || stem == "prn") {
        return true;
    }
    return stem.size() == 4 && (stem.substr(0, 3) == "com" || stem.substr(0, 3) == "lpt") && stem[3] >= '0' &&
           stem[3] <= '9';
}

void checkComponent(std::string_view component)
{
    // Windows drops trailing dots and spaces, so "name." would reach "name";
    // "." and ".." would climb out of the folder.
    if (component.empty() || component.front() == '.' || component.front() == ' ' || component.back() == '.' ||
        component.back() == ' ' || component == "saved" || component == "logs") {
        raiseFailure(FailureKind::PathInvalidOrReserved);
    }
    for (char c : component) {
        if (!allowedByte(c)) {
            raiseFailure(FailureKind::PathInvalidOrReserved);
        }
    }
    if (reservedDeviceStem(component)) {
        raiseFailure(FailureKind::PathReservedName);
    }
}

}  // namespace

std::string normalizeInstallPath(std::string_view path)
{
    if (path.empty() || path.size() > kMaxPathBytes) {
        raiseFailure(FailureKind::PathInvalid);
    }
    std::string lower(path);
    // Lowering comes first because the scope lists, the allowed bytes and the reserved names are
    // all lower-case. Only ASCII letters change.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!inScope(lower)) {
        raiseFailure(FailureKind::PathOutsideInstall);
    }
    const std::string_view view(lower);
    std::size_t start = 0;
    // The last component is checked too, so a path ending in a slash fails on an empty one:
    // "engine/content/" is in scope but is refused here.
    for (;;) {
        const std::size_t slash = view.find('/', start);
        checkComponent(view.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return lower;
}

void checkPathConflicts(const std::set<std::string>& normalizedPaths)
{
    if (findPathConflict(normalizedPaths)) {
        raiseFailure(FailureKind::PathConflict);
    }
}

std::optional<std::pair<std::string, std::string>> findPathConflict(const std::set<std::string>& normalizedPaths)
{
    // For "engine/content/a/b" the loop looks up "engine", "engine/content" and
    // "engine/content/a"; if the last is itself listed, that pair is returned, folder first. Paths
    // must be normalized, since the lookup is exact and would miss a difference in case.
    for (const std::string& path : normalizedPaths) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            std::string folder = path.substr(0, slash);
            if (normalizedPaths.count(folder) != 0) {
                return std::pair{std::move(folder), path};
            }
        }
    }
    return std::nullopt;
}

}  // namespace aw::update
