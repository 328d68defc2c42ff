/*
 * Builds signed manifests and feeds for tests from file contents held in memory. The body
 * functions describe each file by its SHA-256, size and path, and signedManifest signs such a body
 * with a test key. A feed is then filled in one of two ways: publishGame and publishLauncher write
 * real files to a temporary folder and run the publisher on them, while placeLauncher writes the
 * executable and its manifest into the feed itself.
 */
#include "support/test_releases.h"

#include "publisher/feed_publishing.h"
#include "publisher/release_signing.h"
#include "support/temp_dir.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/hex_text.h"

#include <algorithm>
#include <random>

namespace aw::test {

// Imports the key again from its hexadecimal text, so that the result depends on the public text
// alone and not on the signing key.
aw::update::ReleaseKey TestReleaseKey::verifying() const
{
    return aw::update::importReleaseKey(publicKeyHex);
}

TestReleaseKey makeReleaseKey()
{
    TestReleaseKey key;
    key.signing = aw::publisher::generateSigningKey();
    key.publicKeyHex = aw::publisher::publicKeyText(key.signing);
    return key;
}

const TestReleaseKey& sharedReleaseKey()
{
    // Made on the first call and kept until the process ends, so signatures from different tests
    // verify with the same key.
    static const TestReleaseKey key = makeReleaseKey();
    return key;
}

std::string signedManifest(const TestReleaseKey& key, std::string_view body)
{
    return aw::publisher::signManifest(key.signing, body);
}

std::string sha256Hex(std::string_view bytes)
{
    aw::update::Sha256 hash;
    hash.add(bytes);
    const auto digest = hash.finish();
    return aw::update::encodeHex(digest.data(), digest.size());
}

ReleaseFiles gameRelease(ReleaseFiles files)
{
    // emplace leaves an existing entry alone, so a test can pass its own content for either launch
    // file.
    files.emplace("AshgroveWarden.exe", "game");
    files.emplace("AshgroveWarden/Binaries/Win64/AshgroveWarden-Win64-Shipping.exe", "shipping");
    return files;
}

std::string gameManifestBody(std::uint64_t releaseNumber, std::string_view version, const ReleaseFiles& files)
{
    std::string body = "AshgroveWarden-Win64/1\t" + std::to_string(releaseNumber) + "\t" + std::string(version) + "\n";
    // The map yields its paths in sorted order, so equal releases give identical bodies whatever
    // order the files were added in. Content "game" gives its digest, then 4, then the path,
    // separated by tabs.
    for (const auto& [path, content] : files) {
        body += sha256Hex(content) + "\t" + std::to_string(content.size()) + "\t" + path + "\n";
    }
    return body;
}

std::string launcherBytes(std::size_t size, char fill)
{
    std::string bytes(size, fill);
    // Windows executables begin with these two letters. Writing them needs a size of at least 2.
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

std::string launcherManifestBody(std::uint64_t releaseNumber, std::string_view version, const std::string& executable)
{
    return "AshgroveWarden-Launcher/1\t" + std::to_string(releaseNumber) + "\t" + std::string(version) + "\n" +
           sha256Hex(executable) + "\t" + std::to_string(executable.size()) + "\tAshgroveWardenLauncher.exe\n";
}

aw::update::ManifestFile manifestEntry(std::uint64_t size, const std::string& sha256Hex)
{
    aw::update::ManifestFile entry;
    entry.size = size;
    entry.sha256Hex = sha256Hex;
    const auto bytes = aw::update::decodeHex(sha256Hex);
    // The digest must decode to no more bytes than entry.sha256 holds, as the copy has no bound of
    // its own; 64 hexadecimal characters give 32 bytes.
    std::copy(bytes.begin(), bytes.end(), entry.sha256.begin());
    return entry;
}

aw::update::ManifestFile manifestEntry(std::string_view content)
{
    return manifestEntry(content.size(), sha256Hex(content));
}

std::string packBytes(std::size_t count, std::uint64_t seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every run.
    std::mt19937_64 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

void publishGame(const std::filesystem::path& feedFolder, const TestReleaseKey& key, std::uint64_t releaseNumber,
                 std::string_view version, const ReleaseFiles& files)
{
    // Lives until the function returns, so the publisher has finished reading the files before
    // they are removed.
    TempDir release;
    for (const auto& [path, content] : files) {
        writeFile(release / std::filesystem::path(path).make_preferred(), content);
    }
    aw::publisher::publishGameRelease(feedFolder.wstring(), release.path().wstring(), releaseNumber, version,
                                      key.signing);
}

void publishLauncher(const std::filesystem::path& feedFolder, const TestReleaseKey& key, std::uint64_t releaseNumber,
                     std::string_view version, const std::string& executable)
{
    TempDir scratch;
    writeFile(scratch / L"AshgroveWardenLauncher.exe", executable);
    aw::publisher::publishLauncherRelease(feedFolder.wstring(), (scratch / L"AshgroveWardenLauncher.exe").wstring(),
                                          releaseNumber, version, key.signing);
}

void placeLauncher(const std::filesystem::path& feedFolder, const TestReleaseKey& key, std::uint64_t releaseNumber,
                   std::string_view version, const std::string& executable)
{
    // Stored under its digest, and before the manifest that names it.
    writeFile(feedFolder / L"files" / sha256Hex(executable), executable);
    writeFile(feedFolder / L"latest-launcher.manifest",
              signedManifest(key, launcherManifestBody(releaseNumber, version, executable)));
}

}  // namespace aw::test
