// The headset card drawn from a real probe result: the built launcher's
// probe on the real loader, the stand-in runtime answering "pico" and the
// stand-in streaming application connected over USB, collected as the
// window collects it, then painted with the real artwork at 96 and 144 DPI
// and saved under <build>/screens for review.
#include "support/stand_in_vr.h"

#include "shell/window_state.h"
#include "support/ui_test_support.h"
#include "ui/layout.h"
#include "ui/painter.h"
#include "ui/picture_file.h"
#include "vr/headset_probe_client.h"

#include <gtest/gtest.h>

namespace aw {
namespace {

HeadsetStatus probeOnce(const test::ProbeInstall& install)
{
    HeadsetProbeClient probe;
    HeadsetStatus result = emptyHeadsetStatus(Detecting);
    EXPECT_TRUE(startProbeProcess(probe, install.launcher().wstring(), install.installDir()));
    EXPECT_EQ(::WaitForSingleObject(probe.process.get(), 15000), WAIT_OBJECT_0);
    EXPECT_TRUE(collectProbe(probe, result));
    return result;
}

TEST(ProbeScreen, TheConnectedCardFromARealProbe)
{
    test::PicoScene scene("query_hmd_battery=76\n");
    scene.app.writeLog(test::successLine(test::logStamp(scene.started, 500)) +
                       test::batteryReportLine(test::logStamp(scene.started, 900), test::threeBatteries(80, 69, 18)));

    WindowState state;
    state.headset = probeOnce(scene.install);
    const HeadsetStatus expected = test::connected(UsbLink, 80, 76, 18, L"PICO 4 Ultra");
    ASSERT_EQ(state.headset, expected);

    const std::filesystem::path resources = test::hostPathFromEnvironment("AW_SOURCE_DIR") / "resources";
    const wchar_t* seasons[4] = {L"background_winter.png", L"background_spring.png", L"background_summer.png",
                                 L"background_autumn.png"};
    std::array<SharedPicture, 4> pictures;
    for (std::size_t i = 0; i < 4; ++i) {
        pictures[i] = loadPictureFile((resources / seasons[i]).wstring());
        ASSERT_TRUE(pictures[i]);
        state.backgrounds[i] = BackgroundSlot{pictures[i].get(), 0.5f};
    }
    const SharedPicture device = loadPictureFile((resources / L"headset.png").wstring());
    ASSERT_TRUE(device);
    applyDevicePicture(state, device);
    const UniqueIcon icon(static_cast<HICON>(
        ::LoadImageW(nullptr, (resources / L"app.ico").wstring().c_str(), IMAGE_ICON, 64, 64, LR_LOADFROMFILE)));
    state.appIcon = icon.get();
    state.carousel.current = 1;

    for (unsigned dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        state.dpi = dpi;
        state.clientWidth = MulDiv(1152, static_cast<int>(dpi), 96);
        state.clientHeight = MulDiv(648, static_cast<int>(dpi), 96);
        Surface target;
        ASSERT_TRUE(createSurface(target, state.clientWidth, state.clientHeight));
        markContentChanged(state.frameCache);
        paintWindowAt(state, state.frameCache, state.fontCache, target.dc.get(), 100000);
        ::GdiFlush();
        EXPECT_TRUE(test::savePng(target.bitmap.get(),
                                  test::hostPathFromEnvironment("AW_BUILD_DIR") / "screens" /
                                      ("home-connected-probe-1152x648-" + std::to_string(dpi) + "dpi.png")));
        // The card has grown for the device row, and the low right battery's
        // bar is amber.
        const WindowLayout layout = computeLayout(state);
        const float s = static_cast<float>(dpi) / 96.0f;
        EXPECT_EQ(layout.headsetCard.h, 278 * s);
        const float cx = layout.headsetCard.x + layout.headsetCard.w / 2 + 132 * s;
        const std::uint32_t bar =
            test::pixelAt(target, static_cast<int>(cx - 46 * s), static_cast<int>(layout.headsetCard.y + 257 * s));
        EXPECT_GT(test::red(bar), test::blue(bar) + 60) << std::hex << bar;
    }
}

}  // namespace
}  // namespace aw
