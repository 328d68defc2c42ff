/*
 * Reads the size a PNG or JPEG file declares and decodes the file into a Picture. The file's
 * chunks or segments are first walked by hand, and only one within the pixel limit goes to GDI+,
 * whose own format and size are then checked as well. The decoded image is drawn once into the
 * Picture's buffer, so the result depends on no stream or GDI+ object. A refused file gives an
 * empty optional or a null pointer.
 */
#include "ui/picture.h"

#include "common/gdiplus_resource.h"
#include "common/unique_com.h"

#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace aw {

using namespace Gdiplus;

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// High byte first, as both formats store numbers: 00 00 04 00 is 1024. Each byte is widened before
// its shift, since a plain int could overflow at 24 bits. The caller makes sure that four bytes
// are there.
std::uint32_t bigEndian32(const std::uint8_t* p) noexcept
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// 07 80 is 1920.
std::uint32_t bigEndian16(const std::uint8_t* p) noexcept
{
    return (std::uint32_t{p[0]} << 8) | p[1];
}

// The array type admits only names of four letters and the terminator.
bool chunkTypeIs(const std::uint8_t* type, const char (&name)[5]) noexcept
{
    return type[0] == name[0] && type[1] == name[1] && type[2] == name[2] && type[3] == name[3];
}

// IHDR first, then chunk after chunk until IEND, each wholly inside the file.
std::optional<PictureHeader> readPngHeader(std::span<const std::uint8_t> file) noexcept
{
    constexpr std::size_t kMaxChunkLength = 0x7FFFFFFF;
    // Stays within the file: the signature was matched before the call and each step below is
    // checked, so file.size() - at cannot wrap.
    std::size_t at = kPngSignature.size();
    std::optional<PictureHeader> header;
    // The least a chunk takes: four bytes of length, four of type and four of checksum.
    while (file.size() - at >= 12) {
        const std::uint32_t length = bigEndian32(file.data() + at);
        const std::uint8_t* type = file.data() + at + 4;
        // Compared by subtraction, so that a huge length cannot overflow a sum. A chunk that
        // claims 100 bytes with 60 left is refused.
        if (length > kMaxChunkLength || file.size() - at - 12 < length) {
            return std::nullopt;
        }
        if (!header) {
            if (!chunkTypeIs(type, "IHDR") || length != 13) {
                return std::nullopt;
            }
            // The data starts 8 bytes into the chunk, width first, then height.
            const std::uint32_t width = bigEndian32(file.data() + at + 8);
            const std::uint32_t height = bigEndian32(file.data() + at + 12);
            if (width == 0 || height == 0 || width > kMaxChunkLength || height > kMaxChunkLength) {
                return std::nullopt;
            }
            header = PictureHeader{PictureFormat::Png, width, height};
        } else if (chunkTypeIs(type, "IEND")) {
            return header;
        }
        // Steps over the checksum without verifying it: from IHDR at 8, with 13 bytes of data, to
        // the next chunk at 33.
        at += 12 + length;
    }
    return std::nullopt;
}

bool isFrameMarker(std::uint8_t marker) noexcept
{
    // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Segments from SOI up to the first frame header, which gives the size.
std::optional<PictureHeader> readJpegHeader(std::span<const std::uint8_t> file) noexcept
{
    // Past the SOI marker, which startsAsJpeg has matched.
    std::size_t at = 2;
    while (at < file.size()) {
        if (file[at] != 0xFF) {
            return std::nullopt;
        }
        while (at < file.size() && file[at] == 0xFF) {
            ++at;  // fill bytes
        }
        if (at >= file.size()) {
            return std::nullopt;
        }
        const std::uint8_t marker = file[at++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // no length follows
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || file.size() - at < 2) {
            return std::nullopt;  // a second SOI, the end, or scan data before any frame header
        }
        // The length counts its own two bytes but not the marker, hence the minimum of 2. A first
        // segment with its length field at 4 and a length of 16 leads to the next marker at 20.
        const std::uint32_t length = bigEndian16(file.data() + at);
        if (length < 2 || file.size() - at < length) {
            return std::nullopt;
        }
        if (isFrameMarker(marker)) {
            // Length, precision, height, width and component count take 8 bytes together; a
            // shorter segment could not hold the fields read below.
            if (length < 8) {
                return std::nullopt;
            }
            // Height comes before width here, the reverse of PNG.
            const std::uint32_t height = bigEndian16(file.data() + at + 3);
            const std::uint32_t width = bigEndian16(file.data() + at + 5);
            if (width == 0 || height == 0) {
                return std::nullopt;  // a height given later by a DNL segment is not supported
            }
            return PictureHeader{PictureFormat::Jpeg, width, height};
        }
        at += length;
    }
    return std::nullopt;
}

bool startsAsPng(std::span<const std::uint8_t> file) noexcept
{
    // The size test comes first and keeps the comparison inside the file.
    return file.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin());
}

bool startsAsJpeg(std::span<const std::uint8_t> file) noexcept
{
    // The third byte is the start of the marker that follows SOI.
    return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

}  // namespace

// A caller that reads just this many bytes must have the whole PNG signature.
static_assert(kPictureSignatureBytes >= kPngSignature.size());

bool hasPictureSignature(std::span<const std::uint8_t> start) noexcept
{
    return startsAsPng(start) || startsAsJpeg(start);
}

std::optional<PictureHeader> readPictureHeader(std::span<const std::uint8_t> file) noexcept
{
    if (startsAsPng(file)) {
        return readPngHeader(file);
    }
    if (startsAsJpeg(file)) {
        return readJpegHeader(file);
    }
    return std::nullopt;
}

std::shared_ptr<Picture> decodePicture(std::span<const std::uint8_t> file)
{
    const std::optional<PictureHeader> header = readPictureHeader(file);
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. The file size is
    // limited because the stream takes its length as a UINT.
    if (!header || std::uint64_t{header->width} * header->height > kMaxPicturePixels ||
        file.size() > std::numeric_limits<UINT>::max()) {
        return nullptr;
    }
    ComPtr<IStream> stream;
    *stream.put() = ::SHCreateMemStream(file.data(), static_cast<UINT>(file.size()));
    if (!stream) {
        return nullptr;
    }
    GdipImage decoded;
    if (gdip::GdipLoadImageFromStreamICM(stream.get(), decoded.put()) != Ok || !decoded) {
        return nullptr;
    }
    // GDI+ also decodes other formats, such as BMP and GIF, so what it recognised must be one of
    // the two.
    GUID format{};
    if (gdip::GdipGetImageRawFormat(decoded.get(), &format) != Ok ||
        (format != ImageFormatPNG && format != ImageFormatJPEG)) {
        return nullptr;
    }
    // From here on GDI+'s size counts, not the header's, so the limit is applied to it again
    // before memory is taken.
    UINT width = 0;
    UINT height = 0;
    if (gdip::GdipGetImageWidth(decoded.get(), &width) != Ok ||
        gdip::GdipGetImageHeight(decoded.get(), &height) != Ok || width == 0 || height == 0 ||
        std::uint64_t{width} * height > kMaxPicturePixels) {
        return nullptr;
    }

    auto picture = std::make_shared<Picture>();
    try {
        // A picture too large for the memory at hand is answered with null, like a broken file.
        picture->pixels.resize(std::size_t{width} * height);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    picture->width = static_cast<int>(width);
    picture->height = static_cast<int>(height);
    // A GDI+ bitmap over our own pixels: drawing the decoded picture into it
    // at 1:1 converts whatever the file held to premultiplied 32-bit.
    GpBitmap* target = nullptr;
    const INT w = picture->width;
    const INT h = picture->height;
    // The bitmap uses the pixel buffer in place, so the vector must not be resized while the
    // bitmap exists. The pixel limit keeps the stride of 4 * w at 2^27 or less, within INT.
    if (gdip::GdipCreateBitmapFromScan0(w, h, 4 * w, PixelFormat32bppPARGB,
                                        reinterpret_cast<BYTE*>(picture->pixels.data()), &target) != Ok ||
        target == nullptr) {
        return nullptr;
    }
    // Locals are destroyed in reverse order: the graphics, then the image, while picture still
    // holds the pixels under them.
    GdipImage targetImage(target);
    GdipGraphics graphics;
    // SourceCopy stores the source's alpha instead of blending it with the empty buffer, and the
    // synchronous flush has the drawing finished before the pixels are handed out.
    if (gdip::GdipGetImageGraphicsContext(targetImage.get(), graphics.put()) != Ok ||
        gdip::GdipSetCompositingMode(graphics.get(), CompositingModeSourceCopy) != Ok ||
        gdip::GdipDrawImageRectRectI(graphics.get(), decoded.get(), 0, 0, w, h, 0, 0, w, h, UnitPixel, nullptr, nullptr,
                                     nullptr) != Ok ||
        gdip::GdipFlush(graphics.get(), FlushIntentionSync) != Ok) {
        return nullptr;
    }
    return picture;
}

}  // namespace aw
