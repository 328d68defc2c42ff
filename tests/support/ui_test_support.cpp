/*
 * Starts GDI+ once for the test program and gives the drawing tests their inputs and readings. The
 * environment object is registered during static initialisation, so its session opens before the
 * first test and closes after the last. Pictures are plain pixel vectors filled in memory and need
 * no session. Bitmaps and PNG files go through GDI+ and need it open.
 */
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace aw::test {

namespace {

class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Made here and not in a constructor, because the environment object itself is built
        // during static initialisation, before main runs.
        session_ = new GdiplusSession;
        ASSERT_TRUE(session_->started());
    }
    void TearDown() override
    {
        delete session_;
        session_ = nullptr;
    }

private:
    GdiplusSession* session_ = nullptr;
};

// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// only to make the registration run.
[[maybe_unused]] ::testing::Environment* const gdiplusEnvironment =
    ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

}  // namespace

std::shared_ptr<Picture> solidPicture(int width, int height, std::uint32_t argb)
{
    return quadrantPicture(width, height, argb, argb, argb, argb);
}

std::shared_ptr<Picture> quadrantPicture(int width, int height, std::uint32_t topLeft, std::uint32_t topRight,
                                         std::uint32_t bottomLeft, std::uint32_t bottomRight)
{
    auto picture = std::make_shared<Picture>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // An odd size gives its extra column or row to the right or bottom: at width 5 the
            // half is 2, so columns 0 and 1 are left and 2 to 4 right.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            picture
                ->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                bottom ? (right ? bottomRight : bottomLeft) : (right ? topRight : topLeft);
        }
    }
    return picture;
}

GdipImage solidBitmap(int width, int height, std::uint32_t argb)
{
    Gdiplus::GpBitmap* bitmap = nullptr;
    gdip::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap);
    GdipImage image(bitmap);
    if (!image) {
        return image;
    }
    Gdiplus::GpRect all{0, 0, width, height};
    Gdiplus::BitmapData data{};
    if (gdip::GdipBitmapLockBits(bitmap, &all, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data) ==
        Gdiplus::Ok) {
        // Declared inside the branch, so the unlock runs only after a successful lock and before
        // the image is returned.
        const auto unlock = scopeExit([&] { gdip::GdipBitmapUnlockBits(bitmap, &data); });
        for (int y = 0; y < height; ++y) {
            // Stride counts bytes, so the offset is applied to a byte pointer before the cast to
            // whole pixels.
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(data.Scan0) + y * data.Stride);
            std::fill(row, row + width, argb);
        }
    }
    return image;
}

std::uint32_t pixelAt(const Surface& surface, int x, int y)
{
    ::GdiFlush();
    // A bad coordinate fails the test without stopping it, and 0 is returned in place of an
    // out-of-range read.
    if (surface.pixels == nullptr || x < 0 || y < 0 || x >= surface.width || y >= surface.height) {
        ADD_FAILURE() << "pixel " << x << "," << y << " outside the surface";
        return 0;
    }
    return static_cast<const std::uint32_t*>(surface.pixels)[static_cast<std::size_t>(y) * surface.width + x];
}

bool savePng(Gdiplus::GpImage* image, const std::filesystem::path& path)
{
    // The PNG encoder's class id.
    const CLSID png{0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return gdip::GdipSaveImageToFile(image, path.wstring().c_str(), &png, nullptr) == Gdiplus::Ok;
}

std::filesystem::path hostPathFromEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return {};
    }
    std::string host(value);
    // Only a path that starts with a slash is mapped: "/tmp/out" becomes "Z:\tmp\out", while
    // "C:\out" or a relative path passes through as it is.
    if (host.front() != '/') {
        return std::filesystem::path(host);
    }
    for (char& c : host) {
        if (c == '/') {
            c = '\\';
        }
    }
    return std::filesystem::path("Z:" + host);
}

}  // namespace aw::test
