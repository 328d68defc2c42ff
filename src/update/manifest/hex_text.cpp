/*
 * Turns hexadecimal text into bytes and back, two characters per byte. decodeHex does not check
 * its input, so a caller runs isHexText first, with the exact digit count it expects.
 */
#include "update/manifest/hex_text.h"

namespace aw::update {

namespace {

// -1 for anything that is not a hexadecimal digit.
int digitValue(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

bool isHexText(std::string_view text, std::size_t digits) noexcept
{
    if (text.size() != digits) {
        return false;
    }
    for (char c : text) {
        if (digitValue(c) < 0) {
            return false;
        }
    }
    return true;
}

std::vector<unsigned char> decodeHex(std::string_view text)
{
    std::vector<unsigned char> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // "4f" gives 4 * 16 + 15 = 79; the -1 of a non-digit would blend into the byte unnoticed.
        bytes[i] = static_cast<unsigned char>(digitValue(text[2 * i]) * 16 + digitValue(text[2 * i + 1]));
    }
    return bytes;
}

std::string encodeHex(const unsigned char* bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i) {
        // 0xA7 >> 4 is 10, so 'a' comes first, then '7' from the low four bits.
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace aw::update
