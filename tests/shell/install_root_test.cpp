#include "shell/install_root.h"

#include "support/job_outcome.h"
#include "support/temp_dir.h"
#include "update/engine/update_controller.h"

#include <gtest/gtest.h>

namespace aw {
namespace {

TEST(OpenInstallRoot, StoresTheNormalisedRootAndStaysIdleWithoutPendingWork)
{
    // The root must exist: looking for pending work reads the disk.
    test::TempDir dir;
    aw::update::UpdateController controller;
    openInstallRoot(controller, dir.path().wstring() + L"\\sub\\..\\");
    EXPECT_EQ(controller.installRoot, dir.path().wstring());
    EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), aw::update::NotChecked));
}

}  // namespace
}  // namespace aw
