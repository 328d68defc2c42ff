/*
 * Draws the interface's shapes, glass cards, text, buttons and icons through GDI+'s flat API, with
 * statuses passed to the Gfx. Buttons are built from the other pieces: drawButton picks an alpha,
 * drawGlassPanel lays the card, outlines follow, and the icon and fitted label go on top. A card
 * takes one of two routes: with a Surface attached its pixels are blended directly, otherwise GDI+
 * clips and fills a path. Both routes get their colours from panelAlpha, so base alpha and
 * transparency level act the same way in each. Later calls paint over earlier ones, so the order
 * of calls is the stacking order.
 */
#include "ui/drawing.h"

#include "ui/interface_state.h"

#include <algorithm>
#include <cmath>

namespace aw {

using namespace Gdiplus;

namespace {

constexpr Argb kOutlineHighlighted = 0xB7436F6C;
constexpr Argb kOutline = 0xDDFFFFFF;
// The settings panel's slider track grey: dark enough to show on the opaque
// white of level 0 and on the tinted glass of level 60 alike.
constexpr Argb kQuietButtonOutline = 0x86678288;

// Windows' MulDiv rule (half away from zero), without a window-system call.
int mulDiv(int number, int numerator, int denominator) noexcept
{
    // Widened to 64 bits before multiplying, so the product of two ints cannot overflow.
    const long long product = static_cast<long long>(number) * numerator;
    // Integer division drops the fraction towards zero, so half the denominator is first added in
    // the direction of the sign: -10 / 4 becomes (-10 - 2) / 4 = -3, where plain division would
    // give -2. The denominator must be positive.
    const long long half = denominator / 2;
    const long long rounded = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(rounded);
}

ARGB argb(Argb colour) noexcept
{
    return static_cast<ARGB>(colour);
}

// Replaces whatever alpha the colour carries. The clamp keeps an out-of-range alpha from losing
// its high bits in the shift.
ARGB withAlpha(int alpha, Argb rgb) noexcept
{
    return (static_cast<ARGB>(std::clamp(alpha, 0, 255)) << 24) | (rgb & 0x00FFFFFFu);
}

float roundHalfAway(float value) noexcept
{
    return std::round(value);  // std::round rounds halves away from zero
}

bool isSmallButton(ControlId id) noexcept
{
    return id == RefreshButton || id == TutorialButton || id == SettingsButton || id == UpdateButton;
}

// The width is in device pixels, so callers scale it themselves. If GDI+ refuses, the pen comes
// back empty, and callers test it before drawing.
GdipPen makePen(Gfx& gfx, Argb colour, float width) noexcept
{
    GdipPen pen;
    gfx.note(gdip::GdipCreatePen1(argb(colour), width, UnitPixel, pen.put()));
    return pen;
}

}  // namespace

Gfx::Gfx(HDC dc) noexcept
{
    note(gdip::GdipCreateFromHDC(dc, graphics_.put()));
    applyFrameSettings();
}

Gfx::Gfx(GpImage* image) noexcept
{
    note(gdip::GdipGetImageGraphicsContext(image, graphics_.put()));
    applyFrameSettings();
}

Gfx::Gfx(const Surface& surface) noexcept : Gfx(surface.bitmap.get())
{
    // Only a surface with pixels and a real size is remembered, which sends drawGlassPanel down
    // the direct pixel route. The address is kept, not a copy, so the Surface must outlive this
    // Gfx.
    if (surface.pixels != nullptr && surface.width > 0 && surface.height > 0) {
        surface_ = &surface;
    }
}

void Gfx::applyFrameSettings() noexcept
{
    if (!graphics_) {
        return;
    }
    note(gdip::GdipSetSmoothingMode(graphics_.get(), SmoothingModeAntiAlias));
    note(gdip::GdipSetInterpolationMode(graphics_.get(), InterpolationModeNearestNeighbor));
    // Half-pixel offset makes GDI+ sample at pixel centres. blendGlassPixels computes its gradient
    // on the same assumption, so changing this mode would make the two card routes differ.
    note(gdip::GdipSetPixelOffsetMode(graphics_.get(), PixelOffsetModeHalf));
    // Grey anti-aliasing rather than ClearType, whose separate coverage for red, green and blue
    // cannot be stored in a bitmap's single alpha channel.
    note(gdip::GdipSetTextRenderingHint(graphics_.get(), TextRenderingHintAntiAliasGridFit));
}

// Maps the transparency level to an alpha in two stretches that meet at level 15. Level 0 gives
// 255 whatever the base, and level 15 gives the base itself; above that the alpha falls by 2.55 a
// level down to 0. With base 209, level 5 gives 255 - 15 = 240, level 15 gives 209 and level 60
// gives 209 - 115 = 94.
int panelAlpha(int baseAlpha, int level) noexcept
{
    if (level <= 15) {
        // For a base of 0 to 255 and a level of 0 to 15 the result already fits a byte, so the
        // mask changes nothing.
        return (255 - mulDiv(255 - baseAlpha, level, 15)) & 0xFF;
    }
    return std::clamp(baseAlpha - mulDiv(level - 15, 255, 100), 0, 255);
}

void addRoundedRect(GpPath* path, const RectF& rect, float radius) noexcept
{
    // The corner diameter is capped by the shorter side, so a large radius gives round ends
    // instead of overlapping arcs: a 100 x 30 rectangle with radius 20 gets d = min(30, 40) = 30.
    // With a zero or negative size or radius, nothing is added to the path.
    const float d = std::min(std::min(rect.w, rect.h), 2.0f * radius);
    if (path == nullptr || d <= 0.0f) {
        return;
    }
    // The arcs run clockwise from the top left. GDI+ joins each arc to the end of the one before
    // with a straight line, which supplies the top, right and bottom sides; closing the figure
    // supplies the left one. Reordering the arcs would cross those lines.
    gdip::GdipAddPathArc(path, rect.x, rect.y, d, d, 180.0f, 90.0f);
    gdip::GdipAddPathArc(path, rect.x + rect.w - d, rect.y, d, d, 270.0f, 90.0f);
    gdip::GdipAddPathArc(path, rect.x + rect.w - d, rect.y + rect.h - d, d, d, 0.0f, 90.0f);
    gdip::GdipAddPathArc(path, rect.x, rect.y + rect.h - d, d, d, 90.0f, 90.0f);
    gdip::GdipClosePathFigure(path);
}

void fillRoundedRect(Gfx& gfx, const RectF& rect, float radius, Argb colour) noexcept
{
    GdipPath path;
    GdipBrush brush;
    gfx.note(gdip::GdipCreatePath(FillModeAlternate, path.put()));
    addRoundedRect(path.get(), rect, radius);
    // GDI+ hands out a GpSolidFill, which is a kind of GpBrush; the cast lets the general brush
    // owner receive it and release it.
    gfx.note(gdip::GdipCreateSolidFill(argb(colour), reinterpret_cast<GpSolidFill**>(brush.put())));
    if (gfx && path && brush) {
        gfx.note(gdip::GdipFillPath(gfx.get(), brush.get(), path.get()));
    }
}

// The pen is centred on the outline, so half its width falls outside rect. Callers that need the
// stroke kept inside must inset the rectangle first.
void drawRoundedRect(Gfx& gfx, const RectF& rect, float radius, Argb colour, float penWidth) noexcept
{
    GdipPath path;
    gfx.note(gdip::GdipCreatePath(FillModeAlternate, path.put()));
    addRoundedRect(path.get(), rect, radius);
    GdipPen pen = makePen(gfx, colour, penWidth);
    if (gfx && path && pen) {
        gfx.note(gdip::GdipDrawPath(gfx.get(), pen.get(), path.get()));
    }
}

void fillEllipse(Gfx& gfx, const RectF& bounds, Argb colour) noexcept
{
    GdipBrush brush;
    gfx.note(gdip::GdipCreateSolidFill(argb(colour), reinterpret_cast<GpSolidFill**>(brush.put())));
    if (gfx && brush) {
        gfx.note(gdip::GdipFillEllipse(gfx.get(), brush.get(), bounds.x, bounds.y, bounds.w, bounds.h));
    }
}

void drawEllipse(Gfx& gfx, const RectF& bounds, Argb colour, float penWidth) noexcept
{
    GdipPen pen = makePen(gfx, colour, penWidth);
    if (gfx && pen) {
        gfx.note(gdip::GdipDrawEllipse(gfx.get(), pen.get(), bounds.x, bounds.y, bounds.w, bounds.h));
    }
}

void drawLine(Gfx& gfx, float x1, float y1, float x2, float y2, Argb colour, float penWidth) noexcept
{
    GdipPen pen = makePen(gfx, colour, penWidth);
    if (gfx && pen) {
        gfx.note(gdip::GdipDrawLine(gfx.get(), pen.get(), x1, y1, x2, y2));
    }
}

// Estimates how much of pixel (px, py) the rounded rectangle covers, from 0 to 1. Straight edges
// use the exact overlap of the pixel's square with the rectangle; corners use the distance from
// the pixel's centre to the arc. blendGlassPixels calls it for rim pixels.
float roundedRectCoverage(const RectF& rect, float radius, int px, int py) noexcept
{
    const float d = std::min(std::min(rect.w, rect.h), 2.0f * radius);
    if (d <= 0.0f) {
        return 0.0f;
    }
    const float x0 = rect.x;
    const float y0 = rect.y;
    const float x1 = rect.x + rect.w;
    const float y1 = rect.y + rect.h;
    const float fx = static_cast<float>(px);
    const float fy = static_cast<float>(py);
    // Overlap along one axis: with a left edge at 0.25, pixel 0 is covered from 0.25 to 1, which
    // is 0.75.
    const float coverX = std::clamp(std::min(fx + 1.0f, x1) - std::max(fx, x0), 0.0f, 1.0f);
    const float coverY = std::clamp(std::min(fy + 1.0f, y1) - std::max(fy, y0), 0.0f, 1.0f);
    float coverage = coverX * coverY;
    if (coverage <= 0.0f) {
        return 0.0f;
    }
    const float r = d / 2.0f;
    const float cx = fx + 0.5f;
    const float cy = fy + 0.5f;
    // The nearest point to the pixel centre within the rectangle shrunk by r on each side. It
    // differs from the centre on both axes only in a corner square, and there it is the centre of
    // that corner's arc.
    const float centreX = cx < x0 + r ? x0 + r : (cx > x1 - r ? x1 - r : cx);
    const float centreY = cy < y0 + r ? y0 + r : (cy > y1 - r ? y1 - r : cy);
    if (centreX != cx && centreY != cy) {
        const float distance = std::hypot(cx - centreX, cy - centreY);
        // Coverage falls from 1 to 0 over the one pixel that straddles the arc. For a 20 x 20
        // rectangle at the origin with radius 10, pixel (2, 3) lies 9.92 from the arc's centre
        // (10, 10), so it gets 10.5 - 9.92 = 0.58. Taking the minimum keeps a fractional straight
        // edge from being overstated.
        coverage = std::min(coverage, std::clamp(r + 0.5f - distance, 0.0f, 1.0f));
    }
    return coverage;
}

namespace {

// Colour channels on the 0 to 255 scale, as floats so that a gradient is not rounded until a byte
// is written.
struct Channels {
    float a, r, g, b;
};

Channels channels(ARGB c) noexcept
{
    return {static_cast<float>((c >> 24) & 0xFF), static_cast<float>((c >> 16) & 0xFF),
            static_cast<float>((c >> 8) & 0xFF), static_cast<float>(c & 0xFF)};
}

std::uint8_t mixByte(float under, float over, float alpha) noexcept
{
    // Adding 0.5 before the cast rounds to nearest: halfway from 100 to 255 is 177.5, stored as
    // 178.
    return static_cast<std::uint8_t>(std::clamp(under + (over - under) * alpha + 0.5f, 0.0f, 255.0f));
}

// Source-over onto a pixel whose alpha is straight (not premultiplied).
void blendStraight(std::uint8_t* p, const Channels& c, float alpha) noexcept
{
    // The old pixel's share of the result: its own alpha times what the new colour lets through.
    // With p[3] = 51 and alpha 0.5 the share is 0.2 * 0.5 = 0.1, so total is 0.6 and the stored
    // alpha is 153.
    const float under = static_cast<float>(p[3]) / 255.0f * (1.0f - alpha);
    const float total = alpha + under;
    // Both colours are fully transparent; going on would divide by zero.
    if (total <= 0.0f) {
        return;
    }
    const auto mix = [&](float over, std::uint8_t below) {
        return static_cast<std::uint8_t>(
            std::clamp((over * alpha + static_cast<float>(below) * under) / total + 0.5f, 0.0f, 255.0f));
    };
    // Bytes lie in memory as blue, green, red, alpha. Dividing by total keeps the colour straight:
    // over an empty pixel the new colour is stored at full strength and only the alpha byte tells
    // how faint it is.
    p[0] = mix(c.b, p[0]);
    p[1] = mix(c.g, p[1]);
    p[2] = mix(c.r, p[2]);
    p[3] = static_cast<std::uint8_t>(std::clamp(total * 255.0f + 0.5f, 0.0f, 255.0f));
}

// The same card as the GDI+ path below, straight into 32-bit pixels: the
// backdrop copied inside the (aliased) clip of the path, then the vertical
// gradient blended over it with anti-aliased edges.
void blendGlassPixels(Gfx& gfx, const Surface& target, GpBitmap* backdrop, const RectF& rect, float radius, ARGB top,
                      ARGB bottom) noexcept
{
    // Floor and ceil take in the partly covered pixels at the rim, and the clamp to the target
    // keeps a card hanging over the edge from writing outside the pixel buffer.
    const int left = std::max(static_cast<int>(std::floor(rect.x)), 0);
    const int topRow = std::max(static_cast<int>(std::floor(rect.y)), 0);
    const int right = std::min(static_cast<int>(std::ceil(rect.x + rect.w)), target.width);
    const int bottomRow = std::min(static_cast<int>(std::ceil(rect.y + rect.h)), target.height);
    if (left >= right || topRow >= bottomRow) {
        return;
    }
    auto* pixels = static_cast<std::uint8_t*>(target.pixels);
    // Rows are taken to be packed, four bytes per pixel with no padding, and to run from the top
    // down.
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(target.width) * 4;

    // On the foreground the backdrop is composed in later, under the card:
    // here the card only clears what lies beneath it and marks the place.
    std::uint8_t* const mask = target.backdropMask;
    BitmapData under{};
    bool haveUnder = false;
    // With a mask the backdrop's pixels are not read, so no lock is taken; the pointer then only
    // tells whether the card wants a backdrop.
    if (backdrop != nullptr && mask == nullptr) {
        const GpRect area{left, topRow, right - left, bottomRow - topRow};
        // The area is in target coordinates, so the backdrop must line up with the target pixel
        // for pixel. If the lock fails, the gradient is blended over whatever the target already
        // holds.
        haveUnder =
            gfx.note(gdip::GdipBitmapLockBits(backdrop, &area, ImageLockModeRead, PixelFormat32bppRGB, &under)) == Ok;
    }
    // Releases the lock on leaving the function, after the loop has finished reading the locked
    // rows.
    const auto unlockUnder = scopeExit([&] {
        if (haveUnder) {
            gdip::GdipBitmapUnlockBits(backdrop, &under);
        }
    });
    const Channels from = channels(top);
    const Channels to = channels(bottom);
    // Inside these bounds every pixel is fully covered; only the rim needs
    // the coverage of the rounded outline.
    const float r = std::min(std::min(rect.w, rect.h), 2.0f * radius) / 2.0f;
    const int innerLeft = static_cast<int>(std::ceil(rect.x + r));
    const int innerRight = static_cast<int>(std::floor(rect.x + rect.w - r));
    const int innerTop = static_cast<int>(std::ceil(rect.y + r));
    const int innerBottom = static_cast<int>(std::floor(rect.y + rect.h - r));
    // Whole pixels inside the straight edges. A left edge at 0.5 gives solidLeft = 1, so the
    // half-covered column 0 still has its coverage computed.
    const int solidLeft = static_cast<int>(std::ceil(rect.x));
    const int solidRight = static_cast<int>(std::floor(rect.x + rect.w));
    const int solidTop = static_cast<int>(std::ceil(rect.y));
    const int solidBottom = static_cast<int>(std::floor(rect.y + rect.h));
    for (int y = topRow; y < bottomRow; ++y) {
        // Pixel centres, as GDI+ samples a gradient with PixelOffsetModeHalf.
        const float t = std::clamp((static_cast<float>(y) + 0.5f - rect.y) / rect.h, 0.0f, 1.0f);
        const Channels c{from.a + (to.a - from.a) * t, from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
                         from.b + (to.b - from.b) * t};
        std::uint8_t* row = pixels + y * stride;
        // Scan0 points at the locked area's first pixel, not the bitmap's, so rows count from
        // topRow and columns from left. The stride is the one GDI+ reports.
        const std::uint8_t* source =
            haveUnder ? static_cast<const std::uint8_t*>(under.Scan0) + (y - topRow) * under.Stride : nullptr;
        const bool solidRow = y >= solidTop && y < solidBottom;
        const bool middleRow = y >= innerTop && y < innerBottom;
        for (int x = left; x < right; ++x) {
            // The solid pixels form a cross: full width in the rows between the corners, and the
            // columns between the corners in the other whole rows. What remains, the corner
            // squares and any fractional edges, goes through roundedRectCoverage.
            const bool solid =
                solidRow && ((middleRow && x >= solidLeft && x < solidRight) || (x >= innerLeft && x < innerRight));
            const float coverage = solid ? 1.0f : roundedRectCoverage(rect, radius, x, y);
            if (coverage <= 0.0f) {
                continue;
            }
            std::uint8_t* p = row + x * 4;
            if (mask != nullptr) {
                // Half coverage decides whether a pixel belongs to the backdrop, giving the
                // hard-edged clip. Clearing it first removes earlier drawing, so the blend below
                // leaves just the card's own colour and alpha. Without a backdrop the earlier
                // drawing stays and shows through the card.
                if (backdrop != nullptr && coverage >= 0.5f) {
                    p[0] = p[1] = p[2] = p[3] = 0;
                    mask[static_cast<std::ptrdiff_t>(y) * target.width + x] = 1;
                }
                blendStraight(p, c, c.a / 255.0f * coverage);
                continue;
            }
            // The backdrop is copied whole or not at all, at the same half-coverage limit as the
            // mask. The soft edge comes from the gradient's coverage below.
            if (source != nullptr && coverage >= 0.5f) {
                const std::uint8_t* q = source + (x - left) * 4;
                p[0] = q[0];
                p[1] = q[1];
                p[2] = q[2];
            }
            const float alpha = c.a / 255.0f * coverage;
            p[0] = mixByte(p[0], c.b, alpha);
            p[1] = mixByte(p[1], c.g, alpha);
            p[2] = mixByte(p[2], c.r, alpha);
            // This target is finished, opaque picture, so alpha is set to full whatever the card's
            // own alpha was.
            p[3] = 0xFF;
        }
    }
}

// The backdrop through a clip of the path, then GDI+'s gradient fill.
void drawGlassFill(Gfx& gfx, GpPath* path, GpBitmap* backdrop, const RectF& rect, int level, ARGB top,
                   ARGB bottom) noexcept
{
    if (backdrop != nullptr && level > 0) {
        // The clip is the card's alone: the gradient and whatever is drawn
        // after the card see the clip that was there before.
        GraphicsState saved = 0;
        if (gfx.note(gdip::GdipSaveGraphics(gfx.get(), &saved)) == Ok) {
            const auto restore = scopeExit([&] { gfx.note(gdip::GdipRestoreGraphics(gfx.get(), saved)); });
            gfx.note(gdip::GdipSetClipPath(gfx.get(), path, CombineModeIntersect));
            // Source and destination are the same rectangle, so the backdrop appears unscaled at
            // its own coordinates and continues what lies around the card.
            gfx.note(gdip::GdipDrawImageRectRect(gfx.get(), backdrop, rect.x, rect.y, rect.w, rect.h, rect.x, rect.y,
                                                 rect.w, rect.h, UnitPixel, nullptr, nullptr, nullptr));
        }
    }
    const GpRectF area{rect.x, rect.y, rect.w, rect.h};
    GdipBrush gradient;
    gfx.note(gdip::GdipCreateLineBrushFromRect(&area, top, bottom, LinearGradientModeVertical, WrapModeTile,
                                               reinterpret_cast<GpLineGradient**>(gradient.put())));
    if (gradient) {
        gfx.note(gdip::GdipFillPath(gfx.get(), gradient.get(), path));
    }
}

}  // namespace

// Lays one card: the backdrop, a white gradient slightly fainter at the bottom, and a hairline
// outline. Rectangles of one pixel or less in either direction are skipped, which also keeps the
// height usable as a divisor in the gradient.
void drawGlassPanel(Gfx& gfx, GpBitmap* backdrop, const RectF& rect, float radius, int level, int baseAlpha,
                    bool highlighted) noexcept
{
    if (!gfx || rect.w <= 1.0f || rect.h <= 1.0f) {
        return;
    }
    // The path is built for both routes, because the outline is drawn through GDI+ even when the
    // fill is blended directly.
    GdipPath path;
    gfx.note(gdip::GdipCreatePath(FillModeAlternate, path.put()));
    if (!path) {
        return;
    }
    addRoundedRect(path.get(), rect, radius);

    const ARGB top = withAlpha(panelAlpha(baseAlpha, level), 0xFFFFFF);
    // The bottom starts from a base 17 lower: with base 209 at level 15 the card runs from alpha
    // 209 to 192. At level 0 both ends are 255.
    const ARGB bottom = withAlpha(panelAlpha(baseAlpha - 17, level), 0xF5F9FB);
    if (gfx.surface() != nullptr) {
        // At level 0 the card is opaque and would hide the backdrop, so none is passed and no
        // place is marked in the mask.
        blendGlassPixels(gfx, *gfx.surface(), level > 0 ? backdrop : nullptr, rect, radius, top, bottom);
    } else {
        drawGlassFill(gfx, path.get(), backdrop, rect, level, top, bottom);
    }

    // One device pixel at every scale: a hairline edge, not a border.
    GdipPen pen = makePen(gfx, highlighted ? kOutlineHighlighted : kOutline, 1.0f);
    if (pen) {
        gfx.note(gdip::GdipDrawPath(gfx.get(), pen.get(), path.get()));
    }
}

// Rounds the edges rather than the size, so rectangles that share an edge still meet without a
// gap. With x = 10.4 and w = 5.2 the edges become 10 and 16, six pixels wide, although the width
// alone would round to 5.
PixelRect snapToPixels(const RectF& rect) noexcept
{
    return PixelRect{static_cast<int>(roundHalfAway(rect.x)), static_cast<int>(roundHalfAway(rect.y)),
                     static_cast<int>(roundHalfAway(rect.x + rect.w)),
                     static_cast<int>(roundHalfAway(rect.y + rect.h))};
}

// Draws text inside rect snapped to whole pixels. A single line is centred vertically and does not
// wrap; multi-line text starts at the top and wraps. Text that does not fit ends in an ellipsis.
void drawText(Gfx& gfx, FontCache& fonts, float scale, std::wstring_view text, FontId font, const RectF& rect,
              Argb colour, TextAlign align, bool multiLine) noexcept
{
    const PixelRect snapped = snapToPixels(rect);
    if (!gfx || text.empty() || snapped.x1 - snapped.x0 < 1 || snapped.y1 - snapped.y0 < 1) {
        return;
    }
    GpFont* gpFont = getFont(fonts, font, scale);
    if (gpFont == nullptr) {
        return;
    }
    GpStringFormat* typographic = nullptr;
    GdipStringFormat format;
    // GDI+ owns this shared format, so it is neither changed nor released here; the alignment and
    // flags go on a clone.
    gfx.note(gdip::GdipStringFormatGetGenericTypographic(&typographic));
    if (typographic != nullptr) {
        gfx.note(gdip::GdipCloneStringFormat(typographic, format.put()));
    }
    if (!format) {
        return;
    }
    const StringAlignment horizontal =
        align == AlignCentre ? StringAlignmentCenter : (align == AlignFar ? StringAlignmentFar : StringAlignmentNear);
    gfx.note(gdip::GdipSetStringFormatAlign(format.get(), horizontal));
    gfx.note(gdip::GdipSetStringFormatLineAlign(format.get(), multiLine ? StringAlignmentNear : StringAlignmentCenter));
    gfx.note(gdip::GdipSetStringFormatTrimming(format.get(), StringTrimmingEllipsisCharacter));
    // This call replaces the flags inherited from the clone instead of adding to them. LineLimit
    // lays out whole lines only, so a rectangle lower than one line of the font shows no text.
    gfx.note(gdip::GdipSetStringFormatFlags(format.get(),
                                            StringFormatFlagsLineLimit | (multiLine ? 0 : StringFormatFlagsNoWrap)));

    GdipBrush brush;
    gfx.note(gdip::GdipCreateSolidFill(argb(colour), reinterpret_cast<GpSolidFill**>(brush.put())));
    if (!brush) {
        return;
    }
    const GpRectF layout{static_cast<float>(snapped.x0), static_cast<float>(snapped.y0),
                         static_cast<float>(snapped.x1 - snapped.x0), static_cast<float>(snapped.y1 - snapped.y0)};
    // The length is passed explicitly, so the view need not end in a null character.
    gfx.note(gdip::GdipDrawString(gfx.get(), text.data(), static_cast<INT>(text.size()), gpFont, &layout, format.get(),
                                  brush.get()));
}

// The base alpha for a button's card, before panelAlpha applies the transparency level. Primary
// outranks selected and pressed outranks hovered. A plain button goes from 209 to 187 when pressed
// and 226 when hovered; the cap of 247 takes effect for a hovered selected button, which would
// otherwise reach 248.
int buttonAlpha(bool primary, bool selected, bool pressed, bool hovered) noexcept
{
    const int base = primary ? 229 : (selected ? 231 : 209);
    if (pressed) {
        return base - 22;
    }
    if (hovered) {
        return std::min(base + 17, 247);
    }
    return base;
}

// Centres icon, gap and label as one group. At unit and scale 1, a button 160 wide with a label
// measured at 60 gives labelWidth 62 and puts the icon (160 - 62 - 18 - 8) / 2 = 36 from the left
// edge.
IconButtonPlacement placeIconAndLabel(const RectF& rect, float unit, float scale, float measuredLabelWidth) noexcept
{
    const float box = 18.0f * unit;
    const float gap = 8.0f * scale;
    // The 14 scaled pixels held back leave a margin of 7 on either side when the label fills its
    // room. The lower bound of 0 keeps the clamp below valid on very narrow buttons.
    const float room = std::max(rect.w - box - gap - 14.0f * scale, 0.0f);
    const float labelWidth = std::clamp(measuredLabelWidth + 2.0f, 0.0f, room);
    IconButtonPlacement placement;
    placement.iconX = roundHalfAway(rect.x + (rect.w - labelWidth - box - gap) / 2.0f);
    placement.iconY = rect.y + (rect.h - box) / 2.0f;
    placement.labelWidth = labelWidth;
    return placement;
}

namespace {

// The label's width as GDI+ lays it out without bounds; 0 when it cannot be
// measured.
float measureLabel(Gfx& gfx, FontCache& fonts, float scale, FontId font, std::wstring_view label) noexcept
{
    GpFont* gpFont = getFont(fonts, font, scale);
    GpStringFormat* typographic = nullptr;
    // The shared format is used unchanged here, so no clone is needed. drawText starts from the
    // same one, which keeps measured and drawn widths comparable.
    gdip::GdipStringFormatGetGenericTypographic(&typographic);
    if (!gfx || gpFont == nullptr || label.empty()) {
        return 0.0f;
    }
    const GpRectF unbounded{0.0f, 0.0f, 0.0f, 0.0f};
    GpRectF bounds{};
    if (gfx.note(gdip::GdipMeasureString(gfx.get(), label.data(), static_cast<INT>(label.size()), gpFont, &unbounded,
                                         typographic, &bounds, nullptr, nullptr)) != Ok) {
        return 0.0f;
    }
    return bounds.Width;
}

// The next smaller of the styles a button's label may take.
FontId smallerLabelStyle(FontId font) noexcept
{
    return font == Button15 ? Body14 : Caption13;
}

}  // namespace

// Chooses the font, icon place and label rectangle for a button with an icon. A label too wide for
// its room is tried one style smaller; if that does not fit either, the first font stays and
// drawText shortens the text with an ellipsis. The icon keeps its size in both cases.
IconButtonLabel fitIconButtonLabel(Gfx& gfx, FontCache& fonts, float scale, const RectF& rect, ControlId id,
                                   std::wstring_view label) noexcept
{
    const bool small = isSmallButton(id);
    IconButtonLabel fitted;
    fitted.font = small ? Body14 : Button15;
    fitted.unit = (small ? 0.78f : 1.0f) * scale;
    const float measured = measureLabel(gfx, fonts, scale, fitted.font, label);
    fitted.placement = placeIconAndLabel(rect, fitted.unit, scale, measured);
    // placeIconAndLabel adds the same 2 pixels before clamping, so this holds exactly when the
    // label was cut to the available room.
    if (measured + 2.0f > fitted.placement.labelWidth && fitted.font != Caption13) {
        const FontId smaller = smallerLabelStyle(fitted.font);
        const float smallerWidth = measureLabel(gfx, fonts, scale, smaller, label);
        const IconButtonPlacement placement = placeIconAndLabel(rect, fitted.unit, scale, smallerWidth);
        // A width of 0 means the measurement failed, and must not be taken for a label that fits.
        if (smallerWidth > 0.0f && smallerWidth + 2.0f <= placement.labelWidth) {
            fitted.font = smaller;
            fitted.placement = placement;
        }
    }
    fitted.rect =
        RectF{fitted.placement.iconX + 18.0f * fitted.unit + 8.0f * scale, rect.y, fitted.placement.labelWidth, rect.h};
    return fitted;
}

// Draws a whole button from the bottom up: card, quiet outline, focus ring, then icon and label.
// Hover, press and focus are read from the state by control id, so the caller passes only what the
// state does not tell.
void drawButton(Gfx& gfx, const InterfaceState& state, FontCache& fonts, GpBitmap* backdrop, const RectF& rect,
                ControlId id, std::wstring_view label, IconKind icon, bool primary, bool selected) noexcept
{
    // Scale relative to 96 dpi: 144 dpi gives 1.5. It applies to the lengths set here, while rect
    // is already in device pixels.
    const float s = static_cast<float>(state.dpi) / 96.0f;
    const int alpha = buttonAlpha(primary, selected, state.pressedControl == id, state.hoverControl == id);
    const float radius = (rect.h > 46.0f * s ? 13.0f : 10.0f) * s;
    const bool highlighted = primary || selected;
    drawGlassPanel(gfx, backdrop, rect, radius, state.settings.uiTransparency, alpha, highlighted);
    if (!highlighted) {
        // The card's white hairline vanishes where a quiet button lies opaque
        // on a white card (low transparency levels); the palette's grey over
        // it keeps the button's edge in sight at every level.
        drawRoundedRect(gfx, rect, radius, kQuietButtonOutline, 1.0f);
    }

    if (state.focusVisible && state.focusControl == id) {
        drawRoundedRect(gfx, RectF{rect.x + 3.0f * s, rect.y + 3.0f * s, rect.w - 6.0f * s, rect.h - 6.0f * s},
                        7.0f * s, AccentGreen, 1.3f * s);
    }

    // Being selected turns the ink green only on buttons without an icon; one with an icon needs
    // to be primary.
    const bool green = icon == NoIcon ? (primary || selected) : primary;
    const Argb ink = green ? AccentGreen : PrimaryText;

    if (icon == NoIcon) {
        drawText(gfx, fonts, s, label, isSmallButton(id) ? Body14 : Button15, rect, ink, AlignCentre, false);
        return;
    }

    const IconButtonLabel fitted = fitIconButtonLabel(gfx, fonts, s, rect, id, label);
    drawIcon(gfx, icon, fitted.placement.iconX, fitted.placement.iconY, fitted.unit, ink);
    drawText(gfx, fonts, s, label, fitted.font, fitted.rect, ink, AlignNear, false);
}

// Draws an icon as strokes on an 18 x 18 grid whose top left corner is at (x, y), with u device
// pixels per grid unit. The stroke width grows with u, so the icon keeps its proportions at any
// scale.
void drawIcon(Gfx& gfx, IconKind kind, float x, float y, float u, Argb colour) noexcept
{
    if (!gfx || kind == NoIcon) {
        return;
    }
    GdipPen pen = makePen(gfx, colour, 1.35f * u);
    if (!pen) {
        return;
    }
    gfx.note(gdip::GdipSetPenStartCap(pen.get(), LineCapRound));
    gfx.note(gdip::GdipSetPenEndCap(pen.get(), LineCapRound));
    GpGraphics* g = gfx.get();
    auto px = [&](float ux) { return x + ux * u; };
    auto py = [&](float uy) { return y + uy * u; };
    auto line = [&](float x1, float y1, float x2, float y2) {
        gfx.note(gdip::GdipDrawLine(g, pen.get(), px(x1), py(y1), px(x2), py(y2)));
    };
    auto rounded = [&](float rx, float ry, float rw, float rh, float r) {
        GdipPath path;
        gfx.note(gdip::GdipCreatePath(FillModeAlternate, path.put()));
        // The position goes through px and py, but the sizes and radius are only scaled; adding
        // the origin to them would stretch the shape.
        addRoundedRect(path.get(), RectF{px(rx), py(ry), rw * u, rh * u}, r * u);
        if (path) {
            gfx.note(gdip::GdipDrawPath(g, pen.get(), path.get()));
        }
    };

    switch (kind) {
    case GearIcon: {
        gfx.note(gdip::GdipDrawEllipse(g, pen.get(), px(4), py(4), 10 * u, 10 * u));
        gfx.note(gdip::GdipDrawEllipse(g, pen.get(), px(7), py(7), 4 * u, 4 * u));
        constexpr float kPi = 3.14159265358979f;
        for (int k = 0; k < 8; ++k) {
            const float angle = static_cast<float>(k) * kPi / 4.0f;
            const float c = std::cos(angle);
            const float sn = std::sin(angle);
            // Eight teeth, 45 degrees apart, run outwards from the outer circle of radius 5 around
            // (9, 9). For k = 2 the tooth goes from (9, 14) to (9, 16.3).
            line(9 + 5 * c, 9 + 5 * sn, 9 + 7.3f * c, 9 + 7.3f * sn);
        }
        break;
    }
    case BookIcon: {
        // One unbroken line draws both pages: round the left page, round the right one back to (9,
        // 5), then down the spine to (9, 15).
        const GpPointF points[] = {{px(9), py(5)},   {px(2), py(3)},  {px(2), py(13)}, {px(9), py(15)},
                                   {px(16), py(13)}, {px(16), py(3)}, {px(9), py(5)},  {px(9), py(15)}};
        gfx.note(gdip::GdipDrawLines(g, pen.get(), points, 8));
        break;
    }
    case RefreshIcon: {
        // GDI+ measures angles clockwise from the right, so the arc runs from 24 to 344 degrees
        // and leaves a 40 degree gap on the right. The arrowhead below has its corner at (16, 8),
        // near that gap.
        gfx.note(gdip::GdipDrawArc(g, pen.get(), px(3), py(3), 12 * u, 12 * u, 24.0f, 320.0f));
        const GpPointF points[] = {{px(15), py(4)}, {px(16), py(8)}, {px(12), py(8)}};
        gfx.note(gdip::GdipDrawLines(g, pen.get(), points, 3));
        break;
    }
    case DesktopIcon:
        rounded(1, 3, 16, 11, 2);
        line(9, 14, 9, 17);
        line(5, 17, 13, 17);
        break;
    case VrIcon:
        rounded(1, 3, 16, 11, 4);
        line(7, 8, 11, 8);
        break;
    case NoIcon:
        break;
    }
}

}  // namespace aw
