#include "shell/install_root.h"

#include "support/temp_dir.h"
#include "update/engine/update_controller.h"

#include <gtest/gtest.h>

namespace aw {
namespace {

TEST(NormalizeInstallRoot, MakesAbsoluteBackslashedAndTrimsTheSeparator)
{
    EXPECT_EQ(normalizeInstallRoot(L"C:\\Games\\Ashgrove\\"), L"C:\\Games\\Ashgrove");
    EXPECT_EQ(normalizeInstallRoot(L"C:/Games/./Other/../Ashgrove/"), L"C:\\Games\\Ashgrove");
    EXPECT_EQ(normalizeInstallRoot(L"C:\\"), L"C:\\");
    EXPECT_EQ(normalizeInstallRoot(L"C:\\Games\\.."), L"C:\\");
}

TEST(OpenInstallRoot, StoresTheNormalisedRootAndStaysIdleWithoutPendingWork)
{
    // The root must exist: looking for pending work reads the disk.
    test::TempDir dir;
    aw::update::UpdateController controller;
    openInstallRoot(controller, dir.path().wstring() + L"\\sub\\..\\");
    EXPECT_EQ(controller.installRoot, dir.path().wstring());
    EXPECT_EQ(controller.snapshot().state, aw::update::NotChecked);
}

}  // namespace
}  // namespace aw
