// Picture files for the import tests, made here: real PNG, JPEG, GIF and BMP
// files from GDI+'s encoders, and files that are broken on purpose.
#pragma once

#include <cstdint>
#include <string>

namespace aw::test {

enum class Encoding { Png, Jpeg, Gif, Bmp };

// The file's bytes: a picture of three vertical bands, left, middle and
// right, in those opaque colours (0xRRGGBB). GDI+ must be started.
std::string encodePicture(Encoding encoding, int width, int height, std::uint32_t left, std::uint32_t middle,
                          std::uint32_t right);

// A valid PNG of width x height one-bit grey pixels, all black: its zlib
// stream is a run of maximal matches, so it is small on disk whatever it
// decodes to.
std::string blackPng(std::uint32_t width, std::uint32_t height);

}  // namespace aw::test
