// The VR connection tutorial: how to connect the headset by cable or by
// Wi-Fi through the streaming application. Static text.
#pragma once

#include "ui/drawing.h"

namespace aw {

inline constexpr wchar_t kTutorialHeading[] = L"VR 头显连接教程";
inline constexpr wchar_t kTutorialIntroduction[] =
    L"电脑和头显打开 PICO 企业串流。\n电脑端进入「设置 → 通用 → 默认串流类型」，选择 OpenXR。";
inline constexpr wchar_t kTutorialNote[] =
    L"连接成功后点「刷新」，确认设备状态后启动 VR。\n切换连接方式前，先结束当前串流。";

// One of the two cards: USB on the left, Wi-Fi on the right.
struct TutorialColumn {
    const wchar_t* heading;
    const wchar_t* firstStep;
    const wchar_t* secondStep;
};
inline constexpr TutorialColumn kTutorialColumns[2] = {
    {L"USB 有线", L"用 USB 3.0 数据线连接电脑和头显。", L"两端选择 USB 串流。\n在头显中选中电脑并连接。"},
    {L"Wi-Fi 无线", L"电脑和头显接入同一个局域网。\n头显优先连接 5 GHz Wi-Fi。",
     L"两端选择 Wi-Fi 串流。\n在头显中选中电脑并连接。"},
};

// Where each text is, for the painter and for the window's UI Automation
// tree alike.
struct TutorialPlaces {
    RectF heading;
    RectF introduction;
    RectF cards[2];
    RectF cardHeadings[2];
    RectF steps[2][2];
    RectF note;
};
TutorialPlaces tutorialPlaces(const RectF& panel, float scale) noexcept;

// The panel's content on its card; the painter adds the close button.
void drawTutorialPanel(Gfx& gfx, FontCache& fonts, float scale, const RectF& panel, Gdiplus::GpBitmap* backdrop,
                       int level);

}  // namespace aw
