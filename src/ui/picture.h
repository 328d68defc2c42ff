// A decoded picture in memory of its own: premultiplied 32-bit pixels that
// never change once decoded, so the UI thread and the preparation thread may
// read the same picture at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace aw {

struct Picture {
    int width = 0;
    int height = 0;
    // Rows top-down, each pixel B, G, R, A in memory (GDI+'s 32bppPARGB).
    std::vector<std::uint32_t> pixels;
};
using SharedPicture = std::shared_ptr<const Picture>;

enum class PictureFormat { Png, Jpeg };

struct PictureHeader {
    PictureFormat format = PictureFormat::Png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Enough of a file's start to tell a PNG or JPEG from anything else.
inline constexpr std::size_t kPictureSignatureBytes = 8;

// Whether the file's first bytes are a PNG or JPEG signature; the rest of a
// file need not be read to refuse one that is neither.
bool hasPictureSignature(std::span<const std::uint8_t> start) noexcept;

// The size a PNG or JPEG file declares, read from its own bytes before any
// decoder sees them. Empty for another format, a header that does not hold
// together, or a PNG whose chunks do not reach its end marker (truncated).
std::optional<PictureHeader> readPictureHeader(std::span<const std::uint8_t> file) noexcept;

// 8K UHD (7680 x 4320) fits with room to spare; at four bytes a pixel a
// picture holds at most 128 MiB, and a file that claims more is refused
// before it is decoded.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 25;

// A PNG or JPEG file's bytes decoded by GDI+ into a Picture. Null for any
// other format, a broken or truncated file, or more than kMaxPicturePixels.
std::shared_ptr<Picture> decodePicture(std::span<const std::uint8_t> file);

}  // namespace aw
