/*
 * Places and draws a fixed page of two cards side by side with texts above and below them.
 * tutorialPlaces works out the text and card rectangles, and drawTutorialPanel fills them, adding
 * only the separator from its own numbers. Each card's glass is drawn before its texts, which
 * would otherwise be covered.
 */
#include "ui/tutorial_panel.h"

namespace aw {

namespace {

constexpr Argb kSeparator = 0x6F72909A;

}  // namespace

TutorialPlaces tutorialPlaces(const RectF& P, float s) noexcept
{
    const float ix = P.x + 30 * s;
    const float iw = P.w - 60 * s;
    // Two cards and a gap of 14 fill the inner width: 420 at scale 1 gives cards of 203, the
    // second starting 217 to the right of the first.
    const float cw = (iw - 14 * s) / 2;
    TutorialPlaces places;
    places.heading = RectF{ix, P.y + 17 * s, iw, 41 * s};
    places.introduction = RectF{ix, P.y + 66 * s, iw, 49 * s};
    for (int i = 0; i < 2; ++i) {
        const RectF K{ix + static_cast<float>(i) * (cw + 14 * s), P.y + 125 * s, cw, 155 * s};
        places.cards[i] = K;
        places.cardHeadings[i] = RectF{K.x + 17 * s, K.y + 13 * s, cw - 34 * s, 29 * s};
        places.steps[i][0] = RectF{K.x + 17 * s, K.y + 48 * s, cw - 34 * s, 43 * s};
        // The first step ends at 48 + 43 = 91 and this one at 139, inside the card's height of
        // 155.
        places.steps[i][1] = RectF{K.x + 17 * s, K.y + 96 * s, cw - 34 * s, 43 * s};
    }
    // Its width leaves room for the button at the bottom right.
    places.note = RectF{ix, P.y + 320 * s, iw - 146 * s, 49 * s};
    return places;
}

void drawTutorialPanel(Gfx& gfx, FontCache& fonts, float s, const RectF& P, Gdiplus::GpBitmap* backdrop, int level)
{
    const float ix = P.x + 30 * s;
    const float ir = ix + (P.w - 60 * s);
    const TutorialPlaces places = tutorialPlaces(P, s);

    drawText(gfx, fonts, s, kTutorialHeading, Heading26, places.heading, PrimaryText, AlignNear, false);
    drawText(gfx, fonts, s, kTutorialIntroduction, Body14, places.introduction, SecondaryText, AlignNear, true);
    for (int i = 0; i < 2; ++i) {
        const TutorialColumn& column = kTutorialColumns[i];
        drawGlassPanel(gfx, backdrop, places.cards[i], 11 * s, level, 245, false);
        drawText(gfx, fonts, s, column.heading, Label17, places.cardHeadings[i], PrimaryText, AlignNear, false);
        drawText(gfx, fonts, s, column.firstStep, Body14, places.steps[i][0], SecondaryText, AlignNear, true);
        drawText(gfx, fonts, s, column.secondStep, Body14, places.steps[i][1], SecondaryText, AlignNear, true);
    }

    // The cards end at 125 + 155 = 280 and the note begins at 320, so the line at 302 falls in the
    // space between.
    drawLine(gfx, ix, P.y + 302 * s, ir, P.y + 302 * s, kSeparator, 1.0f * s);
    drawText(gfx, fonts, s, kTutorialNote, Body14, places.note, SecondaryText, AlignNear, true);
}

}  // namespace aw
