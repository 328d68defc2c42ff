#include "shell/resource_image.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <span>

namespace aw {
namespace {

// The pictures are read from the built launcher itself, loaded as a data
// file, so the test sees exactly what the executable carries.
TEST(LoadResourceBytes, EveryPictureTheLauncherCarriesDecodes)
{
    GdiplusSession gdiplus;
    ASSERT_TRUE(gdiplus.started());
    UniqueModule launcher(::LoadLibraryExW(test::launcherExe().wstring().c_str(), nullptr,
                                           LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(launcher);
    // A data-file module handle has its low bits set; FindResourceW accepts it.
    const auto instance = reinterpret_cast<HINSTANCE>(launcher.get());

    struct Case {
        int id;
        int width;
        int height;
    };
    for (const Case& c : {Case{101, 1672, 941}, Case{103, 1672, 941}, Case{104, 1672, 941}, Case{105, 1672, 941},
                          Case{102, 625, 377}}) {
        const PictureBytes bytes = loadResourceBytes(instance, c.id);
        ASSERT_NE(bytes.data, nullptr) << c.id;
        const auto picture =
            decodePicture(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes.data), bytes.size));
        ASSERT_TRUE(picture) << c.id;
        EXPECT_EQ(picture->width, c.width) << c.id;
        EXPECT_EQ(picture->height, c.height) << c.id;
        // The backgrounds are opaque; premultiplied or not, alpha is 255.
        EXPECT_EQ(picture->pixels[picture->pixels.size() / 2] >> 24, 0xFFu) << c.id;
    }

    const PictureBytes missing = loadResourceBytes(instance, 106);
    EXPECT_EQ(missing.data, nullptr);
    EXPECT_EQ(missing.size, 0u);
}

}  // namespace
}  // namespace aw
