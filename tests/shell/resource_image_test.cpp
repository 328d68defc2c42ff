#include "shell/resource_image.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

namespace aw {
namespace {

// The pictures are read from the built launcher itself, loaded as a data
// file, so the test sees exactly what the executable carries.
TEST(LoadResourceImage, DecodesEveryPictureTheLauncherCarries)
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
        UINT width;
        UINT height;
    };
    for (const Case& c : {Case{101, 1672, 941}, Case{103, 1672, 941}, Case{104, 1672, 941}, Case{105, 1672, 941},
                          Case{102, 625, 377}}) {
        ResourceImage picture = loadResourceImage(instance, c.id);
        ASSERT_TRUE(picture.image) << c.id;
        EXPECT_TRUE(picture.stream) << c.id;
        UINT width = 0;
        UINT height = 0;
        gdip::GdipGetImageWidth(picture.image.get(), &width);
        gdip::GdipGetImageHeight(picture.image.get(), &height);
        EXPECT_EQ(width, c.width) << c.id;
        EXPECT_EQ(height, c.height) << c.id;
    }

    ResourceImage missing = loadResourceImage(instance, 106);
    EXPECT_FALSE(missing.image);
    EXPECT_FALSE(missing.stream);
}

}  // namespace
}  // namespace aw
