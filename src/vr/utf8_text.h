// Strict UTF-8 decoding for text that arrives from other programs (the VR
// runtime's system name, the streaming application's log). Pure: no Windows
// headers, so it builds and can be fuzzed on any host.
#pragma once

#include <string>
#include <string_view>

namespace aw {

// Decodes UTF-8 into a wide string (UTF-16 where wchar_t has 16 bits, code
// points where it has 32). Refuses the whole text, returning false and
// leaving `text` empty, on any malformed, overlong or truncated sequence, an
// encoded surrogate or a value above U+10FFFF: the rules of
// MultiByteToWideChar with MB_ERR_INVALID_CHARS. A NUL byte is kept.
bool decodeUtf8(std::string_view bytes, std::wstring& text);

// Appends one code point as UTF-16 code units in little-endian byte order.
void appendUtf16le(std::string& out, char32_t codePoint);

}  // namespace aw
