// The decimal and hexadecimal fields against references that share no code
// with them: std::from_chars for numbers, a plain round trip for digests.
// fuzz-sources: src/update/manifest/release_manifest.cpp src/update/manifest/install_path.cpp
// fuzz-sources: src/update/manifest/hex_text.cpp src/update/core/failure.cpp
#include "fuzz_check.h"
#include "update/core/failure.h"
#include "update/manifest/hex_text.h"
#include "update/manifest/release_manifest.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

using namespace aw::update;

// Runs the same bytes through both parsers. Each half first works out its own verdict and then
// demands that the parser agrees, on refusals as much as on acceptances.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    // std::from_chars alone is too lenient a reference: from "12a" it takes 12 and stops at the
    // letter. Hence the digit scan and the check of the end. 18446744073709551616 passes the scan
    // but is one too large for 64 bits, so the error code must refuse it.
    bool allDigits = !input.empty();
    for (char c : input) {
        allDigits = allDigits && c >= '0' && c <= '9';
    }
    std::uint64_t expected = 0;
    const auto [end, error] = std::from_chars(input.data(), input.data() + input.size(), expected);
    const bool valid = allDigits && error == std::errc() && end == input.data() + input.size();
    try {
        const std::uint64_t value = parseDecimalU64(input);
        FUZZ_CHECK(valid && value == expected);
    } catch (const Failure& failure) {
        FUZZ_CHECK(!valid && failure.message == L"更新信息中的版本或大小无效。");
    }

    bool hex = true;
    std::string lower;
    for (char c : input) {
        hex = hex && std::isxdigit(static_cast<unsigned char>(c)) != 0;
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    FUZZ_CHECK(isHexText(input, input.size()) == hex);
    // The length has to match exactly, even when every character is a digit.
    FUZZ_CHECK(!isHexText(input, input.size() + 1));
    // An odd count holds no whole bytes. "AB" decodes to one byte and comes back as "ab", hence
    // the comparison with the lower-case copy.
    if (hex && input.size() % 2 == 0) {
        const auto bytes = decodeHex(input);
        FUZZ_CHECK(bytes.size() == input.size() / 2);
        FUZZ_CHECK(encodeHex(bytes.data(), bytes.size()) == lower);
    }
    return 0;
}
