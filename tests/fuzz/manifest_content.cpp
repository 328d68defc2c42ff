// The manifest after its signature: one pass over arbitrary bytes. Whatever
// it accepts must hold every rule of the format; whatever it refuses, it
// refuses with one of the format's messages.
// fuzz-sources: src/update/manifest/release_manifest.cpp src/update/manifest/install_path.cpp
// fuzz-sources: src/update/manifest/hex_text.cpp src/update/core/failure.cpp
#include "manifest_invariants.h"

#include <cstdint>
#include <string>

using namespace aw::update;
using namespace aw::update::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const ManifestKind kind = kindOf(data[0]);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        checkAccepted(parseManifestContent(text, kind), text, kind);
    } catch (const Failure& failure) {
        FUZZ_CHECK(kManifestMessages.count(failure.message) == 1);
    }
    return 0;
}
