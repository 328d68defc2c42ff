"""The device picture: headset and two ring controllers on a keyed background.

The launcher cuts three sprites out of this picture and draws them about 70 px
high on a light frosted card, keying out the background colour 0xFF1F1F1F
exactly. So:
  * every pixel outside the items is exactly (31, 31, 31);
  * the items' outer edges are hard (no blend towards the background): each
    item is painted at 4x with real coverage, then every output pixel is
    either fully item (coverage >= 1/2, colour un-premultiplied) or exactly
    background. A soft edge would leave a dark grey fringe on the light card
    once the key has removed only the exact background value;
  * the silhouettes carry a mid slate outline so they stay readable on white.
"""

import math

import numpy as np
from PIL import Image

from paint import (CoverageCanvas, ellipse_shape, gaussian_blur, hex_rgb, mix,
                   polygon_shape, smoothstep)

W, H = 625, 377
BG = (31, 31, 31)
K = 4  # supersampling

# Sprite rectangles {x, y, w, h} the launcher cuts from this picture.
RECTS = {
    "left": (71, 156, 77, 112),
    "headset": (237, 156, 212, 112),
    "right": (513, 157, 78, 112),
}

OUTLINE = hex_rgb("#55656E")
SHELL_HI = hex_rgb("#FBFCFD")
SHELL_LO = hex_rgb("#B9C4CB")
FACE_HI = hex_rgb("#56656F")
FACE_LO = hex_rgb("#2C373F")
STRAP_HI = hex_rgb("#7D8B94")
STRAP_LO = hex_rgb("#46535B")
ACCENT = hex_rgb("#2FA58F")


class Canvas(CoverageCanvas):
    """Painted at K x the sprite size; coordinates in sprite pixels."""

    def __init__(self, w, h):
        super().__init__(w, h, K)
        yy, xx = np.mgrid[0:self.h, 0:self.w].astype(np.float32)
        self.xx, self.yy = xx / K, yy / K  # in sprite pixels

    def mask(self, draw_fn):
        return super().mask(draw_fn, K)

    def result(self):
        """Hard-edged sprite: opaque where coverage >= 1/2, else empty."""
        rgb, a = self.downsample()
        return rgb, a >= 0.5


ellipse = ellipse_shape
poly = polygon_shape


def rrect(x0, y0, x1, y1, r):
    return lambda d, k: d.rounded_rectangle([x0 * k, y0 * k, x1 * k, y1 * k],
                                            radius=r * k, fill=255)


def capsule(x0, y0, x1, y1, r):
    def f(d, k):
        d.line([(x0 * k, y0 * k), (x1 * k, y1 * k)], fill=255,
               width=int(2 * r * k))
        d.ellipse([(x0 - r) * k, (y0 - r) * k, (x0 + r) * k, (y0 + r) * k],
                  fill=255)
        d.ellipse([(x1 - r) * k, (y1 - r) * k, (x1 + r) * k, (y1 + r) * k],
                  fill=255)
    return f


def rotated_ellipse(cx, cy, rx, ry, angle, n=180):
    ca, sa = math.cos(angle), math.sin(angle)
    pts = []
    for i in range(n):
        t = 2 * math.pi * i / n
        x, y = rx * math.cos(t), ry * math.sin(t)
        pts.append((cx + x * ca - y * sa, cy + x * sa + y * ca))
    return pts


def volume(c, m, lo, hi, light=(-0.5, -0.8), soft=6.0, gloss=0.0):
    """Colour a shape as a rounded solid lit from the upper left.

    A blurred copy of the mask, shifted towards the light, says how far a
    point is from the shaded rim; a vertical gradient adds the sky light.
    """
    r = soft * K
    blur = gaussian_blur(m, r)
    sx, sy = int(light[0] * r), int(light[1] * r)
    shifted = np.roll(np.roll(blur, -sy, axis=0), -sx, axis=1)
    ys = np.where(m.any(axis=1))[0]
    y0, y1 = (ys.min(), ys.max()) if ys.size else (0, 1)
    vert = 1 - (np.arange(c.h, dtype=np.float32) - y0) / max(1, y1 - y0)
    t = np.clip(0.55 * smoothstep(0.2, 0.95, shifted)
                + 0.45 * np.clip(vert, 0, 1)[:, None], 0, 1)
    col = mix(lo, hi, t[..., None])
    if gloss > 0:
        col = mix(col, np.ones(3, np.float32),
                  (gloss * smoothstep(0.9, 1.0, shifted))[..., None])
    return col


def outline(c, m, width=1.6):
    """A mid slate rim just inside the silhouette."""
    inner = gaussian_blur(m, width * K * 0.5)
    rim = np.clip((1 - smoothstep(0.55, 0.95, inner)) * m, 0, 1)
    c.paint(rim, OUTLINE)


# ----------------------------------------------------------------------------

def paint_headset_item(w, h):
    c = Canvas(w, h)
    cx = w / 2
    # Head strap ring behind the visor, seen from slightly above.
    ring_out = c.mask(ellipse(cx, 44, 100, 36))
    ring_in = c.mask(ellipse(cx, 47, 86, 26))
    ring = np.clip(ring_out - ring_in, 0, 1)
    c.paint(ring, volume(c, ring, STRAP_LO, STRAP_HI, soft=3))
    outline(c, ring, 1.4)
    # Rear cradle where the strap meets behind the head.
    pad = c.mask(rrect(cx - 26, 5, cx + 26, 22, 7))
    c.paint(pad, volume(c, pad, STRAP_LO * 0.95, STRAP_HI, soft=3))
    outline(c, pad, 1.4)
    # Top strap from the visor back over the head.
    top = c.mask(poly([(cx - 12, 14), (cx + 12, 14), (cx + 15, 40),
                       (cx - 15, 40)]))
    c.paint(top, volume(c, top, STRAP_LO, STRAP_HI * 1.05, soft=2))
    outline(c, top, 1.2)

    # Visor shell.
    shell = c.mask(rrect(cx - 78, 28, cx + 78, 108, 30))
    c.paint(shell, volume(c, shell, SHELL_LO, SHELL_HI, soft=9, gloss=0.3))
    outline(c, shell, 2.0)
    # Dark front plate with a glossy sweep.
    face = c.mask(rrect(cx - 66, 38, cx + 66, 96, 22))
    c.paint(face, volume(c, face, FACE_LO, FACE_HI, soft=7))
    sweep = c.mask(poly([(cx - 40, 38), (cx - 8, 38), (cx - 44, 96),
                         (cx - 76, 96)])) * face
    c.paint(sweep * 0.22, np.ones(3, np.float32))
    sweep2 = c.mask(poly([(cx + 2, 38), (cx + 10, 38), (cx - 26, 96),
                          (cx - 34, 96)])) * face
    c.paint(sweep2 * 0.14, np.ones(3, np.float32))
    # Tracking cameras at the corners and an accent light under the plate.
    for sx in (-1, 1):
        for y in (50, 84):
            cam = c.mask(ellipse(cx + sx * 53, y, 4.2, 4.2))
            c.paint(cam, hex_rgb("#1B2328") * 1.4)
            glint = c.mask(ellipse(cx + sx * 53 - 1.2, y - 1.3, 1.3, 1.3))
            c.paint(glint * 0.8, hex_rgb("#9FB3BF"))
    bar = c.mask(rrect(cx - 18, 100, cx + 18, 103.5, 1.8))
    c.paint(bar, ACCENT)
    return c.result()


def paint_controller_item(w, h, mirror):
    c = Canvas(w, h)

    def X(x):
        return w - x if mirror else x

    def pts(seq):
        return [(X(x), y) for x, y in seq]

    tilt = -0.32 if not mirror else 0.32
    # Tracking ring: a tilted loop above the grip.
    ring_out = c.mask(poly(rotated_ellipse(X(40), 36, 35, 30, tilt)))
    ring_in = c.mask(poly(rotated_ellipse(X(40), 37, 26, 21, tilt)))
    ring = np.clip(ring_out - ring_in, 0, 1)
    c.paint(ring, volume(c, ring, SHELL_LO, SHELL_HI, soft=4, gloss=0.25))
    outline(c, ring, 1.6)

    # Grip: a slanted capsule under the ring, thicker at the top.
    grip = c.mask(poly(pts([(30, 54), (54, 52), (50, 84), (44, 104),
                            (36, 106), (30, 100), (27, 80)])))
    grip = np.maximum(grip, c.mask(capsule(X(40), 100, X(40), 100, 6.5)))
    c.paint(grip, volume(c, grip, SHELL_LO * 0.97, SHELL_HI, soft=6))
    # Dark rubber panel on the inner side of the grip.
    panel = c.mask(poly(pts([(44, 62), (52, 60), (48, 86), (43, 100),
                             (39, 100), (43, 84)]))) * grip
    c.paint(panel, volume(c, panel, STRAP_LO, STRAP_HI, soft=2))
    outline(c, grip, 1.8)

    # Head of the controller: the face with stick and buttons where ring and
    # grip meet.
    head = c.mask(ellipse(X(40), 57, 17, 10))
    c.paint(head, volume(c, head, SHELL_LO, SHELL_HI, soft=4))
    outline(c, head, 1.4)
    stick = c.mask(ellipse(X(35), 56, 6, 4.6))
    c.paint(stick, volume(c, stick, FACE_LO, FACE_HI, soft=2))
    for bx, by in ((47, 53), (50, 59)):
        b = c.mask(ellipse(X(bx), by, 2.4, 2.0))
        c.paint(b, FACE_LO * 1.5)
    led = c.mask(ellipse(X(40), 66.5, 1.6, 1.2))
    c.paint(led, ACCENT)
    return c.result()


def paint_headset():
    out = np.empty((H, W, 3), np.uint8)
    out[:] = BG
    items = {
        "left": paint_controller_item(RECTS["left"][2], RECTS["left"][3],
                                      mirror=False),
        "headset": paint_headset_item(RECTS["headset"][2],
                                      RECTS["headset"][3]),
        "right": paint_controller_item(RECTS["right"][2], RECTS["right"][3],
                                       mirror=True),
    }
    for name, (rgb, solid) in items.items():
        x, y, w, h = RECTS[name]
        # Keep a one-pixel clear border: the launcher scales each sprite
        # bilinearly and must not sample a neighbour's pixels.
        solid[[0, -1], :] = False
        solid[:, [0, -1]] = False
        px = np.clip(np.round(rgb * 255), 0, 255).astype(np.uint8)
        # No item pixel may equal the key colour, or it would vanish.
        is_key = np.all(px == np.array(BG, np.uint8), axis=-1)
        px[is_key] = (32, 33, 34)
        region = out[y:y + h, x:x + w]
        region[solid] = px[solid]
    return Image.fromarray(out, "RGB").convert("RGBA")
