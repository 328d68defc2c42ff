#!/usr/bin/python3
"""Verify the committed product pictures the launcher embeds as resources.

    /usr/bin/python3 tests/resources/check_artwork.py [repo_root]

Prints one line per failed check and a final "N passed, M failed"; exits
non-zero when anything failed.
"""

import os
import struct
import sys

from PIL import Image

PNG_SIG = b"\x89PNG\r\n\x1a\n"
KEY = (31, 31, 31, 255)

PICTURES = [
    # file, width, height, size budget in bytes (None: no budget)
    ("background_winter.png", 1672, 941, 1_500_000),
    ("background_spring.png", 1672, 941, 1_500_000),
    ("background_summer.png", 1672, 941, 1_500_000),
    ("background_autumn.png", 1672, 941, 1_500_000),
    ("headset.png", 625, 377, None),
]

SPRITES = {
    "left controller": (71, 156, 77, 112),
    "headset": (237, 156, 212, 112),
    "right controller": (513, 157, 78, 112),
}

ICON_SIZES = [16, 24, 32, 48, 64, 96, 128, 256]


class Checker:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, message):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL: " + message)
        return ok


def png_size(data):
    """(width, height) from a PNG's IHDR, or None if it is not a PNG."""
    if len(data) < 24 or data[:8] != PNG_SIG or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def check_pictures(c, res):
    for name, w, h, budget in PICTURES:
        path = os.path.join(res, name)
        if not c.check(os.path.isfile(path), "%s is missing" % name):
            continue
        with open(path, "rb") as fh:
            data = fh.read()
        size = png_size(data)
        c.check(size == (w, h), "%s: expected a %dx%d PNG, got %s"
                % (name, w, h, size if size else "no PNG"))
        if budget is not None:
            c.check(len(data) < budget, "%s: %d bytes, budget %d"
                    % (name, len(data), budget))


def check_icon(c, res):
    path = os.path.join(res, "app.ico")
    if not c.check(os.path.isfile(path), "app.ico is missing"):
        return
    with open(path, "rb") as fh:
        data = fh.read()
    if not c.check(len(data) >= 6, "app.ico: truncated header"):
        return
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    c.check(reserved == 0 and kind == 1,
            "app.ico: not an icon directory (reserved %d, type %d)"
            % (reserved, kind))
    if not c.check(len(data) >= 6 + 16 * count,
                   "app.ico: directory of %d entries is truncated" % count):
        return
    found = []
    for i in range(count):
        w, h, _, _, planes, bits, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        w, h = w or 256, h or 256
        frame = data[offset:offset + length]
        ok = c.check(offset + length <= len(data) and png_size(frame) ==
                     (w, h), "app.ico: entry %d (%dx%d) is not a PNG frame "
                     "of that size" % (i, w, h))
        if ok:
            found.append(w)
    c.check(sorted(found) == ICON_SIZES and count == len(ICON_SIZES),
            "app.ico: PNG frames %s, expected %s" % (sorted(found),
                                                     ICON_SIZES))


def check_device_picture(c, res):
    path = os.path.join(res, "headset.png")
    if not os.path.isfile(path):
        return  # already reported
    img = Image.open(path).convert("RGBA")
    if img.size != (625, 377):
        return  # already reported
    w, h = img.size
    px = img.load()
    inside = [[False] * w for _ in range(h)]
    for x0, y0, rw, rh in SPRITES.values():
        for y in range(y0, y0 + rh):
            for x in range(x0, x0 + rw):
                inside[y][x] = True
    stray = [(x, y) for y in range(h) for x in range(w)
             if not inside[y][x] and px[x, y] != KEY]
    c.check(not stray, "headset.png: %d pixels outside the sprite "
            "rectangles differ from 0xFF1F1F1F, first at %s"
            % (len(stray), stray[:1]))
    for item, (x0, y0, rw, rh) in SPRITES.items():
        content = [(x, y) for y in range(y0, y0 + rh)
                   for x in range(x0, x0 + rw) if px[x, y] != KEY]
        c.check(len(content) >= rw * rh // 5,
                "headset.png: %s has only %d item pixels" % (item,
                                                              len(content)))
        # The key removes exactly the background value; a silhouette pixel
        # close to it would survive as a dark fringe on the light card.
        cs = set(content)
        fringe = [(x, y) for (x, y) in content
                  if any((x + dx, y + dy) not in cs
                         for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                  and max(abs(v - 31) for v in px[x, y][:3]) < 24]
        c.check(not fringe, "headset.png: %s has %d edge pixels close to "
                "the key colour, first at %s" % (item, len(fringe),
                                                  fringe[:1]))
        alpha = {px[x, y][3] for (x, y) in content}
        c.check(alpha == {255} or not content,
                "headset.png: %s has translucent pixels" % item)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    res = os.path.join(root, "resources")
    c = Checker()
    check_pictures(c, res)
    check_icon(c, res)
    check_device_picture(c, res)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
