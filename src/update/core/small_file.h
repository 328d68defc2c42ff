// Reading a record whole. Declared apart from the other file operations so
// that the parsers which take a record's bytes can be built without Windows'
// headers, as the fuzz targets build them.
#pragma once

#include <cstdint>
#include <string>

namespace aw::update {

// The whole file, which must be neither empty nor larger than `limit`
// bytes. Throws Failure.
std::string readSmallFile(const std::wstring& path, std::uint64_t limit);

// 0 for a missing file. Throws Failure.
std::uint64_t fileSizeOrZero(const std::wstring& path);

}  // namespace aw::update
