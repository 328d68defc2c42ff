"""Small numpy painting kit shared by the artwork generators.

Everything works on float32 arrays in 0..1 (sRGB values, H x W x 3) and is
driven by explicit numpy Generators, so a given seed always paints the same
picture.
"""

import math

import numpy as np
from PIL import Image, ImageDraw


def smooth_noise_2d(rng, width, height, cells_x, cells_y):
    """Value noise: a coarse random grid upsampled bicubically.

    Going through PIL keeps it fast; the coarse grid gets a one-cell border so
    the interpolation has neighbours at the picture's edges.
    """
    grid = rng.standard_normal((cells_y + 3, cells_x + 3)).astype(np.float32)
    img = Image.fromarray(grid, mode="F")
    # Resize the padded grid and crop the centre so edges are not clamped.
    scale_x = width / cells_x
    scale_y = height / cells_y
    big_w = int(round((cells_x + 3) * scale_x))
    big_h = int(round((cells_y + 3) * scale_y))
    big = img.resize((big_w, big_h), Image.BICUBIC)
    ox = int(round(1.5 * scale_x))
    oy = int(round(1.5 * scale_y))
    out = np.asarray(big, dtype=np.float32)[oy:oy + height, ox:ox + width]
    return out


def fractal_2d(rng, width, height, base_cells_x, base_cells_y, octaves=4,
               gain=0.5, lacunarity=2.0):
    total = np.zeros((height, width), np.float32)
    amp = 1.0
    norm = 0.0
    cx, cy = float(base_cells_x), float(base_cells_y)
    for _ in range(octaves):
        total += amp * smooth_noise_2d(rng, width, height,
                                       max(1, int(round(cx))),
                                       max(1, int(round(cy))))
        norm += amp
        amp *= gain
        cx *= lacunarity
        cy *= lacunarity
    return total / norm


def catmull_rom_1d(values, length):
    """Interpolate `values` (n points spread over `length` samples)."""
    n = len(values) - 3
    t = np.linspace(0.0, n, length, endpoint=False, dtype=np.float64)
    i = np.floor(t).astype(int)
    f = t - i
    p0, p1, p2, p3 = values[i], values[i + 1], values[i + 2], values[i + 3]
    return 0.5 * ((2 * p1) + (-p0 + p2) * f
                  + (2 * p0 - 5 * p1 + 4 * p2 - p3) * f * f
                  + (-p0 + 3 * p1 - 3 * p2 + p3) * f * f * f)


def fractal_1d(rng, length, base_points, octaves=5, gain=0.5, ridged=False):
    total = np.zeros(length, np.float64)
    amp = 1.0
    norm = 0.0
    pts = base_points
    for _ in range(octaves):
        v = catmull_rom_1d(rng.standard_normal(pts + 3), length)
        if ridged:
            v = 1.0 - np.abs(v)
        total += amp * v
        norm += amp
        amp *= gain
        pts *= 2
    return total / norm


def coverage_below(profile_y, height, supersample=None):
    """Anti-aliased mask of everything below a per-column height profile.

    `profile_y` may hold several sub-columns per pixel (length = W * k); they
    are averaged so steep edges are smoothed horizontally as well.
    """
    ys = np.arange(height, dtype=np.float32)[:, None] + 0.5
    prof = np.asarray(profile_y, np.float32)
    if supersample and supersample > 1:
        w = prof.size // supersample
        acc = np.zeros((height, w), np.float32)
        for k in range(supersample):
            acc += np.clip(ys - prof[k::supersample][None, :] + 0.5, 0, 1)
        return acc / supersample
    return np.clip(ys - prof[None, :] + 0.5, 0, 1)


def mix(a, b, t):
    return a + (b - a) * t


def over(canvas, colour, mask):
    """Paint `colour` (H x W x 3 or a 3-vector) onto canvas through `mask`."""
    m = mask[..., None] if mask.ndim == 2 else mask
    canvas *= (1.0 - m)
    canvas += np.asarray(colour, np.float32) * m
    return canvas


def hex_rgb(code):
    code = code.lstrip("#")
    return np.array([int(code[i:i + 2], 16) / 255.0 for i in (0, 2, 4)],
                    np.float32)


def _box_1d(arr, r, axis):
    if r < 1:
        return arr
    pad = [(0, 0)] * arr.ndim
    pad[axis] = (r + 1, r)
    a = np.pad(arr, pad, mode="edge").astype(np.float64)
    c = np.cumsum(a, axis=axis)
    n = arr.shape[axis]
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * r + 1)).astype(np.float32)


def gaussian_blur(arr, radius):
    """Approximate gaussian (three box passes) of an H x W [x C] array."""
    # Three boxes of width w give a variance of 3 * (w^2 - 1) / 12.
    r = int(round((math.sqrt(4 * radius * radius + 1) - 1) / 2))
    out = np.asarray(arr, np.float32)
    if r < 1:
        return out
    for _ in range(3):
        out = _box_1d(out, r, 0)
        out = _box_1d(out, r, 1)
    return out


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


BAYER4 = (np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9],
                    [15, 7, 13, 5]], np.float32) + 0.5) / 16.0 - 0.5


def to_uint8_dithered(rgb, amount=1.0):
    """Quantise with a 4x4 ordered dither so long soft gradients do not band.

    Ordered rather than random: one step of a fixed pattern is invisible, and
    PNG's filters compress a repeating pattern far better than noise, which
    keeps each background well under its size budget. `amount` may be an
    H x W map so detailed areas, which never band, stay undithered.
    """
    h, w = rgb.shape[:2]
    t = np.tile(BAYER4, (h // 4 + 1, w // 4 + 1))[:h, :w]
    t = t * amount
    out = rgb * 255.0 + t[..., None]
    return np.clip(np.round(out), 0, 255).astype(np.uint8)


class CoverageCanvas:
    """An RGBA painting surface supersampled by `factor`, painted "over" with
    coverage masks drawn by PIL; `downsample` averages it back to size."""

    def __init__(self, width, height, factor):
        self.factor = factor
        self.w, self.h = width * factor, height * factor
        self.rgb = np.zeros((self.h, self.w, 3), np.float32)
        self.a = np.zeros((self.h, self.w), np.float32)

    def mask(self, draw_fn, scale):
        img = Image.new("L", (self.w, self.h), 0)
        draw_fn(ImageDraw.Draw(img), scale)
        return np.asarray(img, np.float32) / 255.0

    def paint(self, m, colour):
        colour = np.asarray(colour, np.float32)
        if colour.ndim == 1:
            colour = colour[None, None, :]
        self.rgb = self.rgb * (1 - m[..., None]) + colour * m[..., None]
        self.a = self.a * (1 - m) + m

    def downsample(self):
        """Straight colour and coverage at the output size. Paint is
        composited "over", so rgb is already the straight colour where a = 1;
        it is averaged weighted by coverage."""
        k = self.factor
        h, w = self.h // k, self.w // k
        a = self.a.reshape(h, k, w, k).mean(axis=(1, 3))
        rgb = (self.rgb * self.a[..., None]).reshape(h, k, w, k, 3).mean(
            axis=(1, 3)) / np.maximum(a, 1e-6)[..., None]
        return np.clip(rgb, 0, 1), a


def ellipse_shape(cx, cy, rx, ry):
    return lambda d, k: d.ellipse([(cx - rx) * k, (cy - ry) * k,
                                   (cx + rx) * k, (cy + ry) * k], fill=255)


def polygon_shape(pts):
    return lambda d, k: d.polygon([(x * k, y * k) for x, y in pts], fill=255)
