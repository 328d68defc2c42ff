// The record of verified files over arbitrary bytes: whatever it accepts is
// bounded, has no two entries for one file, holds only paths a manifest
// could name, and is exactly what writing those entries again gives, so no
// part of a damaged record is ever taken; it never throws.
// fuzz-sources: src/update/manifest/verified_record.cpp
// fuzz-options: -max_len=8192
#include "update/manifest/verified_record.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>

using namespace aw::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The install named in the input itself, so that the search reaches the
    // entries; a record of another install is refused before them.
    InstallIdentity install{};
    if (size >= 8 + install.size()) {
        std::memcpy(install.data(), data + 8, install.size());
    }
    const auto entries = decodeVerifiedRecord(bytes, install);
    if (!entries) {
        return 0;
    }
    FUZZ_CHECK(entries->size() <= kMaxVerifiedEntries);
    std::set<std::pair<VerifiedPlace, std::string>> keys;
    for (const VerifiedEntry& entry : *entries) {
        FUZZ_CHECK(entry.place == VerifiedPlace::GameFile || entry.place == VerifiedPlace::StagedDownload);
        FUZZ_CHECK(!entry.path.empty() && entry.path.size() <= kMaxVerifiedPathBytes);
        FUZZ_CHECK(entry.path.find_first_of("\\ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
        FUZZ_CHECK(keys.emplace(entry.place, entry.path).second);
    }
    FUZZ_CHECK(encodeVerifiedRecord(install, *entries) == bytes);
    InstallIdentity other = install;
    other[0] ^= 1;
    FUZZ_CHECK(!decodeVerifiedRecord(bytes, other));
    return 0;
}
