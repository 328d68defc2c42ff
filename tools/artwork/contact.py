"""Contact sheet: the four seasons, the device picture and the icon frames,
so a reviewer sees the whole set at a glance."""

import io
import os
import struct

from PIL import Image, ImageDraw

THUMB = (640, 360)
GAP = 16
INK = (24, 42, 48)
PAPER = (232, 238, 240)
SEASONS = ("winter", "spring", "summer", "autumn")
SPRITES = [(71, 156, 77, 112), (237, 156, 212, 112), (513, 157, 78, 112)]


def icon_frames(path):
    with open(path, "rb") as fh:
        data = fh.read()
    count = struct.unpack("<HHH", data[:6])[2]
    frames = []
    for i in range(count):
        entry = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        length, offset = entry[6], entry[7]
        frames.append(Image.open(io.BytesIO(data[offset:offset + length]))
                      .convert("RGBA"))
    return frames


def keyed_card(device):
    """The three sprites as the headset card draws them: keyed, 70 px high."""
    card = Image.new("RGBA", (420, 110), (247, 250, 251, 255))
    d = ImageDraw.Draw(card)
    d.rounded_rectangle([0, 0, 419, 109], 17, outline=(221, 230, 233))
    cx = 210 - 132
    for x, y, w, h in SPRITES:
        spr = device.crop((x, y, x + w, y + h)).convert("RGBA")
        px = spr.load()
        for j in range(h):
            for i in range(w):
                if px[i, j] == (31, 31, 31, 255):
                    px[i, j] = (0, 0, 0, 0)
        dw = round(w * 70 / h)
        spr = spr.resize((dw, 70), Image.BILINEAR)
        card.alpha_composite(spr, (int(cx - dw / 2), 20))
        cx += 132
    return card


def sheet(res):
    cols = 2
    width = GAP + cols * (THUMB[0] + GAP)
    device = Image.open(os.path.join(res, "headset.png")).convert("RGBA")
    dev_h = device.height * (THUMB[0] // 2) // device.width
    height = GAP + 2 * (THUMB[1] + GAP + 14) + 14 + dev_h + GAP + 256 + GAP
    out = Image.new("RGBA", (width, height), PAPER + (255,))
    d = ImageDraw.Draw(out)
    for i, name in enumerate(SEASONS):
        img = Image.open(os.path.join(res, "background_%s.png" % name))
        thumb = img.convert("RGBA").resize(THUMB, Image.LANCZOS)
        x = GAP + (i % cols) * (THUMB[0] + GAP)
        y = GAP + (i // cols) * (THUMB[1] + GAP + 14)
        d.text((x, y), name, fill=INK)
        out.alpha_composite(thumb, (x, y + 14))
    y = GAP + 2 * (THUMB[1] + GAP + 14)
    d.text((GAP, y), "headset.png, and its sprites keyed and drawn 70 px "
           "high on the light card; app.ico frames 16 to 256", fill=INK)
    y += 14
    small = device.resize((THUMB[0] // 2, dev_h), Image.LANCZOS)
    out.alpha_composite(small, (GAP, y))
    out.alpha_composite(keyed_card(device), (GAP + THUMB[0] // 2 + GAP,
                                             y + (dev_h - 110) // 2))
    x = GAP
    base = y + dev_h + GAP + 256
    for frame in icon_frames(os.path.join(res, "app.ico")):
        out.alpha_composite(frame, (x, base - frame.height))
        x += frame.width + 12
    return out.convert("RGB")
