#include "shell/window_placement.h"

#include <gtest/gtest.h>

namespace aw {
namespace {

struct PlacementCase {
    SIZE window;
    RECT work;
    RECT expected;
};

TEST(PlaceInWorkArea, ClampsToTheWorkAreaAndCentres)
{
    const PlacementCase cases[] = {
        // Fits: centred.
        {{1168, 687}, {0, 0, 1920, 1040}, {376, 176, 1544, 863}},
        // Larger than the work area in both directions: clamped, at its origin.
        {{1744, 1011}, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
        // Clamped in height only, work area not at the origin (taskbar on top).
        {{1168, 687}, {0, 40, 1366, 600}, {99, 40, 1267, 600}},
        // Negative coordinates (monitor left of the primary): truncation toward zero.
        {{101, 51}, {-1920, 0, 0, 1080}, {-1010, 514, -909, 565}},
    };
    for (const auto& c : cases) {
        const RECT placed = placeInWorkArea(c.window, c.work);
        EXPECT_EQ(placed.left, c.expected.left);
        EXPECT_EQ(placed.top, c.expected.top);
        EXPECT_EQ(placed.right, c.expected.right);
        EXPECT_EQ(placed.bottom, c.expected.bottom);
    }
}

TEST(ScaleForDpi, ScalesDesignLengths)
{
    EXPECT_EQ(scaleForDpi(1152, 96), 1152);
    EXPECT_EQ(scaleForDpi(1152, 144), 1728);
    EXPECT_EQ(scaleForDpi(648, 144), 972);
    EXPECT_EQ(scaleForDpi(800, 120), 1000);
    EXPECT_EQ(scaleForDpi(450, 120), 563);  // rounds like MulDiv
}

}  // namespace
}  // namespace aw
