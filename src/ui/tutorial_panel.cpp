#include "ui/tutorial_panel.h"

namespace aw {

namespace {

constexpr Argb kSeparator = 0x6F72909A;

struct Column {
    const wchar_t* heading;
    const wchar_t* firstStep;
    const wchar_t* secondStep;
};

constexpr Column kColumns[2] = {
    {L"USB 有线", L"用 USB 3.0 数据线连接电脑和头显。", L"两端选择 USB 串流。\n在头显中选中电脑并连接。"},
    {L"Wi-Fi 无线", L"电脑和头显接入同一个局域网。\n头显优先连接 5 GHz Wi-Fi。",
     L"两端选择 Wi-Fi 串流。\n在头显中选中电脑并连接。"},
};

}  // namespace

void drawTutorialPanel(Gfx& gfx, FontCache& fonts, float s, const RectF& P, Gdiplus::GpBitmap* backdrop, int level)
{
    const float ix = P.x + 30 * s;
    const float iw = P.w - 60 * s;
    const float ir = ix + iw;

    drawText(gfx, fonts, s, L"VR 头显连接教程", Heading26, RectF{ix, P.y + 17 * s, iw, 41 * s}, PrimaryText, AlignNear,
             false);
    drawText(gfx, fonts, s, L"电脑和头显打开 PICO 企业串流。\n电脑端进入「设置 → 通用 → 默认串流类型」，选择 OpenXR。",
             Body14, RectF{ix, P.y + 66 * s, iw, 49 * s}, SecondaryText, AlignNear, true);

    const float cw = (iw - 14 * s) / 2;
    for (int i = 0; i < 2; ++i) {
        const Column& column = kColumns[i];
        const RectF K{ix + static_cast<float>(i) * (cw + 14 * s), P.y + 125 * s, cw, 155 * s};
        drawGlassPanel(gfx, backdrop, K, 11 * s, level, 245, false);
        drawText(gfx, fonts, s, column.heading, Label17, RectF{K.x + 17 * s, K.y + 13 * s, cw - 34 * s, 29 * s},
                 PrimaryText, AlignNear, false);
        drawText(gfx, fonts, s, column.firstStep, Body14, RectF{K.x + 17 * s, K.y + 48 * s, cw - 34 * s, 43 * s},
                 SecondaryText, AlignNear, true);
        drawText(gfx, fonts, s, column.secondStep, Body14, RectF{K.x + 17 * s, K.y + 96 * s, cw - 34 * s, 43 * s},
                 SecondaryText, AlignNear, true);
    }

    drawLine(gfx, ix, P.y + 302 * s, ir, P.y + 302 * s, kSeparator, 1.0f * s);
    drawText(gfx, fonts, s, L"连接成功后点「刷新」，确认设备状态后启动 VR。\n切换连接方式前，先结束当前串流。", Body14,
             RectF{ix, P.y + 320 * s, iw - 146 * s, 49 * s}, SecondaryText, AlignNear, true);
}

}  // namespace aw
