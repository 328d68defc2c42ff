// Pictures from files: the header read before decoding, the decoder's
// results, and the copy that puts an imported picture in place.
#include "support/ui_test_support.h"

#include "support/picture_fixtures.h"
#include "support/temp_dir.h"
#include "ui/picture.h"
#include "ui/picture_file.h"

#include <gtest/gtest.h>

#include <chrono>

namespace aw {
namespace {

using test::Encoding;

// The span looks into the string's own storage and copies nothing, so the string has to outlive
// it. A temporary passed straight into a call lasts until the end of that full expression.
std::span<const std::uint8_t> bytesOf(const std::string& file)
{
    return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

std::string pngWithChunks(const std::string& afterSignature)
{
    return std::string("\x89PNG\r\n\x1a\n", 8) + afterSignature;
}

// Laid out as PNG has it: the length of the data alone, most significant byte first, then type,
// data and four CRC bytes. The data "xx" gives 00 00 00 02 in front and 14 bytes in all.
std::string chunk(const char* type, const std::string& data)
{
    std::string out;
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    return out + type + data + std::string(4, '\0');  // the CRC is not checked here
}

std::string ihdr(std::uint32_t width, std::uint32_t height)
{
    std::string data;
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    }
    // The length 5 is given because the literal holds zero bytes; without it the string would end
    // after the second byte. With the two sizes the data comes to 13 bytes and the chunk to 25.
    return chunk("IHDR", data + std::string("\x08\x02\x00\x00\x00", 5));
}

// The length field counts its own two bytes but not the marker, hence the + 2: a body of 14 bytes
// gives 00 10 and a segment of 18. The field has 16 bits, so a body can have at most 65533 bytes.
std::string jpegSegment(std::uint8_t marker, const std::string& body)
{
    const auto length = static_cast<std::uint32_t>(body.size() + 2);
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} +
           body;
}

// The body of a frame segment with one component. JPEG puts the height before the width: 1672 x
// 941 is written as 03 AD, then 06 88.
std::string frameHeader(std::uint16_t width, std::uint16_t height)
{
    return std::string{'\x08',
                       static_cast<char>(height >> 8),
                       static_cast<char>(height & 0xFF),
                       static_cast<char>(width >> 8),
                       static_cast<char>(width & 0xFF),
                       '\x01',
                       '\x01',
                       '\x11',
                       '\x00'};
}

TEST(ReadPictureHeader, TakesTheSizeFromTheFileAndRefusesWhatDoesNotHoldTogether)
{
    const std::string soi("\xFF\xD8", 2);
    const std::string app0 = jpegSegment(0xE0, std::string(14, 'j'));
    // Width and height are compared for accepted files alone; the refused cases hold zeros there
    // as filler.
    struct Case {
        const char* what;
        std::string file;
        bool valid;
        std::uint32_t width, height;
    };
    // A PNG has to run on to its IEND chunk, while a JPEG is accepted once its frame header is
    // read, so the valid ones stop there with no scan data. The cuts are placed by size: signature
    // and IHDR take 8 + 25 = 33 bytes, so 40 ends inside the IDAT chunk's type; start marker and
    // APP0 take 2 + 18 = 20, so 10 ends inside the filler. The extra FF FF before a marker is
    // padding that JPEG allows.
    const Case cases[] = {
        {"png", pngWithChunks(ihdr(640, 480) + chunk("IDAT", "xx") + chunk("IEND", "")), true, 640, 480},
        {"png with trailing bytes", pngWithChunks(ihdr(3, 2) + chunk("IEND", "") + "junk"), true, 3, 2},
        {"png cut before IEND", pngWithChunks(ihdr(640, 480) + chunk("IDAT", "xx")), false, 0, 0},
        {"png cut inside a chunk", pngWithChunks(ihdr(640, 480) + chunk("IDAT", "xxxx")).substr(0, 40), false, 0, 0},
        {"png without IHDR first", pngWithChunks(chunk("IDAT", "xx") + ihdr(4, 4) + chunk("IEND", "")), false, 0, 0},
        {"png of width 0", pngWithChunks(ihdr(0, 480) + chunk("IEND", "")), false, 0, 0},
        {"png chunk longer than 2^31", pngWithChunks(ihdr(4, 4) + std::string("\x80\0\0\0IDAT", 8)), false, 0, 0},
        {"baseline jpeg", soi + app0 + jpegSegment(0xC0, frameHeader(1672, 941)), true, 1672, 941},
        {"progressive jpeg", soi + jpegSegment(0xC2, frameHeader(30, 20)), true, 30, 20},
        {"jpeg, tables before the frame",
         soi + jpegSegment(0xDB, std::string(65, 'q')) + "\xFF\xFF" + jpegSegment(0xC1, frameHeader(7, 9)), true, 7, 9},
        {"jpeg with scan data before a frame", soi + app0 + jpegSegment(0xDA, "scan"), false, 0, 0},
        {"jpeg cut inside a segment", (soi + app0).substr(0, 10), false, 0, 0},
        {"jpeg whose height comes later", soi + jpegSegment(0xC0, frameHeader(30, 0)), false, 0, 0},
        {"jpeg with a broken header", soi + "\xFF\xE0\x00\x01" + "xxxx", false, 0, 0},
        {"gif", "GIF89a\x10\x00\x10\x00", false, 0, 0},
        {"bmp", "BM\x36\x00\x00\x00", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<PictureHeader> header = readPictureHeader(bytesOf(c.file));
        // A mismatch ends the whole test here, so the cases after it are not run; the trace names
        // the one that failed.
        ASSERT_EQ(header.has_value(), c.valid);
        if (header) {
            EXPECT_EQ(header->width, c.width);
            EXPECT_EQ(header->height, c.height);
        }
    }
}

TEST(DecodePicture, PngAndJpegIntoPremultipliedPixelsAndNothingElse)
{
    const std::string png = test::encodePicture(Encoding::Png, 90, 10, 0xFF0000, 0x00FF00, 0x0000FF);
    const std::shared_ptr<Picture> picture = decodePicture(bytesOf(png));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 90);
    EXPECT_EQ(picture->height, 10);
    // PNG loses nothing and an opaque pixel is unchanged by premultiplying, so the values can be
    // compared exactly. The three samples lie in the first row, one in each colour, with alpha in
    // the top byte.
    EXPECT_EQ(picture->pixels[5], 0xFFFF0000u);
    EXPECT_EQ(picture->pixels[45], 0xFF00FF00u);
    EXPECT_EQ(picture->pixels[85], 0xFF0000FFu);

    const std::string jpeg = test::encodePicture(Encoding::Jpeg, 60, 40, 0xFF0000, 0xFF0000, 0xFF0000);
    const std::shared_ptr<Picture> photo = decodePicture(bytesOf(jpeg));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->width, 60);
    // JPEG is lossy, so the red channel is only held to a lower bound. The index is row 30, column
    // 30 of a picture 60 wide.
    EXPECT_GT((photo->pixels[30 * 60 + 30] >> 16) & 0xFF, 0xE0u);

    for (Encoding other : {Encoding::Gif, Encoding::Bmp}) {
        EXPECT_FALSE(decodePicture(bytesOf(test::encodePicture(other, 20, 20, 0, 0, 0))));
    }
    // Twenty bytes are more than the 12 of the closing IEND chunk, so the cut also reaches into
    // the chunk before it.
    EXPECT_FALSE(decodePicture(bytesOf(png.substr(0, png.size() - 20))));
}

TEST(DecodePicture, APictureTooLargeToHoldIsRefusedBeforeItIsDecoded)
{
    const std::string huge = test::blackPng(30000, 30000);
    EXPECT_LT(huge.size(), 1u << 20) << "small on disk";
    // The header itself is in order: 900 million pixels are refused by the decoder for their
    // number, not because the size could not be read.
    ASSERT_TRUE(readPictureHeader(bytesOf(huge)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decodePicture(bytesOf(huge)));
    // The time stands in for proof that no pixels were decoded. The clock starts after the file
    // has been built, so that work is not counted.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // Just within the bound the same kind of file decodes.
    const std::shared_ptr<Picture> largest = decodePicture(bytesOf(test::blackPng(8192, 4096)));
    ASSERT_TRUE(largest);
    // The bound is 33554432 pixels and is itself allowed. One more row, 8192 x 4097, is 8192
    // pixels over and refused.
    EXPECT_EQ(std::uint64_t{8192} * 4096, kMaxPicturePixels);
    EXPECT_EQ(largest->pixels[12345], 0xFF000000u);
    EXPECT_FALSE(decodePicture(bytesOf(test::blackPng(8192, 4097))));
}

TEST(CopyPictureIntoPlace, ReplacesTheTargetInOneStepOrLeavesItAsItWas)
{
    test::TempDir dir;
    const auto folder = dir / L"Launcher" / L"Backgrounds";
    const std::wstring target = (folder / L"1.image").wstring();
    const std::string first = test::encodePicture(Encoding::Png, 30, 20, 0x102030, 0x102030, 0x102030);
    const std::string second = test::encodePicture(Encoding::Jpeg, 40, 20, 0x405060, 0x405060, 0x405060);
    test::writeFile(dir / L"first.png", first);
    test::writeFile(dir / L"second.jpg", second);
    test::writeFile(dir / L"broken.png", first.substr(0, first.size() / 2));

    // The folder and its parents are made by the first copy.
    ASSERT_TRUE(copyPictureIntoPlace((dir / L"first.png").wstring(), target));
    // The target holds the source's bytes unchanged, not a picture encoded anew.
    EXPECT_EQ(test::readFile(target), first);
    // The target now exists and the new source has another format. The result is the picture just
    // imported, which its width of 40 tells from the first one's 30.
    const std::shared_ptr<Picture> replaced = copyPictureIntoPlace((dir / L"second.jpg").wstring(), target);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->width, 40);
    EXPECT_EQ(test::readFile(target), second);

    // Three ways to fail: a source that does not decode, a source that is not there, and an empty
    // target path. Each must leave the second picture in place.
    EXPECT_FALSE(copyPictureIntoPlace((dir / L"broken.png").wstring(), target));
    EXPECT_FALSE(copyPictureIntoPlace((dir / L"missing.png").wstring(), target));
    EXPECT_FALSE(copyPictureIntoPlace((dir / L"first.png").wstring(), L""));
    EXPECT_EQ(test::readFile(target), second);
    int files = 0;
    // Looks for anything besides the target, such as a partly written copy, after both the
    // successful and the failed calls.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename(), L"1.image") << "left behind";
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(CustomBackgroundPath, OneFilePerSlotInTheFolder)
{
    EXPECT_EQ(customBackgroundPath(L"C:\\Users\\u\\AppData\\Local\\AshgroveWarden\\Launcher\\Backgrounds", 1),
              L"C:\\Users\\u\\AppData\\Local\\AshgroveWarden\\Launcher\\Backgrounds\\1.image");
    // A folder that already ends in a backslash gets no second one.
    EXPECT_EQ(customBackgroundPath(L"D:\\pictures\\", 0), L"D:\\pictures\\0.image");
    // An empty folder gives an empty path instead of a bare file name, and copyPictureIntoPlace
    // refuses an empty target.
    EXPECT_EQ(customBackgroundPath(L"", 3), L"");
    const std::wstring folder = defaultCustomBackgroundDir();
    ASSERT_FALSE(folder.empty());
    // The start of the path depends on the machine, so only the part below it is checked.
    EXPECT_NE(folder.find(L"\\AshgroveWarden\\Launcher\\Backgrounds"), std::wstring::npos);
}

}  // namespace
}  // namespace aw
