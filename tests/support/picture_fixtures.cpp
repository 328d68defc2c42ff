#include "support/picture_fixtures.h"

#include "common/gdiplus_resource.h"
#include "common/unique_com.h"

#include <array>
#include <vector>

namespace aw::test {

namespace {

CLSID encoderFor(Encoding encoding)
{
    // GDI+'s built-in encoders differ only in the first word of their class id.
    unsigned long first = 0x557cf406;
    switch (encoding) {
    case Encoding::Bmp:
        first = 0x557cf400;
        break;
    case Encoding::Jpeg:
        first = 0x557cf401;
        break;
    case Encoding::Gif:
        first = 0x557cf402;
        break;
    case Encoding::Png:
        break;
    }
    return CLSID{first, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
}

std::uint32_t crc32(const std::string& bytes, std::size_t from)
{
    // Entry n is the CRC remainder of the single byte n under the reflected polynomial, so the
    // loop below takes a whole byte per step. Built once, on the first call.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        c = table[(c ^ static_cast<std::uint8_t>(bytes[i])) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

void putBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void putChunk(std::string& png, const char* type, const std::string& data)
{
    putBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = png.size();
    png.append(type, 4);
    png += data;
    // The checksum covers the type and the data but not the length before them, hence the start at
    // typeAt.
    putBigEndian(png, crc32(png, typeAt));
}

// Deflate's bits, least significant first; Huffman codes go in reversed.
class BitWriter {
public:
    void bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            push((value >> i) & 1u);
        }
    }
    void code(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            push((value >> i) & 1u);
        }
    }
    std::string finish()
    {
        // A last byte that is not full goes out with zeros in its upper bits. The state is not
        // reset, so call this once, at the end.
        if (used_ != 0) {
            out_.push_back(static_cast<char>(current_));
        }
        return out_;
    }

private:
    void push(std::uint32_t bit)
    {
        // Bits fill a byte from the bottom: in blackPng the bits 1, 1, 0 and then the code
        // 00110000 make the first byte 0x63.
        current_ |= bit << used_;
        if (++used_ == 8) {
            out_.push_back(static_cast<char>(current_));
            current_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    std::uint32_t current_ = 0;
    int used_ = 0;
};

}  // namespace

std::string encodePicture(Encoding encoding, int width, int height, std::uint32_t left, std::uint32_t middle,
                          std::uint32_t right)
{
    Gdiplus::GpBitmap* bitmap = nullptr;
    gdip::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap);
    GdipImage image(bitmap);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division leaves the spare columns to the right band: a width of 10 gives
            // columns 0 to 2, 3 to 5 and 6 to 9.
            const std::uint32_t colour = x < width / 3 ? left : (x < 2 * width / 3 ? middle : right);
            gdip::GdipBitmapSetPixel(bitmap, x, y, 0xFF000000u | colour);
        }
    }
    ComPtr<IStream> stream;
    if (!image || FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) {
        return {};
    }
    const CLSID encoder = encoderFor(encoding);
    if (gdip::GdipSaveImageToStream(image.get(), stream.get(), &encoder, nullptr) != Gdiplus::Ok) {
        return {};
    }
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::string bytes(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
    // Saving moved the stream's position past the written bytes, so the read needs it back at the
    // start.
    const LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    bytes.resize(read);
    return bytes;
}

std::string blackPng(std::uint32_t width, std::uint32_t height)
{
    // Each row: the filter byte and ceil(width / 8) bytes, all zero.
    const std::uint64_t total = std::uint64_t{height} * (1 + (std::uint64_t{width} + 7) / 8);
    BitWriter deflate;
    deflate.bits(1, 1);     // the final block
    deflate.bits(1, 2);     // with the fixed codes
    deflate.code(0x30, 8);  // literal 0
    // One zero is already out as a literal, because a match at distance 1 needs a byte to copy.
    // 1000 x 1000 pixels make 126000 bytes: the 125999 left become 488 matches and 95 literals.
    std::uint64_t left = total - 1;
    for (; left >= 258; left -= 258) {
        deflate.code(0xC5, 8);  // length 258 (code 285)
        deflate.code(0, 5);     // distance 1
    }
    for (; left > 0; --left) {
        deflate.code(0x30, 8);
    }
    deflate.code(0, 7);  // end of block
    std::string zlib("\x78\x01", 2);
    zlib += deflate.finish();
    // With zero bytes the low sum stays at its initial 1, and the high sum gains that 1 per byte,
    // so it is the byte count modulo 65521.
    putBigEndian(zlib, static_cast<std::uint32_t>(total % 65521) << 16 | 1u);  // Adler-32 of zeros

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter set, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlib);
    putChunk(png, "IEND", {});
    return png;
}

}  // namespace aw::test
