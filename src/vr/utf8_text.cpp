/*
 * Converts text between encodings: decodeUtf8 reads UTF-8 into a wide string, and appendUtf16le
 * writes code points out as bytes. The decoder takes length, payload bits and smallest allowed
 * value from the lead byte, adds the continuation bytes, then checks the finished code point
 * before appending it. The two share no state.
 */
#include "vr/utf8_text.h"

namespace aw {

namespace {

void appendWide(std::wstring& text, char32_t codePoint)
{
    if constexpr (sizeof(wchar_t) == 2) {
        if (codePoint >= 0x10000) {
            // U+1F600 leaves v = 0xF600, giving the units D83D and DE00.
            const char32_t v = codePoint - 0x10000;
            text.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
            text.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
            return;
        }
    }
    text.push_back(static_cast<wchar_t>(codePoint));
}

}  // namespace

bool decodeUtf8(std::string_view bytes, std::wstring& text)
{
    text.clear();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t codePoint = 0;
        char32_t minimum = 0;
        // C0 and C1 could only begin overlong forms, so they fall through to the refusal, as do
        // stray continuation bytes and F5 upwards.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        } else {
            text.clear();
            return false;
        }
        // Keeps bytes[i + k] in range below; i is less than size, so the subtraction cannot wrap.
        if (bytes.size() - i < length) {
            text.clear();
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                text.clear();
                return false;
            }
            // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Refuses what the lead byte alone cannot: E0 80 80 (0, below 0x800), ED A0 80 (D800) and
        // F4 90 80 80 (0x110000).
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            text.clear();
            return false;
        }
        appendWide(text, codePoint);
        i += length;
    }
    return true;
}

void appendUtf16le(std::string& out, char32_t codePoint)
{
    auto unit = [&out](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    if (codePoint >= 0x10000 && codePoint <= 0x10FFFF) {
        const char32_t v = codePoint - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
    } else {
        // Surrogate halves pass unchanged, which formatProbeOutput relies on for names already in
        // UTF-16.
        unit(codePoint & 0xFFFF);
    }
}

}  // namespace aw
