// The toolkit every screen is drawn with: palette, glass cards, text, buttons
// and vector icons. Lengths are at 96 DPI and multiplied by the scale.
#pragma once

#include "common/gdiplus_resource.h"
#include "ui/control_id.h"
#include "ui/font_cache.h"
#include "ui/surface.h"

#include <cstdint>
#include <string_view>

namespace aw {

struct InterfaceState;

using Argb = std::uint32_t;

inline constexpr Argb PrimaryText = 0xFF182A30;
inline constexpr Argb SecondaryText = 0xFF2E4249;
inline constexpr Argb AccentGreen = 0xFF135242;
inline constexpr Argb WarningAmber = 0xFF6E451B;
inline constexpr Argb ProgressTrack = 0xB3B4C3C6;

struct RectF {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;

    friend bool operator==(const RectF&, const RectF&) = default;
};

enum IconKind : int {
    NoIcon = 0,
    VrIcon = 1,
    DesktopIcon = 2,
    RefreshIcon = 3,
    BookIcon = 4,
    GearIcon = 5,
};

enum TextAlign : int {
    AlignNear = 0,
    AlignCentre = 1,
    AlignFar = 2,
};

// A GDI+ graphics object that remembers the last failure of any call made
// through it, so drawing carries on and the failure can still be inspected.
class Gfx {
public:
    // On a device context, with the frame's four rendering settings.
    explicit Gfx(HDC dc) noexcept;
    // On an image (a bitmap's own pixels), same settings.
    explicit Gfx(Gdiplus::GpImage* image) noexcept;
    // On a surface's bitmap; glass cards are then blended straight into its
    // pixels, which is many times cheaper than GDI+'s gradient fill.
    explicit Gfx(const Surface& surface) noexcept;

    const Surface* surface() const noexcept { return surface_; }

    Gdiplus::GpGraphics* get() const noexcept { return graphics_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(graphics_); }

    Gdiplus::GpStatus note(Gdiplus::GpStatus status) noexcept
    {
        if (status != Gdiplus::Ok) {
            last_ = status;
        }
        return status;
    }
    Gdiplus::GpStatus lastStatus() const noexcept { return last_; }

private:
    void applyFrameSettings() noexcept;

    GdipGraphics graphics_;
    Gdiplus::GpStatus last_ = Gdiplus::Ok;
    const Surface* surface_ = nullptr;
};

// Alpha of a glass surface of base alpha 0..255 at transparency level 0..60.
int panelAlpha(int baseAlpha, int level) noexcept;

// A rounded rectangle, drawn when the radius can fit (else nothing is added).
void addRoundedRect(Gdiplus::GpPath* path, const RectF& rect, float radius) noexcept;
void fillRoundedRect(Gfx& gfx, const RectF& rect, float radius, Argb colour) noexcept;
void drawRoundedRect(Gfx& gfx, const RectF& rect, float radius, Argb colour, float penWidth) noexcept;

// Filled and outlined circles and ellipses in their bounding rectangles, and
// straight lines; pen widths are in pixels.
void fillEllipse(Gfx& gfx, const RectF& bounds, Argb colour) noexcept;
void drawEllipse(Gfx& gfx, const RectF& bounds, Argb colour, float penWidth) noexcept;
void drawLine(Gfx& gfx, float x1, float y1, float x2, float y2, Argb colour, float penWidth) noexcept;

// Coverage 0..1 of pixel (px, py) by a rounded rectangle, anti-aliased like
// a GDI+ fill of addRoundedRect's path.
float roundedRectCoverage(const RectF& rect, float radius, int px, int py) noexcept;

// A translucent card; with a backdrop the blurred background shows through.
void drawGlassPanel(Gfx& gfx, Gdiplus::GpBitmap* backdrop, const RectF& rect, float radius, int level, int baseAlpha,
                    bool highlighted) noexcept;

// Pixel snapping of a text rectangle: half away from zero on every edge.
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};
PixelRect snapToPixels(const RectF& rect) noexcept;

void drawText(Gfx& gfx, FontCache& fonts, float scale, std::wstring_view text, FontId font, const RectF& rect,
              Argb colour, TextAlign align, bool multiLine) noexcept;

// Base alpha of a button card from its role and the pointer state.
int buttonAlpha(bool primary, bool selected, bool pressed, bool hovered) noexcept;

// Where the icon and the label of an icon button go: one group, centred.
struct IconButtonPlacement {
    float iconX = 0;
    float iconY = 0;
    float labelWidth = 0;
};
IconButtonPlacement placeIconAndLabel(const RectF& rect, float unit, float scale, float measuredLabelWidth) noexcept;

// An icon button's label: the text style it is drawn in, the icon's place
// and the label's rectangle. A label that the button's own style would cut
// is set one style smaller when that shows it whole ("刷新中…" on the small
// refresh button); one that is cut even then keeps the button's style.
struct IconButtonLabel {
    FontId font = Button15;
    float unit = 1.0f;
    IconButtonPlacement placement;
    RectF rect;
};
IconButtonLabel fitIconButtonLabel(Gfx& gfx, FontCache& fonts, float scale, const RectF& rect, ControlId id,
                                   std::wstring_view label) noexcept;

void drawButton(Gfx& gfx, const InterfaceState& state, FontCache& fonts, Gdiplus::GpBitmap* backdrop, const RectF& rect,
                ControlId id, std::wstring_view label, IconKind icon, bool primary, bool selected) noexcept;

// The glyph's box is 18u x 18u from (x, y).
void drawIcon(Gfx& gfx, IconKind kind, float x, float y, float u, Argb colour) noexcept;

}  // namespace aw
