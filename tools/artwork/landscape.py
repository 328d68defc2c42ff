"""The four seasonal backgrounds: one watchtower valley, four times of year.

The geometry (ridges, hill, tree positions and kinds, tower) and the texture
fields are drawn from one seed that does not depend on the season, so the
crossfade between two backgrounds changes colour, foliage and weather while
every shape stays where it was.

Layout constraints the picture is built around (image pixels, 1672 x 941):
  * the watchtower stands at x ~ 1060: inside the 4:3 crops of every anchor
    (visible x range is anchorX * 417 .. + 1255) and clear of the headset
    card even in an 800 x 450 window (the card ends at image x ~ 970);
  * the top-left card area (x < 680, y < 450) is kept to soft sky and hazy
    ridges, the top-right button strip (x > 1220, y < 110) to sky;
  * everything that matters sits above y ~ 640, so 21:9 windows (which show
    only the top 705 rows) still see the tower and its hill.
"""

import math

import numpy as np
from PIL import Image, ImageDraw

from paint import (coverage_below, fractal_1d, fractal_2d, gaussian_blur,
                   hex_rgb, mix, over, smoothstep, to_uint8_dithered)

W, H = 1672, 941
TOWER_X = 1060.0
TOWER_BASE_Y = 542.0
GEOMETRY_SEED = 0xA5 * 1000 + 17


def C(code):
    return hex_rgb(code)


SEASONS = {
    "winter": dict(
        sky=[(0.0, "#8AA3BC"), (0.36, "#BACADA"), (0.62, "#E2E6E8"),
             (1.0, "#F1EAE0")],
        sun=(1262.0, 268.0), sun_col="#FFF6E6", sun_glow=0.6, sun_disc=0.55,
        glow_col="#FFE8C8", cloud_col="#F4F6F8", cloud_shade="#A4B4C6",
        clouds=0.45,
        far_lit="#F6F8FA", far_shadow="#97A9C0", far_haze="#D6DFE8",
        snow_line=1.0, far_snow="#FAFBFD",
        haze="#C9D5E0", fog="#E8EDF1", fog_strength=1.0,
        conifer=("#2E3E4E", "#4F667C"),
        broad=[("#6E6A78", "#9A96A2"), ("#5E6570", "#8A929C")],
        broad_frac=0.0, band_tint=None,
        tree_snow=("#B9C7D6", "#F4F7FA"), tree_snow_amount=1.0,
        ground=("#B7C4D3", "#F6F8FA"), rock=("#6F7C8C", "#A9B4C0"),
        rock_snow=0.75,
        stone=("#6E737C", "#B9B7B4"), wood=("#46383A", "#7A6254"),
        roof=("#B9C6D4", "#F8FAFB"), window="#FFC768", window_glow=0.9,
        accent=None, rays=0.08,
    ),
    "spring": dict(
        sky=[(0.0, "#6A9FD0"), (0.36, "#A6C9E6"), (0.62, "#D9E9EE"),
             (1.0, "#F4F1E0")],
        sun=(1115.0, 200.0), sun_col="#FFFCEE", sun_glow=0.55, sun_disc=0.75,
        glow_col="#FFF4D6", cloud_col="#FFFFFF", cloud_shade="#B2C6DB",
        clouds=0.55,
        far_lit="#D2DBE8", far_shadow="#8C9EBF", far_haze="#C8D9E6",
        snow_line=0.4, far_snow="#F5F8FB",
        haze="#B9D0D8", fog="#E9F2EF", fog_strength=0.85,
        conifer=("#24503E", "#3F7A58"),
        broad=[("#4E8A3E", "#90C45C"), ("#5E9846", "#A8D26C"),
               ("#3F7A44", "#7DB85A"), ("#C58CA2", "#F5CBD9"),
               ("#D7B3C2", "#FCEDF2")],
        broad_frac=0.5, band_tint=("#8FC46A", 0.25),
        tree_snow=None, tree_snow_amount=0.0,
        ground=("#5E8E48", "#A3C97A"), rock=("#6D7773", "#AAB2A8"),
        rock_snow=0.0,
        stone=("#6B7270", "#C1BEB3"), wood=("#4F4038", "#8B6F5A"),
        roof=("#46545A", "#7C8C90"), window="#FFD27A", window_glow=0.3,
        accent="#F8D6E2", rays=0.10,
    ),
    "summer": dict(
        sky=[(0.0, "#3A7BC0"), (0.34, "#74ACDC"), (0.62, "#C0DCEA"),
             (1.0, "#E4EEE8")],
        sun=(1150.0, 78.0), sun_col="#FFFEF6", sun_glow=0.7, sun_disc=0.9,
        glow_col="#FFF2CE", cloud_col="#FFFFFF", cloud_shade="#A2BCD8",
        clouds=0.75,
        far_lit="#AEC3DA", far_shadow="#5C779E", far_haze="#B6CEE2",
        snow_line=0.18, far_snow="#EEF3F8",
        haze="#9DBBCB", fog="#DCEAEA", fog_strength=0.45,
        conifer=("#163A2C", "#2E6446"),
        broad=[("#22502E", "#437F3C"), ("#2A5C33", "#528F45"),
               ("#1E4832", "#3D7648")],
        broad_frac=0.4, band_tint=("#3F7F45", 0.2),
        tree_snow=None, tree_snow_amount=0.0,
        ground=("#3A6E34", "#7CAE52"), rock=("#66706C", "#B4B6A8"),
        rock_snow=0.0,
        stone=("#676C6B", "#CEC7B8"), wood=("#4B3B31", "#957657"),
        roof=("#3B464D", "#73818C"), window="#FFE3A6", window_glow=0.1,
        accent=None, rays=0.07,
    ),
    "autumn": dict(
        sky=[(0.0, "#6A80A4"), (0.34, "#B3A5B2"), (0.6, "#ECC19C"),
             (1.0, "#F9D6A0")],
        sun=(1138.0, 368.0), sun_col="#FFF2C8", sun_glow=0.95, sun_disc=0.9,
        glow_col="#FFC677", cloud_col="#FADFC0", cloud_shade="#A18EA2",
        clouds=0.5,
        far_lit="#E8BE9E", far_shadow="#8A7396", far_haze="#E2C2AC",
        snow_line=0.28, far_snow="#F8E8DC",
        haze="#C8A59C", fog="#F5D9B4", fog_strength=0.95,
        conifer=("#33362E", "#56583F"),
        broad=[("#9C3F2A", "#DC7440"), ("#AC6628", "#EFA646"),
               ("#BC8E2E", "#F5CC62"), ("#86362C", "#C8563A")],
        broad_frac=0.62, band_tint=("#D08A3C", 0.35),
        tree_snow=None, tree_snow_amount=0.0,
        ground=("#8A6A3E", "#D8AC62"), rock=("#6E6060", "#B99C8C"),
        rock_snow=0.0,
        stone=("#675F5E", "#D6BCA2"), wood=("#45332C", "#8C6246"),
        roof=("#4B3B3B", "#8E6E62"), window="#FFC46A", window_glow=0.7,
        accent=None, rays=0.15,
    ),
}


# ----------------------------------------------------------------------------
# geometry shared by every season

def envelope(points, xs):
    px = np.array([p[0] for p in points], np.float64)
    py = np.array([p[1] for p in points], np.float64)
    return np.interp(xs, px, py)


SUB = 3  # sub-columns per pixel for ridge edges
XS = (np.arange(W * SUB) + 0.5) / SUB


class Band:
    """A strip of forest: a baseline and the trees standing on it."""

    def __init__(self, baseline, trees, depth, fade):
        self.baseline = baseline  # per sub-column, image y
        self.trees = trees        # (y, x, h, kind, r1, r2), back to front
        self.depth = depth        # 0 near .. 1 far, for the air's colour
        self.fade = fade          # px below the tree tops to reach the fog


def at(profile, x):
    i = int(np.clip(x * SUB, 0, profile.size - 1))
    return profile[i]


class Geometry:
    """Every shape of the scene, computed once from the geometry seed."""

    def __init__(self):
        rng = np.random.default_rng(GEOMETRY_SEED)

        # Far range: a big massif on the right, a low saddle behind the tower
        # so its roof stands against the sky, gentle peaks on the left under
        # the headset card.
        env = envelope([(0, 372), (170, 330), (330, 360), (540, 306),
                        (760, 372), (950, 410), (1110, 404), (1220, 318),
                        (1370, 202), (1490, 262), (1585, 240), (1672, 290)],
                       XS)
        detail = fractal_1d(rng, XS.size, 10, octaves=7, gain=0.55,
                            ridged=True)
        self.far = env - 55 * (detail - detail.mean())

        # The rise the tower stands on: a rounded bluff above the forest.
        hx = XS - TOWER_X
        hill = TOWER_BASE_Y + 5 + 150 * (1 - np.exp(-(hx / 240.0) ** 2)) \
            + 30 * np.clip(-hx / 400.0, 0, 1)
        d5 = fractal_1d(rng, XS.size, 30, octaves=4, gain=0.5)
        self.hill = hill + 5 * d5 * smoothstep(30, 90, np.abs(hx))

        def line(points, n, amp):
            e = envelope(points, XS)
            return e - amp * fractal_1d(rng, XS.size, n, octaves=4)

        ridge_defs = [
            # baseline points, detail, tree size, spacing, depth, fade
            ([(0, 446), (200, 418), (420, 462), (640, 432), (880, 474),
              (1100, 470), (1280, 426), (1480, 410), (1672, 436)],
             12, 16, (7, 13), 1.3, 0.80, 90),
            ([(0, 520), (170, 492), (420, 478), (640, 520), (820, 506),
              (1000, 536), (1240, 512), (1420, 482), (1672, 506)],
             16, 14, (10, 19), 1.6, 0.64, 110),
            ([(0, 560), (260, 578), (520, 548), (760, 586), (940, 606),
              (1160, 600), (1380, 560), (1560, 576), (1672, 552)],
             20, 10, (14, 26), 2.0, 0.50, 130),
        ]
        self.ridges = []
        for pts, n, amp, size, spacing, depth, fade in ridge_defs:
            base = line(pts, n, amp)
            trees = self._row(rng, base, size, spacing, jitter=size[1] * 0.5)
            self.ridges.append(Band(base, trees, depth, fade))

        # Trees on the flanks of the rise, leaving the crown bare.
        # The forest climbs the flanks but leaves the crown open.
        hill_base = self.hill + 12 + 220 * np.exp(-(hx / 105.0) ** 4)
        hill_trees = [t for t in self._row(rng, hill_base, (20, 36), 2.2,
                                           jitter=16)
                      if abs(t[1] - TOWER_X) < 420]
        self.hill_band = Band(np.where(np.abs(hx) < 420, hill_base, 2000.0),
                              hill_trees, 0.36, 110)

        # The misty forest below the rise and the near forest.
        valley = line([(0, 646), (240, 670), (520, 640), (760, 668),
                       (985, 684), (1250, 660), (1460, 640), (1672, 660)],
                      24, 10)
        self.valley = Band(valley, self._row(rng, valley, (30, 54), 2.6,
                                             jitter=26), 0.26, 150)
        near = line([(0, 750), (300, 788), (560, 770), (880, 812),
                     (1200, 790), (1450, 758), (1672, 744)], 26, 12)
        self.near = Band(near, self._row(rng, near, (56, 94), 3.0, jitter=34),
                         0.14, 210)

        # Framing conifers at both edges and a calm low band at the bottom
        # where the footer sits.
        front = []
        for _ in range(16):
            x = rng.uniform(-40, 230)
            y = rng.uniform(860, 990)
            front.append(self._tree(rng, x, y, rng.uniform(150, 260),
                                    kind="conifer"))
        for _ in range(18):
            x = rng.uniform(1480, 1720)
            y = rng.uniform(820, 990)
            front.append(self._tree(rng, x, y, rng.uniform(170, 300),
                                    kind="conifer"))
        front.sort()
        bottom = line([(0, 915), (400, 900), (800, 918), (1200, 905),
                       (1672, 895)], 20, 8)
        self.bottom = Band(bottom, self._row(rng, bottom, (56, 86), 3.2,
                                             jitter=18), 0.05, 140)
        self.front = Band(np.full(XS.size, 2000.0), front, 0.03, 400)

        self.birds = [(1235 + rng.uniform(-45, 45), 158 + rng.uniform(-18, 18),
                       rng.uniform(4.0, 7.0), rng.uniform(-0.3, 0.3))
                      for _ in range(5)]

    def _tree(self, rng, x, y, h, kind=None):
        if kind is None:
            kind = "conifer" if rng.random() < 0.5 else "broad"
        return (y, x, h, kind, rng.random(), rng.random())

    def _row(self, rng, base, size, spacing, jitter, rows=3):
        """Several staggered rows so the canopy closes into a forest."""
        trees = []
        for r in range(rows):
            x = -20.0 + rng.uniform(0, 10)
            while x < W + 20:
                h = rng.uniform(*size)
                y = at(base, x) + r * jitter / rows + rng.uniform(0, jitter
                                                                  / rows)
                trees.append(self._tree(rng, x, y, h))
                x += rng.uniform(0.5, 1.3) * h * 0.11 * spacing
        trees.sort()
        return trees


_GEOMETRY = None


def geometry():
    global _GEOMETRY
    if _GEOMETRY is None:
        _GEOMETRY = Geometry()
    return _GEOMETRY


# ----------------------------------------------------------------------------
# painting

YY, XX = np.mgrid[0:H, 0:W].astype(np.float32)


def sun_sign(p):
    return 1.0 if p["sun"][0] >= TOWER_X else -1.0


def sky(p):
    stops = p["sky"]
    t = YY / 620.0
    col = np.zeros((H, W, 3), np.float32)
    col[:] = C(stops[0][1])
    for (t0, c0), (t1, c1) in zip(stops[:-1], stops[1:]):
        k = np.clip((t - t0) / (t1 - t0), 0, 1)[..., None]
        k = k * k * (3 - 2 * k)
        seg = (t >= t0)[..., None]
        col = np.where(seg, mix(C(c0), C(c1), k), col)
    sx, sy = p["sun"]
    d = np.sqrt((XX - sx) ** 2 + ((YY - sy) * 1.15) ** 2)
    glow = (p["sun_glow"] * (0.55 * np.exp(-d / 260.0)
                             + 0.45 * np.exp(-(d / 520.0) ** 2)))
    col = mix(col, C(p["glow_col"]), np.clip(glow, 0, 1)[..., None])
    # A small hot disc with a bloom around it reads as sunlight; a large
    # flat disc reads as a moon.
    bloom = p["sun_disc"] * (0.55 * np.exp(-(d / 46.0) ** 2)
                             + 0.25 * np.exp(-d / 120.0))
    col = mix(col, C(p["sun_col"]), np.clip(bloom, 0, 1)[..., None])
    disc = p["sun_disc"] * smoothstep(21, 17, d)
    col = mix(col, np.array([1.0, 1.0, 0.985], np.float32),
              np.clip(disc, 0, 1)[..., None])
    return col, d


def clouds(col, p, sun_d, rng):
    n = fractal_2d(rng, W, H, 4, 13, octaves=5, gain=0.55)
    n2 = fractal_2d(rng, W, H, 3, 5, octaves=2)
    if p["clouds"] <= 0:
        return col
    band = (np.exp(-((YY - 165) / 110.0) ** 2) * 0.9
            + np.exp(-((YY - 335) / 55.0) ** 2) * 0.6)
    # Fewer clouds at the top left where the headset card sits.
    calm = 1 - 0.7 * smoothstep(720, 250, XX) * smoothstep(480, 150, YY)
    dens = smoothstep(0.05, 0.7, n + 0.35 * n2 + p["clouds"] * 0.5 - 0.35)
    dens = dens * band * calm * p["clouds"]
    dens = gaussian_blur(dens, 1.5)
    # Lit from above: lighter tops, shaded undersides.
    shade_n = np.roll(dens, -8, axis=0) - dens
    shade = np.clip(0.5 + 3.0 * shade_n, 0, 1)
    near_sun = np.exp(-sun_d / 380.0)[..., None]
    ccol = mix(C(p["cloud_col"]), C(p["cloud_shade"]),
               (shade * 0.65)[..., None])
    ccol = mix(ccol, C(p["glow_col"]), near_sun * 0.6)
    return mix(col, ccol, np.clip(dens * 0.85, 0, 1)[..., None])


def facets(profile, p, rng, widths=(3, 9, 24, 60), spread=0.45):
    """Lit/shadow planes of a mountain range from the slope of its crest.

    Near the crest the small bumps of the profile decide which face catches
    the light; further down only the broad slopes do. Noise in the lookup
    position bends the boundaries into gullies.
    """
    top_sub = profile
    top = top_sub.reshape(-1, SUB).min(axis=1)
    slopes = []
    xs = np.arange(W, dtype=np.float32)
    for w in widths:
        sm = gaussian_blur(top[None, :].astype(np.float32), w)[0]
        slopes.append(np.gradient(sm))
    slopes = np.stack(slopes)  # levels x W
    d = np.clip(YY - top[None, :], 0, None)
    n = fractal_2d(rng, W, H, 60, 14, octaves=4, gain=0.55)
    broad = slopes[-1][None, :]
    mid = slopes[-2][None, :]
    # Spurs run down and outwards from each summit: follow them back up by
    # leaning the lookup against the slope, more for the broad slope.
    lean = np.clip(broad, -1.5, 1.5) * 1.3 + np.clip(mid, -1.5, 1.5) * 0.6
    xq = XX + n * (3 + spread * 0.6 * d) - d * lean
    xi = np.clip(np.round(xq).astype(int), 0, W - 1)
    lv = np.clip(np.log2(1 + d / 14.0), 0, len(widths) - 1.001)
    l0 = np.floor(lv).astype(int)
    lf = lv - l0
    s0 = slopes[l0, xi]
    s1 = slopes[l0 + 1, xi]
    s = s0 + (s1 - s0) * lf
    lit = smoothstep(-0.04, 0.04, s * sun_sign(p))
    return gaussian_blur(lit, 0.6), d, top


def paint_far(col, g, p, rng):
    lit, d, top = facets(g.far, p, rng)
    lcol = mix(C(p["far_shadow"]), C(p["far_lit"]), lit[..., None])
    if p["snow_line"] > 0 and p["snow_line"] < 1:
        # Snow only near the higher summits.
        height_above = np.clip((430 - top)[None, :] / 220.0, 0, 1.3)
        snow_depth = 6 + 150 * p["snow_line"] * height_above
        n = fractal_2d(rng, W, H, 80, 20, octaves=3)
        snow = smoothstep(snow_depth + 8, snow_depth - 8, d + 26 * n)
        scol = mix(mix(C(p["far_shadow"]), C(p["far_snow"]), 0.45),
                   C(p["far_snow"]), lit[..., None])
        lcol = mix(lcol, scol, (snow * 0.92)[..., None])
    else:
        fractal_2d(rng, W, H, 80, 20, octaves=3)
    fade = smoothstep(10, 170, d)
    lcol = mix(lcol, C(p["far_haze"]), (0.22 + 0.7 * fade)[..., None])
    # Crests near the sun are rimmed with light bleeding round them.
    sx, sy = p["sun"]
    near = np.exp(-np.sqrt((XX - sx) ** 2 + (YY - sy) ** 2) / 220.0)
    rim = np.exp(-d / 2.2) * near * p["sun_glow"] * 0.9
    lcol = mix(lcol, C(p["sun_col"]), np.clip(rim, 0, 1)[..., None])
    mask = coverage_below(g.far, H, SUB)
    return over(col, lcol, mask)


# -- shapes drawn with PIL at 2x ---------------------------------------------

SS = 2


class ShapeLayer:
    """Opaque shapes drawn at 2x then reduced with proper coverage."""

    def __init__(self):
        self.rgb = Image.new("RGB", (W * SS, H * SS), (0, 0, 0))
        self.mask = Image.new("L", (W * SS, H * SS), 0)
        self.d_rgb = ImageDraw.Draw(self.rgb)
        self.d_mask = ImageDraw.Draw(self.mask)

    @staticmethod
    def _c(colour):
        # Called for every polygon: plain floats are much cheaper than a
        # numpy clip on a three-element array.
        return tuple(int(round(min(max(v, 0.0), 1.0) * 255))
                     for v in np.asarray(colour, np.float32).tolist())

    def polygon(self, pts, colour):
        pts = [(x * SS, y * SS) for x, y in pts]
        self.d_rgb.polygon(pts, fill=self._c(colour))
        self.d_mask.polygon(pts, fill=255)

    def ellipse(self, cx, cy, rx, ry, colour):
        box = [(cx - rx) * SS, (cy - ry) * SS, (cx + rx) * SS, (cy + ry) * SS]
        self.d_rgb.ellipse(box, fill=self._c(colour))
        self.d_mask.ellipse(box, fill=255)

    def rect(self, x0, y0, x1, y1, colour):
        box = [x0 * SS, y0 * SS, x1 * SS - 1, y1 * SS - 1]
        self.d_rgb.rectangle(box, fill=self._c(colour))
        self.d_mask.rectangle(box, fill=255)

    def line(self, pts, colour, width):
        pts = [(x * SS, y * SS) for x, y in pts]
        self.d_rgb.line(pts, fill=self._c(colour), width=max(1, int(width *
                                                                    SS)))
        self.d_mask.line(pts, fill=255, width=max(1, int(width * SS)))

    def fill_below(self, profile, colour_fn=None, colour=None):
        """Fill everything under a per-sub-column profile."""
        pts = [(XS[i], profile[i]) for i in range(0, profile.size, SUB)]
        pts = [(-2, pts[0][1])] + pts + [(W + 2, pts[-1][1]), (W + 2, H + 2),
                                         (-2, H + 2)]
        self.polygon(pts, colour)

    def result(self):
        rgb = np.asarray(self.rgb.reduce(SS), np.float32) / 255.0
        m = np.asarray(self.mask.reduce(SS), np.float32) / 255.0
        # rgb was drawn over black: divide the coverage back out.
        rgb = rgb / np.maximum(m, 1e-4)[..., None]
        return np.clip(rgb, 0, 1), m


def conifer(layer, x, y, h, shadow, lit, snow, r1, r2, sgn):
    """A fir: stacked tiers, the half turned to the sun lighter."""
    w = h * (0.22 + 0.08 * r1)
    tiers = 2 if h < 14 else (3 if h < 40 else 5)
    lean = (r2 - 0.5) * h * 0.03
    apex = (x + lean, y - h)
    left, right = [], []
    for k in range(1, tiers + 1):
        t = k / tiers
        ty = y - h + t * h * 0.97
        half = w * (t ** 0.85)
        jit = 1 + 0.12 * math.sin(13.7 * r1 + k * 2.1)
        right.append((x + half * jit, ty))
        left.append((x - half * (2 - jit), ty))
        if k < tiers:
            notch_y = ty - h / tiers * 0.18
            right.append((x + half * 0.55, notch_y + h / tiers * 0.25))
            left.append((x - half * 0.55, notch_y + h / tiers * 0.25))
    base_y = y
    outline = [apex] + right + [(x + w * 0.15, base_y), (x - w * 0.15, base_y)]\
        + left[::-1]
    layer.polygon(outline, shadow)
    side = right if sgn > 0 else left
    lit_poly = [apex] + side + [(x + sgn * w * 0.05, base_y),
                                (x + sgn * w * 0.02, y - h * 0.6)]
    layer.polygon(lit_poly, lit)
    if snow is not None:
        s_shadow, s_lit = snow
        prev_y = y - h
        for k in range(1, tiers + 1):
            t = k / tiers
            ty = y - h + t * h * 0.97
            half = w * (t ** 0.85)
            th = h / tiers
            cap_top = prev_y + (0 if k == 1 else th * 0.12)
            for side_sgn, colr in ((sgn, s_lit), (-sgn, s_shadow)):
                layer.polygon([(x, cap_top),
                               (x + side_sgn * half * 0.92, ty - th * 0.02),
                               (x + side_sgn * half * 0.6, ty - th * 0.2),
                               (x + side_sgn * half * 0.2, ty - th * 0.42),
                               (x, ty - th * 0.5)], colr)
            prev_y = ty - th * 0.18


def broadleaf(layer, x, y, h, shadow, lit, accent, r1, r2, sgn):
    """A round crown built from overlapping lobes, lit on the sun side."""
    r = h * 0.3
    cy = y - r * 1.15
    local = np.random.default_rng(int(r1 * 1e9) ^ int(r2 * 1e7))
    lobes = [(0.0, 0.0, 1.0)]
    for _ in range(6):
        a = local.uniform(0, 2 * math.pi)
        dist = local.uniform(0.35, 0.75)
        lobes.append((math.cos(a) * dist, math.sin(a) * dist * 0.8,
                      local.uniform(0.45, 0.7)))
    for dx, dy, s in lobes:
        layer.ellipse(x + dx * r, cy + dy * r, r * s, r * s * 0.9, shadow)
    for dx, dy, s in lobes:
        if dx * sgn > -0.45 and dy < 0.35:
            layer.ellipse(x + dx * r + sgn * 0.16 * r, cy + dy * r - 0.16 * r,
                          r * s * 0.62, r * s * 0.55, lit)
    if accent is not None:
        for _ in range(9):
            a = local.uniform(0, 2 * math.pi)
            rr = local.uniform(0.2, 0.95) * r
            layer.ellipse(x + math.cos(a) * rr, cy + math.sin(a) * rr * 0.85,
                          r * 0.11, r * 0.11, accent)


def paint_band(col, band, p, rng, light=0.0, fill=True):
    layer = ShapeLayer()
    air = C(p["haze"])
    sgn = sun_sign(p)
    depth = band.depth
    con_sh = mix(C(p["conifer"][0]), air, depth)
    con_li = mix(mix(C(p["conifer"][1]), C(p["glow_col"]), light), air,
                 depth * 0.92)
    broad = [(mix(C(a), air, depth),
              mix(mix(C(b), C(p["glow_col"]), light), air, depth * 0.92))
             for a, b in p["broad"]]
    snow = None
    if p["tree_snow"] is not None:
        snow = (mix(C(p["tree_snow"][0]), air, min(1.0, depth * 1.1)),
                mix(C(p["tree_snow"][1]), air, depth * 0.75))
    accent = None
    if p["accent"] is not None:
        accent = mix(C(p["accent"]), air, depth * 0.8)
    if fill:
        mean_h = np.mean([t[2] for t in band.trees]) if band.trees else 0
        layer.fill_below(band.baseline + mean_h * 0.12, colour=con_sh)
    frac = p["broad_frac"]
    for (y, x, h, kind, r1, r2) in band.trees:
        v = 0.92 + 0.16 * r1
        is_broad = kind == "broad" and r2 < frac * 2 and h > 9
        if not is_broad:
            conifer(layer, x, y, h, con_sh * v, con_li * v, snow, r1, r2, sgn)
        else:
            sh, li = broad[int(r1 * 997) % len(broad)]
            acc = accent if r1 > 0.5 else None
            broadleaf(layer, x, y, h, sh * v, li * v, acc, r1, r2, sgn)
    rgb, m = layer.result()
    # Colour patches through the canopy (autumn groves, fresh spring green).
    if p["band_tint"] is not None and depth >= 0.2:
        tint, amt = p["band_tint"]
        n = fractal_2d(rng, W, H, 22, 8, octaves=3)
        t = smoothstep(0.1, 0.6, n) * amt * (1 - depth * 0.6)
        rgb = mix(rgb, mix(C(tint), air, depth) * (0.7 + 0.5 * rgb.mean(
            axis=2, keepdims=True)), t[..., None])
    else:
        fractal_2d(rng, W, H, 22, 8, octaves=3)
    # The forest sinks into the mist below its tree tops.
    top = band.baseline.reshape(-1, SUB).min(axis=1)
    below = YY - top[None, :]
    wisp = fractal_2d(rng, W, H, 14, 6, octaves=3)
    fog = smoothstep(-10, band.fade * np.clip(0.75 + 0.5 * wisp, 0.4, 1.4), below) \
        * p["fog_strength"]
    rgb = mix(rgb, C(p["fog"]), (fog * 0.8)[..., None])
    return over(col, rgb, m)


def fog_band(col, p, rng, y0, thickness, amount, cells=(7, 3),
             strength=None):
    n = fractal_2d(rng, W, H, cells[0], cells[1], octaves=4, gain=0.55)
    prof = np.exp(-((YY - y0) / thickness) ** 2)
    if strength is None:
        strength = p["fog_strength"]
    dens = prof * smoothstep(-0.6, 0.7, n) * amount * strength
    return mix(col, C(p["fog"]), np.clip(dens, 0, 1)[..., None])


def paint_hill(col, g, p, rng):
    top = g.hill.reshape(-1, SUB).min(axis=1)
    d = np.clip(YY - top[None, :], 0, None)
    hx = XX - TOWER_X
    # A rounded crown: the flank turned to the sun is lit, the other falls
    # into shade, and the very top catches a rim of light.
    n = fractal_2d(rng, W, H, 90, 30, octaves=3)
    lit = smoothstep(-140, 140, hx * sun_sign(p) + 30 * n)
    lit = np.maximum(lit, 0.6 * np.exp(-d / 5.0))
    ground = mix(C(p["ground"][0]), C(p["ground"][1]),
                 (0.2 + 0.8 * lit)[..., None])
    # Fine strokes of grass (or wind-packed snow) following the slope.
    strokes = fractal_2d(rng, W, H, 160, 60, octaves=2)
    ground = ground * (1 + 0.035 * strokes)[..., None]
    # The tower's shadow falls away from the sun across the crown.
    base = TOWER_BASE_Y + 8
    shadow = np.exp(-(((hx + sun_sign(p) * 55) / 60.0) ** 2
                      + ((YY - base - 4) / 9.0) ** 2))
    ground = ground * (1 - 0.35 * shadow)[..., None]
    gcol = mix(ground, C(p["haze"]), 0.15)
    fade = smoothstep(20, 140, d)
    gcol = mix(gcol, C(p["fog"]), (fade * 0.85 * p["fog_strength"])[..., None])
    mask = coverage_below(g.hill, H, SUB)
    col = over(col, gcol, mask)

    # A trodden path winds from the door down the shaded flank.
    layer = ShapeLayer()
    path_col = mix(mix(C(p["ground"][0]), C(p["ground"][1]), 0.75),
                   C(p["rock"][1]), 0.45)
    pts_l, pts_r = [], []
    for i in range(25):
        t = i / 24.0
        x = TOWER_X - 4 - 150 * t + 26 * math.sin(t * 5.2)
        y = TOWER_BASE_Y + 8 + 110 * t ** 1.15
        half = 2.2 + 7 * t
        pts_l.append((x - half, y))
        pts_r.append((x + half, y))
    layer.polygon(pts_l + pts_r[::-1], path_col)
    rgb, m = layer.result()
    hill_fog = smoothstep(20, 140, np.clip(YY - top[None, :], 0, None))
    rgb = mix(rgb, C(p["fog"]), (hill_fog * 0.85 * p["fog_strength"])[...,
                                                                       None])
    col = over(col, rgb, m * 0.8)

    # A few boulders around the foot of the tower.
    layer = ShapeLayer()
    rock_sh, rock_li = C(p["rock"][0]), C(p["rock"][1])
    for dx, size in ((-70, 8), (-55, 5), (48, 7), (68, 10), (88, 5)):
        x = TOWER_X + dx
        y = at(g.hill, x) + size * 0.9 + 5
        layer.polygon([(x - size, y), (x - size * 0.7, y - size * 0.7),
                       (x + size * 0.1, y - size), (x + size * 0.9, y - size *
                                                     0.45), (x + size, y)],
                      mix(rock_sh, C(p["haze"]), 0.15))
        sg = sun_sign(p)
        layer.polygon([(x + sg * size * 0.1, y - size),
                       (x + sg * size * 0.9, y - size * 0.45),
                       (x + sg * size, y), (x + sg * size * 0.2, y)],
                      mix(rock_li, C(p["haze"]), 0.15))
        if p["rock_snow"] > 0:
            layer.polygon([(x - size * 0.7, y - size * 0.7),
                           (x + size * 0.1, y - size),
                           (x + size * 0.9, y - size * 0.45),
                           (x + size * 0.2, y - size * 0.6)],
                          C(p["ground"][1]))
    rgb, m = layer.result()
    return over(col, rgb, m)


def paint_tower(col, p):
    """The watchtower: stone shaft, timber lookout, steep roof, lit window."""
    layer = ShapeLayer()
    x, base = TOWER_X, TOWER_BASE_Y + 6
    air = C(p["haze"])
    k_air = 0.12
    s_dark, s_lit = mix(C(p["stone"][0]), air, k_air), \
        mix(C(p["stone"][1]), air, k_air)
    w_dark, w_lit = mix(C(p["wood"][0]), air, k_air), \
        mix(C(p["wood"][1]), air, k_air)
    r_dark, r_lit = mix(C(p["roof"][0]), air, k_air), \
        mix(C(p["roof"][1]), air, k_air)
    win = C(p["window"])
    sgn = int(sun_sign(p))

    bw, tw = 22.0, 16.0
    shaft_top = base - 138
    layer.polygon([(x - bw, base), (x + bw, base), (x + tw, shaft_top),
                   (x - tw, shaft_top)], s_dark)
    # The round shaft: a lit band on the sun side, a soft terminator.
    for frac, colr in ((0.05, mix(s_dark, s_lit, 0.45)), (0.35, s_lit)):
        layer.polygon([(x + sgn * bw * frac, base), (x + sgn * bw * 0.93, base),
                       (x + sgn * tw * 0.93, shaft_top),
                       (x + sgn * tw * frac, shaft_top)], colr)
    for k in range(1, 8):
        yy = base - k * 17
        t = (base - yy) / (base - shaft_top)
        half = bw + (tw - bw) * t
        layer.line([(x - half, yy), (x + half, yy)],
                   mix(s_dark, s_lit, 0.3) * 0.9, 0.8)
    layer.polygon([(x - 5.5, base), (x + 5.5, base), (x + 5.5, base - 17),
                   (x, base - 22), (x - 5.5, base - 17)], w_dark * 0.75)
    layer.rect(x - 1.8, base - 84, x + 1.8, base - 70, win * 0.55)
    # Corbel under the lookout, with the shadow it casts on the shaft.
    cab_bot = shaft_top + 2
    layer.polygon([(x - tw, shaft_top + 14), (x + tw, shaft_top + 14),
                   (x + tw, shaft_top + 4)], s_dark * 0.8)
    layer.polygon([(x - tw - 3, shaft_top + 9), (x + tw + 3, shaft_top + 9),
                   (x + 28, cab_bot - 2), (x - 28, cab_bot - 2)], w_dark)
    cab_top = cab_bot - 36
    layer.rect(x - 27, cab_top, x + 27, cab_bot, w_dark)
    layer.rect(x + (3 if sgn > 0 else -27), cab_top,
               x + (27 if sgn > 0 else -3), cab_bot, w_lit)
    for wx in (-19, -5, 9):
        layer.rect(x + wx, cab_top + 9, x + wx + 10, cab_top + 25, win)
    layer.rect(x - 33, cab_bot - 4, x + 33, cab_bot + 1, w_dark * 0.85)
    for k in range(-32, 33, 8):
        layer.rect(x + k - 1, cab_bot - 13, x + k + 1, cab_bot - 3,
                   w_dark * 0.85)
    layer.rect(x - 33, cab_bot - 14, x + 33, cab_bot - 11, w_dark * 0.85)
    apex_y = cab_top - 56
    layer.polygon([(x - 39, cab_top + 4), (x + 39, cab_top + 4),
                   (x, apex_y)], r_dark)
    layer.polygon([(x, apex_y), (x + sgn * 39, cab_top + 4),
                   (x + sgn * 3, cab_top + 4)], r_lit)
    layer.rect(x - 39, cab_top + 3, x + 39, cab_top + 6, r_dark * 0.8)
    layer.line([(x, apex_y + 2), (x, apex_y - 18)], w_dark, 1.4)
    layer.polygon([(x + 0.7, apex_y - 18), (x + 16, apex_y - 14.5),
                   (x + 0.7, apex_y - 11)], mix(C("#A3302A"), air, 0.1))
    rgb, m = layer.result()
    col = over(col, rgb, m)

    cy = cab_top + 17
    d = np.sqrt((XX - x) ** 2 + ((YY - cy) * 1.3) ** 2)
    glow = np.exp(-(d / 40.0) ** 2) * p["window_glow"] * 0.35
    glow *= (1 - m * 0.85)
    return mix(col, win, glow[..., None])


def paint_rays(col, p, rng):
    sx, sy = p["sun"]
    n = fractal_1d(rng, 720, 40, octaves=3)
    if p["rays"] <= 0:
        return col
    ang = np.arctan2(YY - sy, XX - sx)
    idx = ((ang + math.pi) / (2 * math.pi) * 719).astype(int)
    stripes = smoothstep(-0.1, 0.6, n[idx].astype(np.float32))
    d = np.sqrt((XX - sx) ** 2 + (YY - sy) ** 2)
    fall = np.exp(-d / 650.0) * smoothstep(40, 200, d)
    below = smoothstep(sy - 50, sy + 250, YY)
    amt = stripes * fall * below * p["rays"]
    return mix(col, C(p["glow_col"]), np.clip(amt, 0, 1)[..., None])


def paint_birds(col, g, p):
    layer = ShapeLayer()
    ink = mix(C(p["conifer"][0]), C(p["sky"][1][1]), 0.45)
    for x, y, s, tilt in g.birds:
        layer.line([(x - s, y - s * 0.3 + tilt * s), (x - s * 0.45,
                                                     y - s * 0.42), (x, y)],
                   ink, 1.0)
        layer.line([(x, y), (x + s * 0.45, y - s * 0.42),
                    (x + s, y - s * 0.3 - tilt * s)], ink, 1.0)
    rgb, m = layer.result()
    return over(col, rgb, m)


def paint_background(season):
    p = SEASONS[season]
    g = geometry()
    # Texture fields come from a fixed seed too, and every season draws them
    # in the same order: the shapes must not move during a crossfade.
    trng = np.random.default_rng(GEOMETRY_SEED + 1)

    col, sun_d = sky(p)
    col = clouds(col, p, sun_d, trng)
    col = paint_birds(col, g, p)
    col = paint_far(col, g, p, trng)
    col = fog_band(col, p, trng, 425, 38, 0.55)
    for i, band in enumerate(g.ridges):
        col = paint_band(col, band, p, trng, light=0.15)
        if i == 1:
            col = fog_band(col, p, trng, 545, 30, 0.5)
    col = fog_band(col, p, trng, 600, 34, 0.55)
    col = paint_tower(col, p)
    col = paint_hill(col, g, p, trng)
    col = paint_band(col, g.hill_band, p, trng, light=0.12, fill=False)
    col = fog_band(col, p, trng, 668, 40, 0.8, cells=(9, 3))
    col = paint_band(col, g.valley, p, trng, light=0.08)
    col = fog_band(col, p, trng, 770, 46, 0.7, cells=(8, 3))
    col = paint_band(col, g.near, p, trng, light=0.05)
    col = paint_rays(col, p, trng)
    col = paint_band(col, g.bottom, p, trng, light=0.0)
    # Ground mist in every season: it also lightens what the footer's glass
    # shows, so its text keeps its contrast at the highest transparency.
    col = paint_band(col, g.front, p, trng, light=0.0, fill=False)
    col = fog_band(col, p, trng, 880, 70, 0.5, cells=(10, 3), strength=1.0)
    # A gentle vignette holds the eye on the centre.
    v = ((XX - W * 0.58) / (W * 0.75)) ** 2 + ((YY - H * 0.42) / (H * 0.9)) ** 2
    col = col * (1 - 0.10 * smoothstep(0.3, 1.0, v))[..., None]
    # Dither only where the picture is smooth (sky, mist): detailed parts do
    # not band, and leaving them alone keeps the file small.
    lum = col.mean(axis=2)
    detail = np.abs(gaussian_blur(lum, 1.0) - gaussian_blur(lum, 3.0))
    dither = smoothstep(0.006, 0.002, detail)
    return to_uint8_dithered(col, dither)
