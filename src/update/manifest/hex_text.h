// Hexadecimal texts: release keys, signatures and file digests. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace aw::update {

// Exactly `digits` characters, each 0-9, a-f or A-F.
bool isHexText(std::string_view text, std::size_t digits) noexcept;

// The bytes of a text that isHexText accepts, two digits per byte, high
// digit first.
std::vector<unsigned char> decodeHex(std::string_view text);

// Two lower-case digits per byte.
std::string encodeHex(const unsigned char* bytes, std::size_t count);

}  // namespace aw::update
