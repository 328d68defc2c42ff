// Release keys, signed manifests and published feeds for tests, made with
// the publisher's own code (src/publisher).
#pragma once

#include "update/manifest/release_key.h"
#include "update/manifest/release_manifest.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace aw::test {

struct TestReleaseKey {
    aw::update::ReleaseKey signing;  // the private half
    std::string publicKeyHex;        // 144 lower-case hexadecimal characters
    aw::update::ReleaseKey verifying() const;
};

// A new key pair; a few milliseconds each.
TestReleaseKey makeReleaseKey();

// One key pair shared by the tests of a process.
const TestReleaseKey& sharedReleaseKey();

// The signature line over `body`, then `body`.
std::string signedManifest(const TestReleaseKey& key, std::string_view body);

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

// Manifest paths and contents of a release; the two launch files are added
// by gameRelease when missing.
using ReleaseFiles = std::map<std::string, std::string>;
ReleaseFiles gameRelease(ReleaseFiles files = {});

// "AshgroveWarden-Win64/1\t<release>\t<version>\n" and one line per file.
std::string gameManifestBody(std::uint64_t releaseNumber, std::string_view version, const ReleaseFiles& files);

// `count` bytes of a seeded generator: content that cuts into chunks as a
// game's packs do (a constant file cuts at the longest length everywhere).
std::string packBytes(std::size_t count, std::uint64_t seed);

// Bytes of a launcher executable of `size` bytes (at least 4096).
std::string launcherBytes(std::size_t size, char fill = 'L');

// "AshgroveWarden-Launcher/1\t<release>\t<version>\n" and the executable's line.
std::string launcherManifestBody(std::uint64_t releaseNumber, std::string_view version, const std::string& executable);

// A manifest entry as the parser makes it: `size` bytes with that digest,
// or exactly `content`.
aw::update::ManifestFile manifestEntry(std::uint64_t size, const std::string& sha256Hex);
aw::update::ManifestFile manifestEntry(std::string_view content);

// Publishes through the publisher's code, as AshgroveWardenPublisher does:
// the files are written to a scratch release folder first. Throws Failure
// when the publisher refuses.
void publishGame(const std::filesystem::path& feedFolder, const TestReleaseKey& key, std::uint64_t releaseNumber,
                 std::string_view version, const ReleaseFiles& files);
void publishLauncher(const std::filesystem::path& feedFolder, const TestReleaseKey& key, std::uint64_t releaseNumber,
                     std::string_view version, const std::string& executable);

// A signed launcher release written straight into the feed folder, past the
// publisher's refusals: a feed no publisher run would leave, such as one
// offering a launcher older than this build.
void placeLauncher(const std::filesystem::path& feedFolder, const TestReleaseKey& key, std::uint64_t releaseNumber,
                   std::string_view version, const std::string& executable);

}  // namespace aw::test
