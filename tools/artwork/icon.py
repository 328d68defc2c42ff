"""The application icon: the watchtower standing before an ash leaf.

Each frame is drawn at its own size rather than shrunk from the large one:
small frames drop the veins, the rim and the pennant, thicken the tower and
snap its edges to whole pixels, so the emblem stays a crisp dark tower on a
pale leaf inside a green disc even at 16 px.

The .ico is written by hand (ICONDIR + ICONDIRENTRY + PNG payloads), so the
exact frames go in unchanged and the bytes are reproducible.
"""

import io
import math
import struct

import numpy as np
from PIL import Image

from paint import CoverageCanvas, ellipse_shape, hex_rgb, mix, polygon_shape

SIZES = (16, 24, 32, 48, 64, 96, 128, 256)
SS = 8

DISC_TOP = hex_rgb("#2C8068")
DISC_BOTTOM = hex_rgb("#0F3D34")
RIM = hex_rgb("#D7E7E1")
LEAF_LIT = hex_rgb("#E9EEEC")
LEAF_SHADE = hex_rgb("#A9B7B3")
VEIN = hex_rgb("#7D8E8A")
TOWER = hex_rgb("#1A2A2E")
TOWER_LIT = hex_rgb("#35494E")
WINDOW = hex_rgb("#FFC257")
PENNANT = hex_rgb("#C8423A")


class Frame(CoverageCanvas):
    """One icon frame, painted at SS x its size in unit coordinates."""

    def __init__(self, size):
        super().__init__(size, size, SS)
        self.size = size
        self.n = size * SS
        yy, xx = np.mgrid[0:self.n, 0:self.n].astype(np.float32)
        self.u = (xx + 0.5) / self.n  # unit coordinates
        self.v = (yy + 0.5) / self.n

    def mask(self, fn):
        return super().mask(fn, self.n)

    def image(self):
        rgb, a = self.downsample()
        out = np.dstack([rgb * 255, a * 255])
        return Image.fromarray(np.round(out).astype(np.uint8), "RGBA")


poly = polygon_shape
ellipse = ellipse_shape


def leaf_outline(a, b, width, steps=48):
    """A lanceolate ash leaflet from point a (stalk) to point b (tip)."""
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    nx, ny = -dy / length, dx / length
    left, right = [], []
    for i in range(steps + 1):
        t = i / steps
        # Broadest a little below the middle, drawn out to a fine tip.
        half = width * (math.sin(math.pi * t ** 0.85) ** 0.9)
        px, py = ax + dx * t, ay + dy * t
        left.append((px + nx * half, py + ny * half))
        right.append((px - nx * half, py - ny * half))
    return left + right[::-1], (nx, ny)


def draw_emblem(size):
    f = Frame(size)
    small = size <= 24
    mid = size <= 48
    px = 1.0 / size  # one output pixel in unit coordinates

    def snap(v):
        return round(v * size) / size

    # Disc with a light rim.
    margin = 0.5 * px if small else 0.03
    disc = f.mask(ellipse(0.5, 0.5, 0.5 - margin, 0.5 - margin))
    grad = mix(DISC_TOP, DISC_BOTTOM, f.v[..., None])
    f.paint(disc, grad)
    if not small:
        inner = f.mask(ellipse(0.5, 0.5, 0.5 - margin - max(1.2 * px, 0.025),
                               0.5 - margin - max(1.2 * px, 0.025)))
        f.paint(np.clip(disc - inner, 0, 1), RIM)

    # Ash leaflet, diagonal behind the tower, clipped to the disc.
    a, b = (0.17, 0.83), (0.83, 0.17)
    width = 0.25 if small else 0.2
    pts, (nx, ny) = leaf_outline(a, b, width)
    leaf = f.mask(poly(pts)) * disc
    # Lit on the upper-left half of the blade, shaded on the other.
    side = (f.u - 0.5) * nx + (f.v - 0.5) * ny
    shade = np.clip(0.75 + side * 3, 0, 1) if not small else np.ones_like(side)
    f.paint(leaf, mix(LEAF_SHADE, LEAF_LIT, shade[..., None]))
    if not mid:
        # Midrib and side veins.
        ax, ay = a
        bx, by = b
        w = max(px * 1.3, 0.008)
        f.paint(f.mask(lambda d, n: d.line(
            [(ax * n, ay * n), (bx * n, by * n)], fill=255,
            width=max(1, int(w * n)))) * leaf, VEIN)
        for t in (0.3, 0.45, 0.6, 0.75):
            cx, cy = ax + (bx - ax) * t, ay + (by - ay) * t
            for s in (1, -1):
                ex = cx + s * nx * width * 0.8 + (bx - ax) * 0.08
                ey = cy + s * ny * width * 0.8 + (by - ay) * 0.08
                f.paint(f.mask(lambda d, n, cx=cx, cy=cy, ex=ex, ey=ey:
                               d.line([(cx * n, cy * n), (ex * n, ey * n)],
                                      fill=255,
                                      width=max(1, int(w * 0.7 * n))))
                        * leaf * 0.7, VEIN)
    elif not small:
        ax, ay = a
        bx, by = b
        f.paint(f.mask(lambda d, n: d.line(
            [(ax * n, ay * n), (bx * n, by * n)], fill=255,
            width=max(1, int(n / size)))) * leaf * 0.6, VEIN)

    # The tower, bold and centred; edges on whole pixels when small.
    if small:
        s = size
        # Hand-placed in pixel units for 16 and 24 px.
        g = {16: dict(shaft=(7, 9, 9, 14), cab=(6, 10, 6, 9),
                      roof=(5, 11, 6.5, 1.5), win=(7, 9, 7, 8)),
             24: dict(shaft=(11, 13, 12, 21), cab=(9, 15, 9, 12.5),
                      roof=(7.5, 16.5, 9.5, 2), win=(10, 14, 10, 11.5))}[s]
        x0, x1, y0, y1 = g["shaft"]
        f.paint(f.mask(poly([(x0 / s, y0 / s), (x1 / s, y0 / s),
                             (x1 / s + 0.5 / s, y1 / s),
                             (x0 / s - 0.5 / s, y1 / s)])), TOWER)
        x0, x1, y0, y1 = g["cab"]
        f.paint(f.mask(poly([(x0 / s, y0 / s), (x1 / s, y0 / s),
                             (x1 / s, y1 / s), (x0 / s, y1 / s)])), TOWER)
        x0, x1, yb, yt = g["roof"]
        f.paint(f.mask(poly([(x0 / s, yb / s), (x1 / s, yb / s),
                             (0.5, yt / s)])), TOWER)
        x0, x1, y0, y1 = g["win"]
        f.paint(f.mask(poly([(x0 / s, y0 / s), (x1 / s, y0 / s),
                             (x1 / s, y1 / s), (x0 / s, y1 / s)])), WINDOW)
        return f.image()

    cx = 0.5
    base = snap(0.8)
    shaft_top = snap(0.47)
    bw, tw = 0.075, 0.055
    f.paint(f.mask(poly([(cx - bw, base), (cx + bw, base),
                         (cx + tw, shaft_top), (cx - tw, shaft_top)])), TOWER)
    # Lit right face gives the shaft its roundness.
    f.paint(f.mask(poly([(cx + bw * 0.25, base), (cx + bw, base),
                         (cx + tw, shaft_top), (cx + tw * 0.25, shaft_top)])),
            TOWER_LIT)
    cab_bot, cab_top = shaft_top + 0.01, snap(0.35)
    f.paint(f.mask(poly([(cx - 0.105, cab_top), (cx + 0.105, cab_top),
                         (cx + 0.105, cab_bot), (cx - 0.105, cab_bot)])),
            TOWER)
    wy0, wy1 = cab_top + 0.03, cab_bot - 0.035
    if mid:
        f.paint(f.mask(poly([(cx - 0.07, wy0), (cx + 0.07, wy0),
                             (cx + 0.07, wy1), (cx - 0.07, wy1)])), WINDOW)
    else:
        for wx in (-0.07, -0.018, 0.034):
            f.paint(f.mask(poly([(cx + wx, wy0), (cx + wx + 0.036, wy0),
                                 (cx + wx + 0.036, wy1), (cx + wx, wy1)])),
                    WINDOW)
    apex = 0.13
    f.paint(f.mask(poly([(cx - 0.14, cab_top + 0.012),
                         (cx + 0.14, cab_top + 0.012), (cx, apex)])), TOWER)
    if not mid:
        f.paint(f.mask(poly([(cx, apex), (cx, apex - 0.055),
                             (cx + 0.006, apex - 0.055),
                             (cx + 0.006, apex)])), TOWER)
        f.paint(f.mask(poly([(cx + 0.006, apex - 0.055),
                             (cx + 0.07, apex - 0.042),
                             (cx + 0.006, apex - 0.028)])), PENNANT)
        # Door.
        f.paint(f.mask(poly([(cx - 0.02, base), (cx + 0.02, base),
                             (cx + 0.02, base - 0.045), (cx, base - 0.06),
                             (cx - 0.02, base - 0.045)])), WINDOW * 0.55)
    return f.image()


def png_bytes(img):
    buf = io.BytesIO()
    img.save(buf, format="PNG", optimize=True)
    return buf.getvalue()


def write_ico(path):
    frames = [(s, png_bytes(draw_emblem(s))) for s in SIZES]
    header = struct.pack("<HHH", 0, 1, len(frames))
    offset = 6 + 16 * len(frames)
    entries = b""
    payload = b""
    for size, data in frames:
        dim = 0 if size >= 256 else size  # 0 means 256 in an ICONDIRENTRY
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data),
                               offset)
        offset += len(data)
        payload += data
    with open(path, "wb") as fh:
        fh.write(header + entries + payload)
