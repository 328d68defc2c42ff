// A stored manifest as the engine reads it back from the state directory:
// the size limit of the reader, the signature line split from the signed
// bytes, then the content. CNG does not exist here, so a stand-in takes the
// place of the signature check: a line of the signature's form verifies,
// anything else fails as the real check does, so the fuzzer reaches the
// parse behind it. Whatever is accepted was read from the signed bytes
// alone; whatever is refused, is refused with one of the reader's messages.
// fuzz-sources: src/update/manifest/release_manifest.cpp src/update/manifest/install_path.cpp
// fuzz-sources: src/update/manifest/hex_text.cpp src/update/core/failure.cpp
#include "manifest_invariants.h"

#include <cstdint>
#include <string>

using namespace aw::update;
using namespace aw::update::fuzz;

namespace {

// The reader's path with the stand-in verifier: readSmallFile's size rule,
// splitSignatureLine, the signature's form, parseManifestContent.
ReleaseManifest readStored(const std::string& bytes, ManifestKind kind)
{
    if (bytes.empty() || bytes.size() > kMaxManifestBytes) {
        raiseFailure(L"更新信息已损坏或超出预期大小。");
    }
    const SignatureLine signature = splitSignatureLine(bytes);
    FUZZ_CHECK(signature.signedOffset == signature.text.size() + 1);
    FUZZ_CHECK(bytes[signature.text.size()] == '\n');
    FUZZ_CHECK(signature.text.find('\n') == std::string_view::npos);
    FUZZ_CHECK(signedBody(bytes) == std::string_view(bytes).substr(signature.signedOffset));
    if (!isHexText(signature.text, 128)) {
        raiseFailure(L"更新签名或文件校验值无效。");
    }
    return parseManifestContent(bytes, kind);
}

bool sameFiles(const ReleaseManifest& a, const ReleaseManifest& b)
{
    if (a.files.size() != b.files.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        if (a.files[i].path != b.files[i].path || a.files[i].normalizedPath != b.files[i].normalizedPath ||
            a.files[i].sha256 != b.files[i].sha256 || a.files[i].size != b.files[i].size) {
            return false;
        }
    }
    return a.releaseNumber == b.releaseNumber && a.versionText == b.versionText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte picks the kind; the rest is the stored file.
    const ManifestKind kind = kindOf(data[0]);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const ReleaseManifest manifest = readStored(bytes, kind);
        checkAccepted(manifest, bytes, kind);
        // The signature line is never interpreted: another signature over
        // the same body reads as the same release.
        const std::string resigned = std::string(128, 'e') + "\n" + std::string(signedBody(bytes));
        FUZZ_CHECK(sameFiles(readStored(resigned, kind), manifest));
    } catch (const Failure& failure) {
        FUZZ_CHECK(failure.message == L"更新信息已损坏或超出预期大小。" ||
                   kManifestMessages.count(failure.message) == 1);
    }
    return 0;
}
