"""Preview the backgrounds the way the launcher window shows them.

Crops each background with the window's cover rule (scale to cover, anchorX
chooses the horizontal band, taller windows keep the top) and sketches the
interface on top: the headset card, the two top-right buttons, the update
button and the footer, as frosted white glass. Output goes to /tmp by
default; it is for looking at, not for the repository.

    /usr/bin/python3 tools/artwork/preview.py [out_dir]
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

BACKGROUNDS = [("winter", 0.6), ("spring", 0.5), ("summer", 0.64),
               ("autumn", 0.42)]
WINDOWS = [(800, 450), (1152, 648), (2560, 1080), (1024, 768)]


def cover(img, anchor_x, w, h):
    iw, ih = img.size
    s = max(w / iw, h / ih)
    sw, sh = w / s, h / s
    x = max(iw - sw, 0) * anchor_x
    return img.resize((w, h), Image.BICUBIC, box=(x, 0, x + sw, sh))


def glass(frame, blurred, rect, radius, alpha):
    x, y, w, h = [int(round(v)) for v in rect]
    if w <= 1 or h <= 1:
        return
    mask = Image.new("L", frame.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle([x, y, x + w, y + h], radius,
                                           fill=255)
    frame.paste(blurred, (0, 0), mask)
    white = Image.new("RGB", frame.size, (250, 252, 253))
    frame.paste(white, (0, 0), mask.point(lambda v: v * alpha // 255))
    ImageDraw.Draw(frame).rounded_rectangle([x, y, x + w, y + h], radius,
                                            outline=(255, 255, 255))


def sketch_ui(frame):
    w, h = frame.size
    blurred = frame.resize((w // 4, h // 4), Image.BILINEAR).filter(
        ImageFilter.GaussianBlur(6)).resize((w, h), Image.BILINEAR)
    d = ImageDraw.Draw(frame)
    glass(frame, blurred, (30, 30, 434, 278), 17, 218)
    glass(frame, blurred, (w - 30 - 275, 30, 173, 41), 13, 209)
    glass(frame, blurred, (w - 30 - 92, 30, 92, 41), 13, 209)
    glass(frame, blurred, (w - 190, h - 96 - 49, 148, 39), 10, 209)
    glass(frame, blurred, (30, h - 96, max(w - 60, 1), 70), 17, 221)
    glass(frame, blurred, (w - 402, h - 88, 177, 54), 13, 209)
    glass(frame, blurred, (w - 213, h - 88, 171, 54), 13, 229)
    ink = (24, 42, 48)
    d.text((50, 45), "VR", fill=ink)
    d.text((50, 75), "Headset", fill=ink)
    d.text((112, h - 66), "AshgroveWarden", fill=ink)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/artwork_preview"
    os.makedirs(out, exist_ok=True)
    for name, anchor in BACKGROUNDS:
        img = Image.open(os.path.join(ROOT, "resources",
                                      "background_%s.png" % name))
        img = img.convert("RGB")
        for w, h in WINDOWS:
            frame = cover(img, anchor, w, h)
            sketch_ui(frame)
            frame.save(os.path.join(out, "%s_%dx%d.png" % (name, w, h)))
    print(out)


if __name__ == "__main__":
    main()
